// The update check: asks the update server whether a release newer than this program exists.
//
// Each call makes a fresh client from the settings; nothing is kept between calls. Runs on the
// calling thread (the supervisor thread) and blocks until the exchange has ended.
#pragma once

#include "base/log.h"
#include "update/manifest.h"
#include "update/update_settings.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace nimbrel {

// A newer release: its version in canonical form, the installer's address and its signature.
struct Release {
    std::string version;
    std::string url;
    std::string signature;
    // The chosen entry's thin release, when the check read them and it offers one.
    std::optional<ThinOffer> thin;
};

// Manifests are small; a hostile server may send megabytes. A longer body fails the check.
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

// The release check: the newer release, nothing when there is none, or the failure. Says in
// `log` the status of each endpoint that answered one outside 2xx (and, with several
// endpoints, each one's failure), then the outcome and its reason. With ThinOffers::Ignored the
// manifest is read by the standard rules alone.
[[nodiscard]] std::expected<std::optional<Release>, std::string>
check_release(const UpdateSettings& settings, std::chrono::milliseconds time_limit,
              const Log& log = Log(), ThinOffers thin = ThinOffers::Ignored);

// The update check: the newer release's version text, or nothing when there is none or the
// check failed in any way.
std::optional<std::string> check_for_update(const UpdateSettings& settings,
                                            std::chrono::milliseconds time_limit,
                                            const Log& log = Log());

} // namespace nimbrel
