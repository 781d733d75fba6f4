// The supervisor thread's body: the startup update step, the runner start, then the periodic
// update checks. Never returns.
#pragma once

#include "update/startup_update.h"

#include <chrono>
#include <functional>
#include <optional>

namespace nimbrel {

class App;

void supervisor_main(App& app);

struct SupervisorOptions {
    StartupUpdateOptions update;
    std::chrono::milliseconds period{std::chrono::seconds(10800)};
    std::chrono::milliseconds check_limit{15000};
    // The runner start (start_runner); its result is dropped.
    std::function<void(App&)> start_runner;
    // Tests only: return after this many periodic checks. The program never sets it.
    std::optional<int> max_checks;
};

// The default options the program runs with.
SupervisorOptions default_supervisor_options();

// supervisor_main with its options: returns only when max_checks is set.
void run_supervisor(App& app, const SupervisorOptions& options);

} // namespace nimbrel
