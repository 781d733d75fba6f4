#include "main/startup.h"

#include "base/config.h"
#include "commands/dispatch.h"
#include "runner/launcher.h"
#include "runner/tinh_hinh.h"
#include "shell/builder.h"

#include <cstdio>
#include <cstdlib>

namespace nimbrel {
namespace {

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

int run_program(std::vector<std::string> args, Log log, SetupHook setup) {
    auto shell = Builder(std::move(args))
                     .log(log)
                     .plugin(process_shell_facility())
                     .plugin(updater_facility())
                     .plugin(deep_link_facility())
                     .manage(std::make_shared<TinhHinh>())
                     .invoke_handler(handle_command)
                     .setup(std::move(setup))
                     .on_window_event(on_window_event)
                     .build();
    if (!shell) {
        std::fprintf(stderr, "khong khoi dong duoc app: %s\n", shell.error().c_str());
        // Standard error goes nowhere for a windowed program; the log is read.
        log.write("start", "khong khoi dong duoc app: ", shell.error());
        return 1;
    }
    // The shell is never destroyed: the supervisor thread may use it until the process ends.
    std::exit((*shell)->run(on_run_event));
}

} // namespace nimbrel
