// The startup update step: at every program start, before the runner, install a newer
// release if the update server offers one. Runs on the supervisor thread; window operations
// go through the application handle, which posts them to the event loop.
#pragma once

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

// Starts a verified installer. On success it may end the process, no sooner than
// `end_not_before`, and not return at all.
using InstallFunction = std::function<std::expected<void, std::string>(
    std::span<const unsigned char> bytes, config::InstallMode mode,
    const std::vector<std::string>& program_args,
    std::chrono::steady_clock::time_point end_not_before)>;

// The installation of this platform (install_update).
InstallFunction platform_install();

struct StartupUpdateOptions {
    UpdateSettings settings = default_update_settings();
    std::chrono::milliseconds first_check_limit{15000};
    std::chrono::milliseconds release_check_limit{600000};
    // A download that receives nothing this long takes the failure path.
    std::chrono::milliseconds stall_limit{60000};
    // The page shows the install step at least this long; the installer starts at its
    // beginning and works meanwhile.
    std::chrono::milliseconds before_install{1500};
    std::chrono::milliseconds after_success{900};  // the page shows the restart step
    std::chrono::milliseconds failure_shown{3000}; // the page shows its failure message
    InstallFunction install = platform_install();
};

// Checks (15 s), checks again for the release record (600 s), hides "main", opens the update
// window, downloads with progress, verifies, writes the just-updated marker and installs: the
// installer starts as the page shows the install step, and the process ends once that step has
// been shown for `before_install`. Any failure after the window opened shows the page's failure
// for a while, closes the window and shows and focuses "main" again. Never reports why.
StartupUpdateResult run_startup_update(App& app, const StartupUpdateOptions& options = {});

} // namespace nimbrel
