#include "commands/dispatch.h"

namespace nimbrel {

// FIXME: the command table arrives with its own module.
bool handle_command(App& /*app*/, CommandCall& /*call*/) {
    return false;
}

} // namespace nimbrel
