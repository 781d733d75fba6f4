// The runner's start, stop and save operations.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace nimbrel {

class App;

// Empties the runner slot, terminates the runner and waits for it; nothing when the slot is
// empty. Never reports anything.
void stop_runner(App& app);

// Marks the program as ending and stops the runner: a start that comes later starts nothing.
// Used by the exit handlers.
void stop_runner_for_exit(App& app);

} // namespace nimbrel
