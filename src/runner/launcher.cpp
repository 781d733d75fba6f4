#include "runner/launcher.h"

#include "runner/tinh_hinh.h"
#include "shell/app.h"

namespace nimbrel {
namespace {

void stop_locked(TinhHinh& state, bool exiting) {
    std::lock_guard lock(state.runner_lock);
    state.exiting = state.exiting || exiting;
    auto runner = std::exchange(state.runner, std::nullopt);
    if (runner) {
        // The lock stays held across the wait: a concurrent start waits for the old runner's end.
        runner->kill_and_wait();
    }
}

} // namespace

void stop_runner(App& app) { stop_locked(app.tinh_hinh(), false); }

void stop_runner_for_exit(App& app) { stop_locked(app.tinh_hinh(), true); }

} // namespace nimbrel
