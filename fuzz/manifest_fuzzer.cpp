// The update manifest reader on any bytes, and what a manifest it accepts promises: a strict
// version, an entry for every platform key with a URL that parses, a valid pub_date, and the
// same reading again once the manifest is written back as JSON.
#include "update/manifest.h"
#include "update/rfc3339.h"
#include "update/url_text.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void check_entry(const nimbrel::ReleaseEntry& entry) {
    check(nimbrel::normalise_url(entry.url).has_value());
}

json entry_json(const nimbrel::ReleaseEntry& entry) {
    return {{"url", entry.url}, {"signature", entry.signature}};
}

// The manifest as a server would send it. Texts the reader took in came from JSON strings, so
// they are valid UTF-8 and dump without replacement.
std::string written_back(const nimbrel::Manifest& m) {
    json doc = {{"version", m.version.text()}};
    if (m.notes) {
        doc["notes"] = *m.notes;
    }
    if (m.pub_date) {
        doc["pub_date"] = *m.pub_date;
    }
    if (m.platforms) {
        json platforms = json::object();
        for (const auto& [key, entry] : *m.platforms) {
            platforms[key] = entry_json(entry);
        }
        doc["platforms"] = platforms;
    } else {
        doc["url"] = m.entry->url;
        doc["signature"] = m.entry->signature;
    }
    return doc.dump();
}

bool same_entry(const nimbrel::ReleaseEntry& a, const nimbrel::ReleaseEntry& b) {
    return a.url == b.url && a.signature == b.signature;
}

bool same(const nimbrel::Manifest& a, const nimbrel::Manifest& b) {
    if (!(a.version == b.version) || a.notes != b.notes || a.pub_date != b.pub_date ||
        a.platforms.has_value() != b.platforms.has_value() ||
        a.entry.has_value() != b.entry.has_value()) {
        return false;
    }
    if (a.entry && !same_entry(*a.entry, *b.entry)) {
        return false;
    }
    if (a.platforms) {
        if (a.platforms->size() != b.platforms->size()) {
            return false;
        }
        for (const auto& [key, entry] : *a.platforms) {
            auto it = b.platforms->find(key);
            if (it == b.platforms->end() || !same_entry(entry, it->second)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = nimbrel::read_manifest(body);
    if (!manifest) {
        check(!manifest.error().empty());
        return 0;
    }

    // Exactly one of the two forms, each entry usable.
    check(manifest->platforms.has_value() != manifest->entry.has_value());
    if (manifest->entry) {
        check_entry(*manifest->entry);
    }
    if (manifest->platforms) {
        for (const auto& [key, entry] : *manifest->platforms) {
            check_entry(entry);
        }
    }
    check(nimbrel::parse_version(manifest->version.text()) == manifest->version);
    if (manifest->pub_date) {
        check(nimbrel::is_rfc3339_timestamp(*manifest->pub_date));
    }

    // The entry chosen for this platform is one the manifest holds.
    for (const auto& kind : {std::optional<std::string>(), std::optional<std::string>("setup")}) {
        auto keys = nimbrel::platform_keys("linux", "x86_64", kind);
        auto chosen = nimbrel::choose_entry(*manifest, keys);
        if (!manifest->platforms) {
            check(chosen && same_entry(*chosen, *manifest->entry));
        } else if (chosen) {
            bool held = false;
            for (const auto& key : keys) {
                auto it = manifest->platforms->find(key);
                if (it != manifest->platforms->end()) {
                    check(same_entry(*chosen, it->second));
                    held = true;
                    break;
                }
            }
            check(held);
        } else {
            for (const auto& key : keys) {
                check(!manifest->platforms->contains(key));
            }
        }
    }

    auto again = nimbrel::read_manifest(written_back(*manifest));
    check(again && same(*again, *manifest));
    return 0;
}
