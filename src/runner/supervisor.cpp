#include "runner/supervisor.h"

#include "runner/launcher.h"

namespace nimbrel {

// FIXME: the startup update step and the periodic checks arrive with the update module.
void supervisor_main(App& app) {
    // The result is dropped: a failed start is neither shown nor retried; luu_may tries again.
    (void)start_runner(app);
}

} // namespace nimbrel
