#include "main/supervisor.h"

#include "base/app.h"
#include "platform/token_protection.h"
#include "runner/launcher.h"
#include "runner/tinh_hinh.h"
#include "update/update_check.h"

#include <nlohmann/json.hpp>
#include <thread>

namespace nimbrel {
namespace {

// How long the start waits for the token's key: time for the user to answer the keyring's
// unlock prompt. A token still unreadable then leaves the runner to the next save.
constexpr std::chrono::seconds kTokenKeyWait{120};

} // namespace

SupervisorOptions default_supervisor_options() {
    return SupervisorOptions{
        .update = {},
        .period = std::chrono::seconds(10800),
        .check_limit = std::chrono::seconds(15),
        // The saved token must be readable by then: the key may still be on its way from the
        // keyring, and this thread, unlike the window's, may wait for it.
        .start_runner =
            [](App& app) {
                (void)wait_for_token_protection(kTokenKeyWait);
                (void)start_runner(app);
            },
        .max_checks = std::nullopt,
    };
}

void run_supervisor(App& app, const SupervisorOptions& options) {
    if (run_startup_update(app, options.update) == StartupUpdateResult::Installed) {
        app.restart(); // does not return; no runner is started in this process
    }
    // A failed start is not shown or retried here: saving the configuration starts it again.
    options.start_runner(app);

    for (int checks = 0; !options.max_checks || checks < *options.max_checks; ++checks) {
        std::this_thread::sleep_for(options.period);
        auto version = check_for_update(options.update.settings, options.check_limit, app.log());
        if (!version) {
            continue; // a failure reads as no newer release; the announced text stays
        }
        {
            TinhHinh& state = app.shared_state();
            std::lock_guard lock(state.announced_lock);
            state.announced = *version;
        }
        app.log().write("update", "announced ", *version,
                        " (cap-nhat-san): installed at the next start");
        app.broadcast("cap-nhat-san", nlohmann::json(*version).dump());
    }
}

void supervisor_main(App& app) {
    run_supervisor(app, default_supervisor_options());
}

} // namespace nimbrel
