// Process entry: the token key is on its way first, then the window shell runs this thread
// with the supervisor started from its setup hook.
#include "main/main.h"

#include "main/startup.h"
#include "main/supervisor.h"
#include "platform/token_protection.h"

#include <thread>

namespace nimbrel {

int program_main(std::vector<std::string> args) {
    // First: the key is then on its way before any command reads or saves the token, and a
    // locked keyring's unlock prompt shows while the window stays responsive.
    prepare_token_protection();
    return run_program(std::move(args), [](App& app) {
        // Ends with the process, like the token key's fetch (prepare_token_protection).
        std::thread([&app] { supervisor_main(app); }).detach();
    });
}

} // namespace nimbrel
