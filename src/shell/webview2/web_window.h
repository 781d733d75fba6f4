// One window of the shell: a top-level Win32 window holding one WebView2 controller, known by
// its label. Lives on the window thread only.
#pragma once

#include "base/app.h"
#include "shell/event_listeners.h"
#include "shell/webview2/com_ptr.h"

#include <string>
#include <vector>

namespace nimbrel::webview2 {

class WebWindow {
public:
    // The window is the system's; this object lives until its destruction, and closes the
    // web view's controller then.
    WebWindow(WindowOptions options, HWND window);
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
    ~WebWindow();

    const std::string& label() const { return m_options.label; }
    const WindowOptions& options() const { return m_options; }
    HWND window() const { return m_window; }
    ICoreWebView2Controller* controller() const { return m_controller.get(); }
    ICoreWebView2* view() const { return m_view.get(); }
    bool ready() const { return static_cast<bool>(m_view); }

    // The web view came up for this window.
    void attach(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> view);
    // The web view fills the window's client area.
    void fit();
    // The address of the top document.
    std::string source() const;

    // Scripts asked for before the first page has loaded wait for it, so that a page's
    // functions exist when they are called.
    void eval(std::string script);
    void page_loaded();
    // A new top document: the old one's handlers are gone with it.
    void document_started() { m_listeners.clear(); }

    // An iframe's web-message channel, kept until the frame is destroyed.
    void keep_frame(ComPtr<ICoreWebView2Frame> frame);
    void forget_frame(ICoreWebView2Frame* frame);

    EventListeners& listeners() { return m_listeners; }
    // Hands the event to the handlers registered for it, each only in a top document of the
    // origin that registered it.
    void deliver(const std::string& event, const std::string& payload_json);

private:
    WindowOptions m_options;
    HWND m_window;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    std::vector<ComPtr<ICoreWebView2Frame>> m_frames;
    bool m_loaded = false;
    std::vector<std::string> m_pending_scripts;
    EventListeners m_listeners;
};

} // namespace nimbrel::webview2
