/*
 * Turns the body of an update response into a checked Manifest and picks one release from it.
 * read_manifest goes over the text twice: DuplicateFinder watches the parse events for repeated
 * members, then the DOM is built and its members are checked, the first failure ending the read
 * with an error text. The finder also passes on the platform keys whose thin release is ambiguous,
 * so that only the thin part of those entries is left out. Callers then pass the keys from
 * platform_keys to choose_entry, which takes the first one the manifest holds.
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
    // Stays false after a syntax error too, so a false result does not mean that the text is JSON.
    bool found() const { return m_found; }
    // The platform keys whose thin release holds a member twice (or is itself given twice).
    const std::set<std::string>& ambiguous_thin() const { return m_ambiguous_thin; }

    // Duplicates are judged by key alone, so scalar values of each type just let the pass go on.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }

    // An object's role follows from its parent's role and the key being read there. In
    // {"platforms":{"linux-x86_64":{"thin":{"needs":{}}}}} the roles are Top, Platforms, Entry,
    // Thin and Needs, and the last three carry "linux-x86_64" as their platform. An object
    // anywhere else is Other, where repeated keys are not looked at.
    bool start_object(std::size_t) override {
        Role role = Role::Other;
        std::string platform;
        if (m_frames.empty()) {
            role = Role::Top;
        } else if (const auto& parent = m_frames.back();
                   parent.role == Role::Top && parent.key == "platforms") {
            role = Role::Platforms;
        } else if (parent.role == Role::Platforms) {
            role = Role::Entry;
            platform = parent.key;
        } else if (parent.role == Role::Entry && parent.key == "thin") {
            role = Role::Thin;
            platform = parent.platform;
        } else if (parent.role == Role::Thin && parent.key == "needs") {
            role = Role::Needs;
            platform = parent.platform;
        }
        // The platform was copied out of the parent frame beforehand, because push_back may
        // reallocate the vector and move the frames.
        m_frames.push_back(
            Frame{.role = role, .object = true, .seen = {}, .key = {}, .platform = platform});
        return true;
    }
    bool end_object() override { return pop(); }
    // An array needs a frame of its own for end_array to pop. Its role is Other, so objects inside
    // it become Other as well and a "platforms" array is never taken for the platform map.
    bool start_array(std::size_t) override {
        m_frames.push_back(
            Frame{.role = Role::Other, .object = false, .seen = {}, .key = {}, .platform = {}});
        return true;
    }
    bool end_array() override { return pop(); }

    bool key(string_t& name) override {
        // A key is only reported inside an object, and start_object has pushed that object's
        // frame, so the stack is not empty here.
        auto& frame = m_frames.back();
        frame.key = name;
        std::string member = name;
        bool listed = false;
        switch (frame.role) {
        case Role::Top:
            if (member == "name") {
                member = "version"; // one member under two names
            }
            listed = member == "version" || member == "notes" || member == "pub_date" ||
                     member == "platforms" || member == "url" || member == "signature";
            break;
        case Role::Platforms:
            // Platform keys are free text, so each one counts as listed whatever its name.
            listed = true;
            break;
        case Role::Entry:
            listed = member == "url" || member == "signature";
            // Our own member: twice leaves the thin release ambiguous, not the manifest.
            if (member == "thin" && !frame.seen.insert(member).second) {
                m_ambiguous_thin.insert(frame.platform);
            }
            break;
        case Role::Thin:
        case Role::Needs:
            // In these two roles a repeat of any member counts, even one that read_thin does not
            // look at. The pass goes on, since the rest of the manifest can still be used.
            if (!frame.seen.insert(member).second) {
                m_ambiguous_thin.insert(frame.platform);
            }
            break;
        case Role::Other:
            break;
        }
        // The insert happens only for listed members, so an unknown top-level member may occur
        // twice without harm.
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
    enum class Role { Top, Platforms, Entry, Thin, Needs, Other };
    struct Frame {
        Role role;
        bool object;
        // Names met so far in this object; at the top level "name" is stored as "version".
        std::set<std::string> seen;
        std::string key;      // the key whose value is being read
        std::string platform; // the platform key an entry, or a part of one, belongs to
    };

    bool value() { return true; }
    bool pop() {
        m_frames.pop_back();
        return true;
    }

    // The objects and arrays that are open at this point of the pass, innermost last.
    std::vector<Frame> m_frames;
    bool m_found = false;
    std::set<std::string> m_ambiguous_thin;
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
    // A JSON null counts as a wrong type, not as an absent member: "notes": null makes the
    // manifest invalid.
    if (!it->is_string()) {
        return invalid("`" + std::string(name) + "` is not a string");
    }
    return it->get<std::string>();
}

std::expected<std::string, std::string> url_member(const std::string& text) {
    // The normalised form serves only as a test; the entry keeps the URL as the manifest spells
    // it.
    if (!normalise_url(text)) {
        return invalid("`url` is not a valid URL");
    }
    return text;
}

// An error here fails the whole manifest, even when the entry is for a platform other than the
// running one. The thin member is left empty for read_manifest to fill.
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
    return ReleaseEntry{.url = std::move(**url), .signature = std::move(**signature), .thin = {}};
}

// A SHA-256 digest as the release tool writes it.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The entry's "thin" member, or nothing when it is absent or not of the form the release tool
// writes: a client that cannot use it takes the full release.
std::optional<ThinOffer> read_thin(const json& entry) {
    auto it = entry.find("thin");
    if (it == entry.end() || !it->is_object()) {
        return std::nullopt;
    }
    const json& thin = *it;
    auto needs = thin.find("needs");
    auto url = thin.find("url");
    auto signature = thin.find("signature");
    // Each iterator is compared with end() before it is dereferenced, so the order within each
    // pair of tests matters.
    if (url == thin.end() || !url->is_string() || signature == thin.end() ||
        !signature->is_string() || needs == thin.end() || !needs->is_object()) {
        return std::nullopt;
    }
    auto digest = needs->find("node_sha256");
    // Upper-case digits fail the digest test, and the URL has to pass the same test as that of a
    // full release. Other members of "needs" are ignored.
    if (digest == needs->end() || !digest->is_string() ||
        !is_sha256_hex(digest->get<std::string>()) || !normalise_url(url->get<std::string>())) {
        return std::nullopt;
    }
    return ThinOffer{.url = url->get<std::string>(),
                     .signature = signature->get<std::string>(),
                     .node_sha256 = digest->get<std::string>()};
}

} // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view body, ThinOffers thin) {
    DuplicateFinder finder;
    // The return value is not needed: a stop at a duplicate shows in found(), and a syntax error
    // comes up again in the DOM parse. A duplicate that precedes a syntax error is therefore the
    // one reported.
    json::sax_parse(body, &finder);
    if (finder.found()) {
        return invalid("a member occurs twice");
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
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
    // "name" is asked for only when "version" is absent; a "version" of the wrong type has already
    // failed above. Both together cannot get here, as the finder counts them as one member met
    // twice.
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
    if (*pub_date && !is_rfc3339_timestamp(**pub_date)) {
        return invalid("`pub_date` is not an RFC 3339 timestamp");
    }
    manifest.pub_date = std::move(*pub_date);

    // When the map is present the function returns from this block, so a top-level "url" or
    // "signature" is not checked and `entry` stays empty.
    if (auto it = doc.find("platforms"); it != doc.end()) {
        if (!it->is_object()) {
            return invalid("`platforms` is not an object");
        }
        // Set even for an empty map, so that choose_entry reports the missing platform instead of
        // reaching for the top-level entry.
        manifest.platforms.emplace();
        for (const auto& [key, value] : it->items()) {
            auto entry = read_entry(value);
            if (!entry) {
                return std::unexpected(entry.error());
            }
            // The DOM has silently kept one of the repeated members, so an ambiguous thin release
            // has to be skipped by its key; read_thin could not notice it.
            if (thin == ThinOffers::Read && !finder.ambiguous_thin().contains(key)) {
                entry->thin = read_thin(value);
            }
            manifest.platforms->emplace(key, std::move(*entry));
        }
        return manifest;
    }

    auto url = string_member(doc, "url");
    if (!url) {
        return std::unexpected(url.error());
    }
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
    manifest.entry =
        ReleaseEntry{.url = std::move(**url), .signature = std::move(**signature), .thin = {}};
    return manifest;
}

// For "linux", "x86_64" and the kind "setup" the result is "linux-x86_64-setup", then
// "linux-x86_64". The order matters, because choose_entry stops at the first key it finds.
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

std::expected<ReleaseEntry, std::string> choose_entry(const Manifest& manifest,
                                                      std::span<const std::string> keys) {
    if (!manifest.platforms) {
        // Relies on what read_manifest ensures: without a platform map the top-level entry is set.
        // A Manifest built by hand must keep to that.
        return *manifest.entry;
    }
    for (const auto& key : keys) {
        if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
            return it->second;
        }
    }
    // The error text names the keys in the order they were tried, separated by commas.
    std::string tried;
    for (const auto& key : keys) {
        tried += (tried.empty() ? "" : ", ") + key;
    }
    return std::unexpected("none of the platforms " + tried + " was found in the update manifest");
}

} // namespace nimbrel
