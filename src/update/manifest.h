// The update manifest: the JSON object the update server answers a check with.
#pragma once

#include "base/version.h"

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// A thin release (a member of our own in a platform entry, "thin", which the standard rules
// ignore): a setup program without the Node.js build, for an installation that holds the build
// whose SHA-256 digest (64 lower-case hex digits) it names.
struct ThinOffer {
    std::string url;
    std::string signature;
    std::string node_sha256;
};

// Where a release's installer is and its minisign signature (base64 of the signature file).
struct ReleaseEntry {
    std::string url;
    std::string signature;
    // Only read with ThinOffers::Read: the entry's thin release when it is well formed.
    std::optional<ThinOffer> thin;
};

// Whether the manifest's thin releases are read. Ignored: the standard rules alone, as any
// client that follows them reads a manifest.
enum class ThinOffers { Ignored, Read };

struct Manifest {
    Version version;
    std::optional<std::string> notes;    // read, never used
    std::optional<std::string> pub_date; // validated, never used
    // Either the platform map, or the top-level entry when there is no map.
    std::optional<std::map<std::string, ReleaseEntry, std::less<>>> platforms;
    std::optional<ReleaseEntry> entry;
};

// Reads a manifest body. Members are matched by exact name; others are ignored. Invalid when:
// not a JSON object; a listed member occurs twice ("version" and "name" are one member; a
// platform key twice counts too, since it would leave the entry ambiguous); a member has the
// wrong type; no version, or one that is no semantic version after its leading "v"s; pub_date
// not RFC 3339; a URL that does not parse; a platform entry without url or signature; no
// platforms and no url or signature (with the texts the update client has always used).
// With ThinOffers::Read a platform entry's "thin" member is read too; one that is malformed or
// ambiguous (a member of it twice) is dropped, never the manifest: the full release stays.
[[nodiscard]] std::expected<Manifest, std::string>
read_manifest(std::string_view body, ThinOffers thin = ThinOffers::Ignored);

// The platform keys tried in order: target-arch-kind (only when a kind is recorded), then
// target-arch.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       const std::optional<std::string>& installer_kind);

// The top-level entry when the manifest has no platforms, else the first key present.
[[nodiscard]] std::expected<ReleaseEntry, std::string>
choose_entry(const Manifest& manifest, std::span<const std::string> keys);

} // namespace nimbrel
