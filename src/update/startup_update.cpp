#include "update/startup_update.h"

#include "base/app.h"
#include "update/download.h"
#include "update/failed_update.h"
#include "update/install.h"
#include "update/marker.h"
#include "update/signature.h"
#include "update/thin_choice.h"
#include "update/update_check.h"
#include "update/update_window.h"

#include <thread>

namespace nimbrel {

namespace {

const std::string kLabel(kUpdateWindowLabel);

// The user closed the update window: nothing to show a failure in; the main window comes back
// at once, as after a failed update.
StartupUpdateResult abandoned_path(App& app) {
    app.show_window("main");
    app.focus_window("main");
    return StartupUpdateResult::NotInstalled;
}

// The message needs the update window, so the pause comes before closing it, and this thread
// blocks for that time.
StartupUpdateResult failure_path(App& app, const StartupUpdateOptions& options) {
    app.eval(kLabel, failure_script());
    std::this_thread::sleep_for(options.failure_shown);
    app.close_window(kLabel);
    app.show_window("main");
    app.focus_window("main");
    return StartupUpdateResult::NotInstalled;
}

} // namespace

std::string failed_update_log_text(const std::string& offered,
                                   const FailedUpdateDecision& decision) {
    if (!decision.record) {
        return {};
    }
    const FailedUpdate& failed = *decision.record;
    const std::string story = failed.version.text() + "'s setup program failed " +
                              std::to_string(failed.failures) +
                              (failed.failures == 1 ? " time" : " times") + " in a row, last at " +
                              rfc3339_utc(failed.at) + ": " + failed.reason;
    if (decision.action == FailedUpdateAction::BackOff) {
        return "backing off " + offered + ": " + story + "; not handed over before " +
               (decision.next_try ? rfc3339_utc(*decision.next_try) : std::string("later")) +
               ", the program runs on";
    }
    if (decision.clear_record) {
        return "failed-update record cleared (" + story + "); " + offered +
               " is handed over as usual";
    }
    if (decision.thin_failed) {
        return story + " (a thin setup program): the full release of " + offered +
               " is taken instead";
    }
    if (failed.version.text() != offered) {
        return "the failed-update record is of another release (" + story + "); " + offered +
               " is handed over as usual";
    }
    if (!decision.next_try) {
        return story + "; the clock is now earlier than that: trying " + offered + " again";
    }
    return "back-off over: " + story + "; trying " + offered + " again";
}

InstallFunction platform_install() {
    return [](std::span<const unsigned char> bytes, config::InstallMode mode,
              const std::vector<std::string>& program_args,
              const Log& log) -> std::expected<void, std::string> {
        return std::unexpected(install_update(bytes, mode, program_args, log));
    };
}

namespace {

// One installer the step may take: the thin release or the full one.
struct Candidate {
    SetupKind kind;
    std::string url;
    std::string signature;
};

// The installers to try, in order: the thin release first when this installation holds the
// build it needs unchanged and no thin setup program of this release failed after taking over
// (`thin_failed`), then the full one, which every installation can take.
std::vector<Candidate> candidates(App& app, const Release& r, bool thin_failed, const Log& log) {
    std::vector<Candidate> list;
    if (r.thin) {
        const auto folder = app.resource_dir();
        std::string refusal = !folder       ? "the install folder is unknown: " + folder.error()
                              : thin_failed ? "its thin setup program failed after taking over"
                                            : thin_refusal(*folder, r.thin->node_sha256);
        if (refusal.empty()) {
            log.write("update", "taking the thin release of ", r.version, ": the installed ",
                      "Node.js build is the one it needs (sha256 ", r.thin->node_sha256, ")");
            list.push_back(
                {.kind = SetupKind::Thin, .url = r.thin->url, .signature = r.thin->signature});
        } else {
            log.write("update", "taking the full release of ", r.version,
                      ", not the thin one: ", refusal);
        }
    }
    list.push_back({.kind = SetupKind::Full, .url = r.url, .signature = r.signature});
    return list;
}

} // namespace

StartupUpdateResult run_startup_update(App& app, const StartupUpdateOptions& options) {
    const auto& settings = options.settings;
    const Log& log = app.log();
    if (!check_for_update(settings, options.first_check_limit, log)) {
        return StartupUpdateResult::NotInstalled;
    }
    auto release = check_release(settings, options.release_check_limit, log, ThinOffers::Read);
    if (!release || !*release) {
        return StartupUpdateResult::NotInstalled;
    }
    const Release& r = **release;
    // A setup program that failed on this very release lately has started this program again:
    // handing over at once would download and fail again, without end. A failed thin setup
    // program never backs off: its release's full setup program is taken at once.
    bool thin_failed = false;
    if (auto offered = parse_version(r.version); offered) {
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        const auto decision = check_failed_update(*offered, settings.current_version, now);
        if (auto told = failed_update_log_text(r.version, decision); !told.empty()) {
            log.write("update", told);
        }
        if (decision.action == FailedUpdateAction::BackOff) {
            return StartupUpdateResult::NotInstalled; // tried again from decision.next_try on
        }
        thin_failed = decision.thin_failed;
    }

    app.hide_window("main");
    app.create_window(update_window_options(settings.current_version.text(), r.version));

    const auto window_closed = [&app] { return !app.has_window(kLabel); };
    // A thin release that fails before the hand-over (its download, its signature, or its
    // setup program refusing the installed build) is followed at once by the full one, in the
    // same window: the page's progress starts again for it.
    for (const auto& candidate : candidates(app, r, thin_failed, log)) {
        const bool last = candidate.kind == SetupKind::Full;
        // The full release's lines read as they always have; the thin one's say so.
        const std::string kind = candidate.kind == SetupKind::Thin ? " (thin)" : "";
        const std::string setup_program =
            candidate.kind == SetupKind::Thin ? "thin setup program" : "setup program";
        auto bytes = download_installer(DownloadOptions{.url = candidate.url,
                                                        .stall_limit = options.stall_limit,
                                                        .ca_file = settings.ca_file,
                                                        .abandoned = window_closed},
                                        [&app](std::int64_t percentage, std::uint64_t received) {
                                            app.eval(kLabel, progress_script(percentage, received));
                                        });
        if (window_closed()) {
            log.write("update", "the update window was closed during the download of ", r.version,
                      ": not installed");
            return abandoned_path(app);
        }
        if (!bytes) {
            log.write("update", "download of ", r.version, kind, " failed: ", bytes.error());
            if (last) {
                return failure_path(app, options);
            }
            continue;
        }
        log.write("update", "downloaded ", r.version, kind, ": ", bytes->size(), " bytes from ",
                  loggable_url(candidate.url));
        if (auto verified =
                verify_signature(*bytes, candidate.signature, settings.pubkey, r.version);
            !verified) {
            log.write("update", "release ", r.version, kind, " refused: ", verified.error());
            if (last) {
                return failure_path(app, options);
            }
            continue;
        }
        log.write("update", "release ", r.version, kind, " verified: signed with key id ",
                  public_key_id(settings.pubkey).value_or("?"), " for version ", r.version);

        app.eval(kLabel, step_script("cai"));
        write_just_updated_marker(r.version);
        std::this_thread::sleep_for(options.before_install);

        // Said before: a hand-over that succeeds ends this process.
        log.write("update", "handing over to the ", setup_program, " of ", r.version);
        auto installed = options.install(*bytes, settings.install_mode, app.args(), log);
        if (installed) {
            app.eval(kLabel, step_script("mo_lai"));
            std::this_thread::sleep_for(options.after_success);
            return StartupUpdateResult::Installed;
        }
        log.write("update", "hand-over to the ", setup_program, " of ", r.version,
                  " failed: ", installed.error());
        delete_just_updated_marker();
        if (last) {
            return failure_path(app, options);
        }
    }
    return failure_path(app, options);
}

} // namespace nimbrel
