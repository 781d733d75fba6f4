/*
 * Reads an update manifest from JSON text and picks the release entry for this platform. The body
 * is parsed twice: a streaming pass rejects repeated members, then a DOM parse supplies the
 * values, which are checked one by one until the first failure ends the reading. A successful
 * result holds either a table of platforms or one entry for all of them, and choose_entry relies
 * on that. The keys it looks up come from platform_keys, most specific first.
 */
#include "update/manifest.h"

#include "update/rfc3339.h"
#include "update/url_text.h"

#include <nlohmann/json.hpp>
#include <set>

namespace nimbrel {
namespace {

using nlohmann::json;

// A SAX pass that stops at the first listed member met twice in the same object. nlohmann's
// DOM keeps the last of two equal keys silently, so duplicates are caught before it.
class DuplicateFinder : public nlohmann::json_sax<json> {
public:
    // Needed because sax_parse returns false both for a duplicate and for a syntax error; only the
    // first sets this.
    bool found() const { return m_found; }

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }

    // An object's role follows from its parent's role and the key just read. In
    // {"platforms":{"linux-x86_64":{"url":"..."}}} the three objects become Top, Platforms and
    // Entry; an object nested in an entry is Other.
    bool start_object(std::size_t) override {
        Role role = Role::Other;
        if (m_frames.empty()) {
            role = Role::Top;
        } else if (m_frames.back().role == Role::Top && m_frames.back().key == "platforms") {
            role = Role::Platforms;
        } else if (m_frames.back().role == Role::Platforms) {
            role = Role::Entry;
        }
        m_frames.push_back(Frame{.role = role, .object = true, .seen = {}, .key = {}});
        return true;
    }
    bool end_object() override { return pop(); }
    bool start_array(std::size_t) override {
        // Arrays need a frame too: it balances the pop in end_array and makes objects inside the
        // array Other, even when the array is the value of "platforms".
        m_frames.push_back(Frame{.role = Role::Other, .object = false, .seen = {}, .key = {}});
        return true;
    }
    bool end_array() override { return pop(); }

