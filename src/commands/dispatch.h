// The command handler: the single entry point for every command web content invokes.
#pragma once

#include "base/command_call.h"

namespace nimbrel {

class App;

// Returns whether the name is one of the program's commands. When it is, the call is settled
// here (or never, for a restart); when not, the call is left untouched.
bool handle_command(App& app, CommandCall& call);

} // namespace nimbrel
