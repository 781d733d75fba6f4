// One window of the shell: a top-level Win32 window holding one WebView2 controller, known by
// its label. Lives on the window thread only.
#pragma once

#include "base/app.h"
#include "shell/download_policy.h"
#include "shell/message_channels.h"
#include "shell/reload_backoff.h"
#include "shell/service_watch.h"
#include "shell/webview2/com_ptr.h"
#include "shell/webview2/downloads.h"
#include "shell/webview2/service_probe.h"
#include "shell/webview2/web_failures.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::webview2 {

class WebWindow : public std::enable_shared_from_this<WebWindow> {
public:
    // The window's timers (WM_TIMER), each run once.
    static constexpr UINT_PTR kReloadTimer = 1;
    static constexpr UINT_PTR kAskTimer = 2;

    // The window is the system's; this object lives until its destruction, and closes the
    // web view's controller then.
    // Failures of its pages go to `log`.
    WebWindow(WindowOptions options, HWND window, Log log = {});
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
    // The web view went with the runtime's browser process: the window waits for a new one.
    void detach();
    // The web view fills the window's client area.
    void fit();
    // The keyboard goes into the web view (when the window shows one).
    void take_focus();
    // The address of the top document.
    std::string source() const;

    // Scripts asked for before the first page has loaded wait for it, so that a page's
    // functions exist when they are called.
    void eval(std::string script);
    void page_loaded();
    // A new top document (the runtime's error page included): the old one is gone, its
    // handlers with it.
    void document_started(bool error_page);
    // The top document's navigation `id` to `uri` starts.
    void navigation_starting(UINT64 id, std::string uri);
    // The top document's navigation `id` failed: says so on standard error. True when the
    // window shows the offline page in place of the runtime's error page.
    bool navigation_failed(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status);
    // The frame of `channel` inside the page navigates to `uri`: a download it leads to is the
    // frame's.
    void frame_navigation(MessageChannels::Channel channel, std::string uri);
    // A new document loaded in the frame of `channel`.
    void frame_document_started(MessageChannels::Channel channel);
    // What the download policy needs to know of a download at `uri` of this window, which the
    // runtime is about to start (taken or not: the navigation that led to it then ends as
    // stopped, which is no failure). The runtime names neither the frame nor the initiator of a
    // download: it is the top document's only when the top document's navigation under way
    // goes to it, a frame's when a frame's navigation went to it, and a blob: address names
    // its maker; any other (a link with a download attribute, a data: address) has no starter
    // that can be named.
    DownloadAsk download_ask(const std::string& uri);
    // The downloads this window's web view saves.
    Downloads& downloads() { return m_saving; }
    // One of the runtime's processes for this window failed: says so on standard error and
    // loads the page again when that is the remedy (sooner or later, ReloadBackoff). What the
    // shell must do beyond that is returned.
    ProcessRecovery process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // One of this window's timers ran out.
    void timer(UINT_PTR id);

    // Shows the offline page while the service at `service` cannot be reached, and goes back to
    // the window's own address (the main window's). `probe` asks the service; it outlives the
    // window.
    void return_to_service(Origin service, std::string offline_page, ServiceProbe& probe);

    // An iframe's web-message channel, kept until the frame is destroyed; its number among the
    // window's channels (MessageChannels::kTopDocument is the web view's own).
    MessageChannels::Channel keep_frame(ComPtr<ICoreWebView2Frame> frame);
    void forget_frame(MessageChannels::Channel channel);

    // Which document each channel holds, and the handlers each registered.
    MessageChannels& channels() { return m_channels; }
    // Posts `message` (JSON text) to `document` through `channel`, when that document is still
    // the one the channel holds; false when it is gone (or the channel is).
    bool post_to(MessageChannels::Channel channel, std::string_view document,
                 const std::string& message);
    // Hands the event to each document that registered handlers for it, through its own
    // channel, while it is there.
    void deliver(const std::string& event, const std::string& payload_json);

private:
    void after(UINT_PTR timer, std::chrono::milliseconds wait);
    void ask_service();
    void service_answered(std::optional<int> status);
    void network_changed();

    WindowOptions m_options;
    Log m_log;
    HWND m_window;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    std::map<MessageChannels::Channel, ComPtr<ICoreWebView2Frame>> m_frames;
    MessageChannels::Channel m_next_channel = MessageChannels::kTopDocument + 1;
    bool m_loaded = false;
    std::vector<std::string> m_pending_scripts;
    MessageChannels m_channels;
    // The top document's navigation under way, and the address it goes to.
    UINT64 m_navigation_id = 0;
    std::string m_navigation_uri;
    // Between that navigation's start and its end.
    bool m_navigation_open = false;
    // Addresses that frames of the current page navigated to, the latest last.
    std::vector<std::string> m_frame_navigations;
    // Addresses of the downloads the runtime started in this window, the latest last.
    std::vector<std::string> m_downloads;
    // Declared after the controller: it goes first, cancelling what the closed view left.
    Downloads m_saving;
    ReloadBackoff m_reload_backoff;
    bool m_reload_pending = false;
    // The main window's: the watch, what it shows, and who asks.
    std::optional<ServiceWatch> m_watch;
    std::string m_offline_page;
    ServiceProbe* m_probe = nullptr;
    // A quiet request is on its way.
    bool m_asking = false;
};

} // namespace nimbrel::webview2
