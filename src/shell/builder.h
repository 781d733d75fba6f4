// Assembles the window shell: facilities, the managed state, the handlers, then build().
#pragma once

#include "shell/shell.h"

namespace nimbrel {

class Builder {
public:
    explicit Builder(std::vector<std::string> args);

    Builder& plugin(Facility facility);
    // The diagnostic log that App::log() answers; off when not given.
    Builder& log(Log log);
    // Registers the shared state; exactly once, before build().
    Builder& manage(std::shared_ptr<TinhHinh> state);
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);

    // Builds the shell from the embedded configuration.
    [[nodiscard]] std::expected<std::unique_ptr<Shell>, std::string> build();

private:
    ShellPlan m_plan;
};

// The three facilities the program registers, with their default options.
Facility process_shell_facility();
Facility updater_facility();
Facility deep_link_facility();

// The configured main window, loading the service origin's root.
WindowOptions main_window_options();

} // namespace nimbrel
