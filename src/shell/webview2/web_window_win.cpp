#include "platform/win/wide_text.h"
#include "shell/caller_origin.h"
#include "shell/posted_call.h"
#include "shell/webview2/web_window.h"

#include <algorithm>
#include <utility>

namespace nimbrel::webview2 {

WebWindow::WebWindow(WindowOptions options, HWND window)
    : m_options(std::move(options)), m_window(window) {
}

WebWindow::~WebWindow() {
    if (m_controller) {
        m_controller->Close();
    }
}

void WebWindow::attach(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> view) {
    m_controller = std::move(controller);
    m_view = std::move(view);
    fit();
}

void WebWindow::fit() {
    if (!m_controller) {
        return;
    }
    RECT bounds{};
    ::GetClientRect(m_window, &bounds);
    m_controller->put_Bounds(bounds);
}

std::string WebWindow::source() const {
    OwnedCoTaskText source;
    if (!m_view || FAILED(m_view->get_Source(source.out())) || !source) {
        return {};
    }
    return narrow(source.get());
}

void WebWindow::eval(std::string script) {
    if (!m_loaded || !m_view) {
        m_pending_scripts.push_back(std::move(script));
        return;
    }
    // The result is never looked at.
    m_view->ExecuteScript(widen(script).c_str(), nullptr);
}

void WebWindow::page_loaded() {
    m_loaded = true;
    for (auto& script : std::exchange(m_pending_scripts, {})) {
        eval(std::move(script));
    }
}

void WebWindow::keep_frame(ComPtr<ICoreWebView2Frame> frame) {
    m_frames.push_back(std::move(frame));
}

void WebWindow::forget_frame(ICoreWebView2Frame* frame) {
    std::erase_if(m_frames, [frame](const auto& kept) { return kept.get() == frame; });
}

void WebWindow::deliver(const std::string& event, const std::string& payload_json) {
    const auto* listening = m_listeners.of(event);
    if (listening == nullptr || !m_view) {
        return;
    }
    // Only the top document gets events, and only when it is of the origin that listened; its
    // transport script checks the origin again where it runs.
    const auto top = origin_of_uri(source());
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    for (const auto& [origin, handlers] : *listening) {
        if (top && parse_origin(origin) == top && !payload.is_discarded()) {
            m_view->PostWebMessageAsJson(
                widen(posted_event(event, origin, payload, handlers)).c_str());
        }
    }
}

} // namespace nimbrel::webview2
