// The startup update step: at every program start, before the runner, install a newer
// release if the update server offers one. Runs on the supervisor thread; window operations
// go through the application handle, which posts them to the event loop.
#pragma once

#include "base/log.h"
#include "update/failed_update.h"
#include "update/update_settings.h"

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

class App;

enum class StartupUpdateResult { Installed, NotInstalled };

// Starts a verified installer. On success it may end the process and not return at all. With
// the log on, the setup program is told where it is, and appends its own outcome to it.
using InstallFunction = std::function<std::expected<void, std::string>(
    std::span<const unsigned char> bytes, config::InstallMode mode,
    const std::vector<std::string>& program_args, const Log& log)>;

// The installation of this platform (install_update).
InstallFunction platform_install();

struct StartupUpdateOptions {
    UpdateSettings settings = default_update_settings();
    std::chrono::milliseconds first_check_limit{15000};
    std::chrono::milliseconds release_check_limit{600000};
    // A download that receives nothing this long takes the failure path.
    std::chrono::milliseconds stall_limit{60000};
    std::chrono::milliseconds before_install{1500}; // the page shows the install step
    std::chrono::milliseconds after_success{900};   // the page shows the restart step
    std::chrono::milliseconds failure_shown{3000};  // the page shows its failure message
    InstallFunction install = platform_install();
};

// What the failed-update record made of a start offered `offered`, for the log: backing off,
// the back-off over, the record cleared, and so on. Empty without a record.
std::string failed_update_log_text(const std::string& offered,
                                   const FailedUpdateDecision& decision);

// Checks (15 s), checks again for the release record (600 s), leaves the release alone while
// the failed-update record backs it off (failed_update.h), hides "main", opens the update
// window, downloads with progress, verifies, writes the just-updated marker and installs. The
// thin release is taken when the installation holds the Node.js build it needs unchanged and
// no thin setup program of this version failed; when it fails before the hand-over the full
// release follows in the same window. Any failure of the full release shows the page's failure
// for a while, closes the window and shows and focuses "main" again. Never shows why; says it
// in the application's log.
StartupUpdateResult run_startup_update(App& app, const StartupUpdateOptions& options = {});

} // namespace nimbrel
