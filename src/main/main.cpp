// Process entry: assembles the window shell with the program's facilities, shared state and
// handlers, then hands this thread to the shell's event loop.
#include "base/config.h"
#include "commands/dispatch.h"
#include "main/supervisor.h"
#include "platform/token_protection.h"
#include "runner/launcher.h"
#include "runner/tinh_hinh.h"
#include "shell/builder.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace nimbrel;

void start_supervisor(App& app) {
    // Ends with the process, like the token key's fetch (prepare_token_protection).
    std::thread([&app] { supervisor_main(app); }).detach();
}

void on_window_event(App& app, const WindowEvent& event) {
    // Only the main window's destruction ends the program: the update window closes on its
    // failure path while the program goes on.
    if (event.kind == WindowEventKind::Destroyed && event.label == config::kMainWindow.label) {
        stop_runner_for_exit(app);
        app.request_exit(0);
    }
}

void on_run_event(App& app, const RunEvent& event) {
    if (event.kind == RunEventKind::Exit) {
        stop_runner_for_exit(app);
    }
}

} // namespace

int main(int argc, char** argv) {
    // First: the key is then on its way before any command reads or saves the token, and a
    // locked keyring's unlock prompt shows while the window stays responsive.
    prepare_token_protection();
    auto shell = Builder(std::vector<std::string>(argv, argv + argc))
                     .plugin(process_shell_facility())
                     .plugin(updater_facility())
                     .plugin(deep_link_facility())
                     .manage(std::make_shared<TinhHinh>())
                     .invoke_handler(handle_command)
                     .setup(start_supervisor)
                     .on_window_event(on_window_event)
                     .build();
    if (!shell) {
        std::fprintf(stderr, "khong khoi dong duoc app: %s\n", shell.error().c_str());
        return 1;
    }
    // The shell is never destroyed: the supervisor thread may use it until the process ends.
    std::exit((*shell)->run(on_run_event));
}
