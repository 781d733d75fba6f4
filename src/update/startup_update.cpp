#include "update/startup_update.h"

#include "base/app.h"
#include "update/download.h"
#include "update/failed_update.h"
#include "update/install.h"
#include "update/marker.h"
#include "update/signature.h"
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

StartupUpdateResult failure_path(App& app, const StartupUpdateOptions& options) {
    app.eval(kLabel, failure_script());
    std::this_thread::sleep_for(options.failure_shown);
    app.close_window(kLabel);
    app.show_window("main");
    app.focus_window("main");
    return StartupUpdateResult::NotInstalled;
}

} // namespace

InstallFunction platform_install() {
    return [](std::span<const unsigned char> bytes, config::InstallMode mode,
              const std::vector<std::string>& program_args) -> std::expected<void, std::string> {
        return std::unexpected(install_update(bytes, mode, program_args));
    };
}

StartupUpdateResult run_startup_update(App& app, const StartupUpdateOptions& options) {
    const auto& settings = options.settings;
    if (!check_for_update(settings, options.first_check_limit)) {
        return StartupUpdateResult::NotInstalled;
    }
    auto release = check_release(settings, options.release_check_limit);
    if (!release || !*release) {
        return StartupUpdateResult::NotInstalled;
    }
    const Release& r = **release;
    // A setup program that failed on this very release lately has started this program again:
    // handing over at once would download and fail again, without end.
    if (auto offered = parse_version(r.version); offered) {
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        const auto failed = check_failed_update(*offered, settings.current_version, now);
        if (failed.action == FailedUpdateAction::BackOff) {
            return StartupUpdateResult::NotInstalled; // tried again from failed.next_try on
        }
    }

    app.hide_window("main");
    app.create_window(update_window_options(settings.current_version.text(), r.version));

    const auto window_closed = [&app] { return !app.has_window(kLabel); };
    auto bytes = download_installer(DownloadOptions{.url = r.url,
                                                    .stall_limit = options.stall_limit,
                                                    .ca_file = settings.ca_file,
                                                    .abandoned = window_closed},
                                    [&app](std::int64_t percentage, std::uint64_t received) {
                                        app.eval(kLabel, progress_script(percentage, received));
                                    });
    if (window_closed()) {
        return abandoned_path(app);
    }
    if (!bytes) {
        return failure_path(app, options);
    }
    if (!verify_signature(*bytes, r.signature, settings.pubkey, r.version)) {
        return failure_path(app, options);
    }

    app.eval(kLabel, step_script("cai"));
    write_just_updated_marker(r.version);
    std::this_thread::sleep_for(options.before_install);

    if (auto installed = options.install(*bytes, settings.install_mode, app.args()); installed) {
        app.eval(kLabel, step_script("mo_lai"));
        std::this_thread::sleep_for(options.after_success);
        return StartupUpdateResult::Installed;
    }
    delete_just_updated_marker();
    return failure_path(app, options);
}

} // namespace nimbrel
