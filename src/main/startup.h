// Process entry's assembly: the window shell with the program's facilities, shared state and
// handlers, run on this thread until the program ends. What the setup hook starts (the
// supervisor, in the program) is the caller's.
#pragma once

#include "shell/shell.h"

#include <string>
#include <vector>

namespace nimbrel {

// Builds the shell and runs it; ends the process with the loop's exit status. When the shell
// cannot be built, says "khong khoi dong duoc app" with the shell's description on standard
// error and answers 1 without running `setup`.
// `log` is what App::log() answers.
int run_program(std::vector<std::string> args, Log log, SetupHook setup);

} // namespace nimbrel
