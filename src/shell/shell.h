// The window shell as the program assembles it: what is registered with the builder, the
// events it delivers, and the running shell. One backend implements make_shell() (GTK 4 +
// WebKitGTK on Linux).
#pragma once

#include "base/app.h"
#include "base/command_call.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nimbrel {

enum class WindowEventKind { Destroyed };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

enum class RunEventKind {
    // The loop's final exit event: delivered once, after an exit request or before a restart.
    Exit,
};

struct RunEvent {
    RunEventKind kind;
    int status = 0;
};

// A facility registered with the shell (process-shell, update client, deep-link). Its script
// interface is in every page; whether its operations may be called is the permission table's
// affair.
struct Facility {
    std::string name;                 // as in "plugin:<name>|<operation>"
    std::string page_script;          // added to every page, empty for none
    std::vector<std::string> schemes; // URL schemes it is registered for (deep links)
};

using CommandHandler = std::function<bool(App&, CommandCall&)>;
using SetupHook = std::function<void(App&)>;
using WindowEventHandler = std::function<void(App&, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// Everything the backend is built from.
struct ShellPlan {
    std::vector<std::string> args;      // the program's arguments, the executable path first
    Log log;                            // the diagnostic log, off unless turned on
    std::string service_origin;         // pages of this origin may call commands (window "main")
    std::vector<WindowOptions> windows; // created when the loop starts, before the setup hook
    std::vector<Facility> facilities;
    // The shared state, made by the program: the shell hands it to handlers without looking in.
    std::shared_ptr<TinhHinh> state;
    CommandHandler command_handler;
    SetupHook setup;
    WindowEventHandler window_event_handler;
};

class Shell : public App {
public:
    // Creates the configured windows, runs the setup hook, then runs the event loop until an
    // exit is requested; delivers the final exit event to `on_run_event` and answers the exit
    // status. The caller ends the process with it. A configured window that cannot be created
    // ends the loop with status 1 before the setup hook runs.
    virtual int run(RunEventHandler on_run_event) = 0;
};

// Builds the platform's shell. Fails (with the shell's own description) when the display
// cannot be opened or the web engine cannot be set up.
[[nodiscard]] std::expected<std::unique_ptr<Shell>, std::string> make_shell(ShellPlan plan);

} // namespace nimbrel
