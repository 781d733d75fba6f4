#include "shell/builder.h"

#include "base/config.h"
#include "shell/embedded_scripts.h"

#include <utility>

namespace nimbrel {

Builder::Builder(std::vector<std::string> args) {
    m_plan.args = std::move(args);
}

Builder& Builder::plugin(Facility facility) {
    m_plan.facilities.push_back(std::move(facility));
    return *this;
}

Builder& Builder::log(Log log) {
    m_plan.log = std::move(log);
    return *this;
}

Builder& Builder::manage(std::shared_ptr<TinhHinh> state) {
    m_plan.state = std::move(state);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    m_plan.command_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_plan.setup = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    m_plan.window_event_handler = std::move(handler);
    return *this;
}

std::expected<std::unique_ptr<Shell>, std::string> Builder::build() {
    m_plan.service_origin = std::string(config::kServiceOrigin);
    m_plan.windows = {main_window_options()};
    // Checked before the plan is moved out, so a builder refused here keeps its facilities and
    // handlers and can still be given a state and built.
    if (!m_plan.state) {
        return std::unexpected("no shared state was given to the shell");
    }
    // The move leaves the plan spent: a builder is good for one pass through here.
    return make_shell(std::move(m_plan));
}

Facility process_shell_facility() {
    // Its only effect on pages: links that would open elsewhere are handed to its (refused)
    // open operation instead.
    return {.name = "shell", .page_script = std::string(kLinkScript), .schemes = {}};
}

Facility updater_facility() {
    return {.name = "updater", .page_script = {}, .schemes = {}};
}

Facility deep_link_facility() {
    Facility facility{.name = "deep-link", .page_script = {}, .schemes = {}};
    for (const auto scheme : config::kDeepLinkSchemes) {
        facility.schemes.emplace_back(scheme);
    }
    return facility;
}

WindowOptions main_window_options() {
    const auto& window = config::kMainWindow;
    // The path is joined to the origin with nothing in between, so it has to bring its own leading
    // slash.
    return {
        .label = std::string(window.label),
        .url = std::string(config::kServiceOrigin) + std::string(window.path),
        .title = std::string(window.title),
        .width = window.width,
        .height = window.height,
        .min_width = window.min_width,
        .min_height = window.min_height,
        .resizable = window.resizable,
        .minimizable = window.minimizable,
        .maximizable = window.maximizable,
        .centred = window.centred,
        .init_script = {},
    };
}

} // namespace nimbrel
