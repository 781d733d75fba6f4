// The shell's own facilities that act on windows, web views and the event bus.
#include "shell/webview2/webview2_shell.h"
#include "shell/webview2/window_operations.h"

namespace nimbrel::webview2 {

using nlohmann::json;

std::expected<json, std::string> WebViewShell::facility(const Caller& caller, Operation which,
                                                        const json& args) {
    const std::string_view facility_name = entry(which).facility;
    const std::string_view operation = entry(which).operation;
    if (facility_name == "event") {
        const auto& event = args.at("event").get_ref<const std::string&>();
        if (operation == "listen" || operation == "unlisten") {
            auto window = find(caller.window);
            if (!window) {
                return std::unexpected(std::string("the calling window is gone"));
            }
            // A handler belongs to the document that registered it, and is only ever called
            // there: its number is that document's own.
            const auto handler = args.at("handler").get<std::int64_t>();
            if (operation == "listen") {
                if (!window->channels().channel_of(caller.document)) {
                    return json(nullptr); // a call of a document that is gone: none to call
                }
                window->channels().listeners().listen(caller.document, event, handler);
            } else {
                window->channels().listeners().unlisten(caller.document, event, handler);
            }
            return json(nullptr);
        }
        const auto payload = args.contains("payload") ? args.at("payload") : json(nullptr);
        const std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
        if (operation == "emit") {
            deliver(event, text, nullptr);
        } else {
            deliver(event, text, &args.at("target").get_ref<const std::string&>());
        }
        return json(nullptr);
    }

    if (facility_name == "menu") {
        return menu_facility(caller, which, args);
    }
    if (operation == "labels") {
        json labels = json::array();
        for (const auto& [label, window] : m_windows) {
            labels.push_back(label);
        }
        return labels;
    }
    const auto label = target_label(caller, which, args);
    if (!label) {
        return std::unexpected(label.error());
    }
    auto window = find(*label);
    if (!window) {
        return std::unexpected("no window is labelled `" + *label + "`");
    }
    if (facility_name == "webview") {
        // The web view fills the window's client area.
        if (which == Operation::WebviewToggleDevtools) {
            // The runtime opens its developer tools in a window of their own; it offers no way
            // to close them, so the call opens them (again). They are off until a page of the
            // program asks for them here.
            ICoreWebView2* view = window->view();
            ComPtr<ICoreWebView2Settings> settings;
            if (view != nullptr && SUCCEEDED(view->get_Settings(settings.out())) && settings) {
                settings->put_AreDevToolsEnabled(TRUE);
            }
            if (view == nullptr || FAILED(view->OpenDevToolsWindow())) {
                return std::unexpected(std::string("the web view is not ready"));
            }
            return json(nullptr);
        }
        if (operation == "size") {
            return window_operation(window->window(), window->options(), "inner_size");
        }
        return webview_position();
    }
    return window_operation(window->window(), window->options(), operation);
}

} // namespace nimbrel::webview2
