// Process entry: `--version` answers at once; otherwise the diagnostic log is made, the token key
// is on its way, then the window shell runs this thread with the supervisor started from its
// setup hook.
#include "main/main.h"

#include "main/about.h"
#include "main/startup.h"
#include "main/supervisor.h"
#include "platform/console.h"
#include "platform/diagnostic_log.h"
#include "platform/token_protection.h"

#include <thread>

namespace nimbrel {

int program_main(std::vector<std::string> args) {
    // The program's one option of its own: no window, no runner, no display needed. Any other
    // argument is handed on, as to the setup program at an update.
    if (args.size() >= 2 && args[1] == kVersionOption) {
        write_to_console(version_report());
        return 0;
    }
    // Made once, here: every handler reaches it through the application handle.
    Log log = diagnostic_log();
    log_start(log);
    // First: the key is then on its way before any command reads or saves the token, and a
    // locked keyring's unlock prompt shows while the window stays responsive.
    prepare_token_protection();
    return run_program(std::move(args), std::move(log), [](App& app) {
        // Ends with the process, like the token key's fetch (prepare_token_protection).
        std::thread([&app] { supervisor_main(app); }).detach();
    });
}

} // namespace nimbrel
