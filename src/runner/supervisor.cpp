#include "runner/supervisor.h"

namespace nimbrel {

// FIXME: the runner start and the update loop arrive with their own modules.
void supervisor_main(App& /*app*/) {}

} // namespace nimbrel
