/*
 * Asks the configured endpoints in turn for a release manifest and decides whether it offers a
 * version above the running one. Each request is reduced to an Attempt; the first manifest or a
 * 204 ends the loop, while a failure or another status moves on to the next endpoint. The outcome
 * is a release, an empty optional when nothing is newer, or an error text, and no state outlives a
 * call.
 */
#include "update/update_check.h"

#include "platform/update_platform.h"
#include "update/endpoint_url.h"
#include "update/http_get.h"
#include "update/manifest.h"

namespace nimbrel {
namespace {

// One endpoint's answer: a manifest, the end of the check (204), or neither.
struct Attempt {
    std::optional<Manifest> manifest;
    bool no_content = false;
    std::optional<std::string> failure;
    long status = 0; // a status outside 2xx, for the log

    static Attempt failed(std::string why) {
        Attempt a;
        a.failure = std::move(why);
        return a;
    }
};

Attempt ask(const std::string& url, const UpdateSettings& settings,
            std::chrono::milliseconds time_limit, ThinOffers thin) {
    // The callback appends chunks without looking at the head, so this may hold an error page; it
    // is parsed only after the status tests below.
    std::string body;
    auto head = http_get(
        HttpGetOptions{
            .url = url,
            .accept = "application/json",
            .total_limit = time_limit,
            .stall_limit = {},
            .max_body = kMaxManifestBytes,
            .ca_file = settings.ca_file,
            .abandoned = {},
        },
        [&body](const HttpHead&, std::string_view chunk) { body.append(chunk); });
    if (!head) {
        return Attempt::failed(head.error());
    }
    // Tested before the 2xx range, which includes 204: such an answer carries no body and would
    // otherwise fail as a manifest.
    if (head->status == 204) {
        Attempt a;
        a.no_content = true;
        return a;
    }
    if (head->status < 200 || head->status > 299) {
        Attempt a; // another endpoint may answer; nothing to remember
        a.status = head->status;
        return a;
    }
    auto manifest = read_manifest(body, thin);
    if (!manifest) {
        return Attempt::failed(manifest.error());
    }
    Attempt a;
    a.manifest = std::move(*manifest);
    return a;
}

// The check itself; check_release() says its outcome in the log.
std::expected<std::optional<Release>, std::string>
check_release_quietly(const UpdateSettings& settings, std::chrono::milliseconds time_limit,
                      const Log& log, ThinOffers thin) {
    const auto& platform = update_platform();
    std::string version_text = percent_encode_version(settings.current_version.text());
    EndpointValues values{
        .current_version = version_text,
        .target = platform.target,
        .arch = platform.arch,
        .bundle_type = settings.installer_kind ? std::string_view(*settings.installer_kind)
                                               : std::string_view("unknown"),
    };

    std::optional<Manifest> manifest;
    std::optional<std::string> last_failure;
    // The time limit applies to each request, not to the loop: two endpoints with 15 s each can
    // block for about 30 s.
    for (const auto& endpoint : settings.endpoints) {
        auto url = endpoint_url(endpoint, values);
        if (!url) {
            last_failure = url.error();
            continue;
        }
        Attempt attempt = ask(*url, settings, time_limit, thin);
        if (attempt.no_content) {
            log.write("update", "check ", loggable_url(*url), ": no newer release (status 204)");
            // Ends the whole check as a success, even if an earlier endpoint failed or later ones
            // have not been asked.
            return std::nullopt;
        }
        // A status is no failure that the check remembers: said here, or nowhere.
        if (attempt.status != 0) {
            log.write("update", "check ", loggable_url(*url), ": status ", attempt.status);
        } else if (attempt.failure && settings.endpoints.size() > 1) {
            // With a single endpoint the failure becomes the check's own error, which
            // check_release() logs, so writing it here would say it twice.
            log.write("update", "check ", loggable_url(*url), ": ", *attempt.failure);
        }
        // Assigned even when empty, so a bare status erases an earlier failure: a timeout followed
        // by a 500 ends in the general message below, a 500 followed by a timeout in the timeout's
        // text.
        last_failure = std::move(attempt.failure);
        if (attempt.manifest) {
            manifest = std::move(attempt.manifest);
            break;
        }
    }
    if (!manifest) {
        return std::unexpected(
            last_failure.value_or("Could not fetch a valid release JSON from the remote"));
    }

    // The entry is chosen first: a manifest without one fails even when it is not newer.
    auto keys = platform_keys(platform.target, platform.arch, settings.installer_kind);
    auto entry = choose_entry(*manifest, keys);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    // Strictly greater: an equal or older offered version counts as no newer release, not as an
    // error.
    if (!(manifest->version > settings.current_version)) {
        log.write("update", "check: no newer release (offered ", manifest->version.text(),
                  ", running ", settings.current_version.text(), ")");
        return std::nullopt;
    }
    return Release{
        .version = manifest->version.text(),
        .url = std::move(entry->url),
        .signature = std::move(entry->signature),
        .thin = std::move(entry->thin),
    };
}

} // namespace

// Logs failures and found releases only; the inner function has already logged why there is
// nothing newer.
std::expected<std::optional<Release>, std::string>
check_release(const UpdateSettings& settings, std::chrono::milliseconds time_limit, const Log& log,
              ThinOffers thin) {
    auto result = check_release_quietly(settings, time_limit, log, thin);
    if (!result) {
        log.write("update", "check failed: ", result.error());
    } else if (*result) {
        log.write("update", "check: newer release ", (*result)->version, " at ",
                  loggable_url((*result)->url));
    }
    return result;
}

// A failure and "nothing newer" both become an empty result here, so only the log tells them
// apart. Thin offers stay ignored by default, as only the version is returned.
std::optional<std::string> check_for_update(const UpdateSettings& settings,
                                            std::chrono::milliseconds time_limit, const Log& log) {
    auto result = check_release(settings, time_limit, log);
    if (!result || !*result) {
        return std::nullopt;
    }
    return std::move((*result)->version);
}

} // namespace nimbrel
