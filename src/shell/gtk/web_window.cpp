#include "shell/gtk/web_window.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace nimbrel::gtk {

WebWindow::WebWindow(WindowOptions options, GtkWindow* window, WebKitWebView* view,
                     PageOrigins origins)
    : m_options(std::move(options)), m_window(window),
      m_view(GObjectPtr<WebKitWebView>::retain(view)),
      m_policy(m_options.label, std::move(origins)) {
}

void WebWindow::eval(std::string script) {
    if (!m_loaded) {
        m_pending_scripts.push_back(std::move(script));
        return;
    }
    webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebWindow::page_committed() {
    // A new document: the old one's handlers are gone with it.
    m_listeners.clear();
    const char* uri = webkit_web_view_get_uri(m_view.get());
    m_policy.page_committed(uri != nullptr ? uri : "");
}

void WebWindow::page_finished() {
    m_loaded = true;
    for (auto& script : std::exchange(m_pending_scripts, {})) {
        eval(std::move(script));
    }
}

void WebWindow::listen(std::string_view origin, const std::string& event, std::int64_t handler) {
    auto& by_origin = m_listeners[event];
    auto found = by_origin.find(origin);
    if (found == by_origin.end()) {
        found = by_origin.emplace(std::string(origin), std::set<std::int64_t>{}).first;
    }
    found->second.insert(handler);
}

void WebWindow::unlisten(std::string_view origin, const std::string& event, std::int64_t handler) {
    const auto found = m_listeners.find(event);
    if (found == m_listeners.end()) {
        return;
    }
    if (const auto handlers = found->second.find(origin); handlers != found->second.end()) {
        handlers->second.erase(handler);
        if (handlers->second.empty()) {
            found->second.erase(handlers);
        }
    }
    if (found->second.empty()) {
        m_listeners.erase(found);
    }
}

void WebWindow::deliver(const std::string& event, const std::string& payload_json) {
    const auto found = m_listeners.find(event);
    if (found == m_listeners.end()) {
        return;
    }
    for (const auto& [origin, handlers] : found->second) {
        // Values travel as arguments of the function, never pasted into the script's text;
        // the engine takes no arrays, so the handler numbers travel as JSON text too. The
        // document's own origin is read where the function runs, from the location object,
        // which no page can redefine: a document of another origin gets nothing.
        const std::string ids = nlohmann::json(handlers).dump();
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "eventName", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "payloadText",
                              g_variant_new_string(payload_json.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "handlerIds", g_variant_new_string(ids.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "listenerOrigin",
                              g_variant_new_string(origin.c_str()));
        static constexpr char kBody[] =
            "if (location.origin === listenerOrigin && "
            "typeof window.__nimbrelDeliver === 'function') "
            "window.__nimbrelDeliver(eventName, payloadText, handlerIds);";
        webkit_web_view_call_async_javascript_function(m_view.get(), kBody, -1,
                                                       g_variant_builder_end(&arguments), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
}

} // namespace nimbrel::gtk