    bool key(string_t& name) override {
        auto& frame = m_frames.back();
        // Stored before the value is read, because start_object consults it to tell the
        // "platforms" object from other members.
        frame.key = name;
        // A copy, so that renaming it below leaves `frame.key` as written.
        std::string member = name;
        bool listed = false;
        switch (frame.role) {
        case Role::Top:
            // A manifest holding both "version" and "name" therefore counts as having a duplicate,
            // even if the values agree.
            if (member == "name") {
                member = "version"; // one member under two names
            }
            listed = member == "version" || member == "notes" || member == "pub_date" ||
                     member == "platforms" || member == "url" || member == "signature";
            break;
        case Role::Platforms:
            // Platform names are free text, so each one counts as listed.
            listed = true;
            break;
        case Role::Entry:
            listed = member == "url" || member == "signature";
            break;
        // Repeats in objects that read_manifest does not interpret are tolerated.
        case Role::Other:
            break;
        }
        if (listed && !frame.seen.insert(member).second) {
            m_found = true;
            return false; // stops the pass
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false; // the DOM parse that follows reports the syntax error
    }

private:
    enum class Role { Top, Platforms, Entry, Other };
    struct Frame {
        Role role;
        // Set for objects and cleared for arrays.
        bool object;
        std::set<std::string> seen;
        std::string key; // the key whose value is being read
    };

    bool value() { return true; }
    bool pop() {
        m_frames.pop_back();
        return true;
    }

    // One frame for each object or array still open, innermost last; key() relies on the parser
    // reporting keys only inside an open object.
    std::vector<Frame> m_frames;
    bool m_found = false;
};

std::unexpected<std::string> invalid(std::string_view why) {
    return std::unexpected("the update manifest is invalid: " + std::string(why));
}

// A string member: nothing when absent, an error text when of another type.
std::expected<std::optional<std::string>, std::string> string_member(const json& object,
                                                                     std::string_view name) {
    auto it = object.find(name);
    if (it == object.end()) {
        return std::nullopt;
    }
    // A JSON null ends up here as well: the member is present but not a string, so it is an error
    // and not an absence.
    if (!it->is_string()) {
        return invalid("`" + std::string(name) + "` is not a string");
    }
    return it->get<std::string>();
}

std::expected<std::string, std::string> url_member(const std::string& text) {
    // Normalising serves only as a test; the entry keeps the URL exactly as the manifest spells
    // it.
    if (!normalise_url(text)) {
        return invalid("`url` is not a valid URL");
    }
    return text;
}

std::expected<ReleaseEntry, std::string> read_entry(const json& value) {
    if (!value.is_object()) {
        return invalid("a platform entry is not an object");
    }
    auto url = string_member(value, "url");
    if (!url) {
        return std::unexpected(url.error());
    }
    auto signature = string_member(value, "signature");
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // Both members have passed their type check by now, so a `signature` of the wrong type is
    // reported ahead of a missing `url`.
    if (!*url) {
        return invalid("a platform entry has no `url`");
    }
    if (!*signature) {
        return invalid("a platform entry has no `signature`");
    }
    auto checked = url_member(**url);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    return ReleaseEntry{.url = std::move(**url), .signature = std::move(**signature)};
}

} // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view body) {
    DuplicateFinder finder;
    // The result is ignored on purpose: malformed text is left to the DOM parse below. A duplicate
    // met before a syntax error is still reported as the duplicate.
    json::sax_parse(body, &finder);
    if (finder.found()) {
        return invalid("a member occurs twice");
    }
    // The last argument turns exceptions off, so bad syntax yields a discarded value instead of a
    // throw.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) {
        return invalid("not JSON");
    }
    if (!doc.is_object()) {
        return invalid("not a JSON object");
    }

    Manifest manifest;
    auto version = string_member(doc, "version");
    if (!version) {
        return std::unexpected(version.error());
    }
    // "name" is consulted only when "version" is absent; a "version" of the wrong type or one that
    // does not parse fails without this fallback.
    if (!*version) {
        version = string_member(doc, "name");
        if (!version) {
            return std::unexpected(version.error());
        }
    }
    if (!*version) {
        return invalid("no `version`");
    }
    auto parsed = parse_version_lenient(**version);
    if (!parsed) {
        return invalid("`version` is not a semantic version");
    }
    manifest.version = std::move(*parsed);

    auto notes = string_member(doc, "notes");
    if (!notes) {
        return std::unexpected(notes.error());
    }
    manifest.notes = std::move(*notes);

    auto pub_date = string_member(doc, "pub_date");
    if (!pub_date) {
        return std::unexpected(pub_date.error());
    }
    // An absent date is accepted; only one that is present must be well formed.
    if (*pub_date && !is_rfc3339_timestamp(**pub_date)) {
        return invalid("`pub_date` is not an RFC 3339 timestamp");
    }
    manifest.pub_date = std::move(*pub_date);

    // Once "platforms" is present, the top-level `url` and `signature` are not read, not even as a
    // fallback.
    if (auto it = doc.find("platforms"); it != doc.end()) {
        if (!it->is_object()) {
            return invalid("`platforms` is not an object");
        }
        // Engages the optional even for an empty object, so choose_entry then reports the keys it
        // tried instead of dereferencing an unset `entry`.
        manifest.platforms.emplace();
        for (const auto& [key, value] : it->items()) {
            auto entry = read_entry(value);
            // One bad entry rejects the whole manifest, even if it belongs to another platform.
            if (!entry) {
                return std::unexpected(entry.error());
            }
            manifest.platforms->emplace(key, std::move(*entry));
        }
        return manifest;
    }

    auto url = string_member(doc, "url");
    if (!url) {
        return std::unexpected(url.error());
    }
    // Without a platform table the top level must itself supply the complete entry.
    if (!*url) {
        return std::unexpected("the `url` field was not set on the updater response");
    }
    auto signature = string_member(doc, "signature");
    if (!signature) {
        return std::unexpected(signature.error());
    }
    if (!*signature) {
        return std::unexpected("the `signature` field was not set on the updater response");
    }
    auto checked = url_member(**url);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    manifest.entry = ReleaseEntry{.url = std::move(**url), .signature = std::move(**signature)};
    return manifest;
}

// Order is preference: "linux", "x86_64" and "setup" give "linux-x86_64-setup", then
// "linux-x86_64". Without an installer kind only the general key remains.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       const std::optional<std::string>& installer_kind) {
    std::string base = std::string(target) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (installer_kind) {
        keys.push_back(base + "-" + *installer_kind);
    }
    keys.push_back(base);
    return keys;
}

// Expects a manifest in the form read_manifest returns: `entry` is dereferenced unchecked when
// `platforms` is unset.
std::expected<ReleaseEntry, std::string> choose_entry(const Manifest& manifest,
                                                      std::span<const std::string> keys) {
    if (!manifest.platforms) {
        return *manifest.entry;
    }
    // The first key present wins, so the order of `keys` decides, not the order of the manifest.
    for (const auto& key : keys) {
        if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
            return it->second;
        }
    }
    std::string tried;
    for (const auto& key : keys) {
        tried += (tried.empty() ? "" : ", ") + key;
    }
    return std::unexpected("none of the platforms " + tried + " was found in the update manifest");
}

} // namespace nimbrel
