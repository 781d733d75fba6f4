/*
 * Runs one window's web view from attach to detach or destruction, and recovers when its page
 * fails. Navigation and document events keep the current addresses and message channels up to
 * date; downloads and posted messages are judged against them. A failed render process leads to a
 * delayed reload. A navigation that reaches no service leads to the offline page, then to quiet
 * requests, started by a timer or a network change, until the watch accepts an answer and the
 * window goes back to its own address. Scripts queue until a page has loaded.
 */
#include "platform/win/wide_text.h"
#include "shell/caller_origin.h"
#include "shell/posted_call.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/web_window.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace nimbrel::webview2 {

WebWindow::WebWindow(WindowOptions options, HWND window, Log log)
    : m_options(std::move(options)), m_log(std::move(log)), m_window(window) {
}

namespace {

// Addresses of each kind a window remembers at most.
constexpr std::size_t kRememberedMax = 16;

// At the limit the oldest address makes room: the 17th pushes out the first. Repeated addresses
// are kept as separate entries.
void remember(std::vector<std::string>& addresses, std::string uri) {
    if (addresses.size() == kRememberedMax) {
        addresses.erase(addresses.begin());
    }
    addresses.push_back(std::move(uri));
}

} // namespace

WebWindow::~WebWindow() {
    if (m_controller) {
        m_controller->Close();
    }
}

// Puts the window back to where it was before attach(). The queued scripts, the backoff and the
// service watch stay, so scripts still waiting run in the page of the next web view.
void WebWindow::detach() {
    ::KillTimer(m_window, kReloadTimer);
    // Left true, it would make process_failed() wait for a reload whose timer was just killed.
    m_reload_pending = false;
    if (m_controller) {
        m_controller->Close();
    }
    // Gone with the browser process that wrote them.
    m_saving.clear();
    m_controller.reset();
    m_view.reset();
    m_frames.clear();
    m_channels.clear();
    m_frame_navigations.clear();
    m_loaded = false;
}

void WebWindow::document_started(bool error_page) {
    m_channels.content_loading(MessageChannels::kTopDocument);
    // These belonged to the frames of the old page; kept, they could make a download of the new
    // page look like a frame's.
    m_frame_navigations.clear();
    if (m_watch && !error_page && m_watch->page_committed(origin_of_uri(source()))) {
        ::KillTimer(m_window, kAskTimer); // the service answered the window itself
    }
}

void WebWindow::navigation_starting(UINT64 id, std::string uri) {
    // A newer navigation overwrites the id, by which navigation_failed() tells a late failure of
    // the older one.
    m_navigation_id = id;
    m_navigation_uri = std::move(uri);
    m_channels.navigation_starting(MessageChannels::kTopDocument);
    m_navigation_open = true;
}

bool WebWindow::navigation_failed(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                  int http_status) {
    // Only the latest navigation's address is kept; for an older one the view's current address
    // stands in.
    const std::string uri = id == m_navigation_id ? m_navigation_uri : source();
    // If navigation 7 fails after 8 has started, 8 stays open.
    if (id == m_navigation_id) {
        m_navigation_open = false;
    }
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED ||
        std::ranges::find(m_downloads, uri) != m_downloads.end()) {
        return false; // stopped on purpose: a refused navigation, a download, a newer one
    }
    std::fprintf(stderr, "window `%s`: could not load %s (web error %d, HTTP status %d)\n",
                 label().c_str(), uri.c_str(), static_cast<int>(status), http_status);
    m_log.write("window", label(), ": could not load ", loggable_url(uri), ": ",
                web_error_text(status), " (web error ", static_cast<int>(status), ", HTTP status ",
                http_status, ")");
    // Only return_to_service() sets the watch, so a window without it keeps the runtime's error
    // page.
    if (!m_watch || !m_view || !offline_page_answers(status, http_status)) {
        return false;
    }
    if (!m_watch->navigation_failed(origin_of_uri(uri))) {
        return false;
    }
    if (const HRESULT navigated = m_view->Navigate(widen(m_offline_page).c_str());
        FAILED(navigated)) {
        std::fprintf(stderr, "window `%s`: the offline page cannot be shown: %s\n", label().c_str(),
                     hresult_text(navigated).c_str());
    }
    // Asked again either way: the service's return brings its page back.
    after(kAskTimer, m_watch->take_wait());
    return true;
}

void WebWindow::frame_navigation(MessageChannels::Channel channel, std::string uri) {
    m_channels.navigation_starting(channel);
    remember(m_frame_navigations, std::move(uri));
}

void WebWindow::frame_document_started(MessageChannels::Channel channel) {
    m_channels.content_loading(channel);
}

// The frames' addresses are searched first, so one that both a frame and the top document went to
// counts as the frame's. An address only the top document goes to counts as the page's while that
// navigation is open; once page_loaded() has closed it, the same address gives Unknown.
DownloadAsk WebWindow::download_ask(const std::string& uri) {
    // Recorded before anything is decided, so that navigation_failed() recognises the navigation
    // that ends because of this download.
    remember(m_downloads, uri);
    DownloadStart start = DownloadStart::Unknown;
    if (std::ranges::find(m_frame_navigations, uri) != m_frame_navigations.end()) {
        start = DownloadStart::Frame;
    } else if ((m_navigation_open && uri == m_navigation_uri) || uri.starts_with("blob:")) {
        // A blob: address is its maker's: the top page, or a frame of its origin, which can
        // script the top page anyway.
        start = DownloadStart::Page;
    }
    return {.window = label(),
            .page = origin_of_uri(source()),
            .start = start,
            .initiator = uri.starts_with("blob:") ? origin_of_uri(uri) : std::nullopt};
}

ProcessRecovery WebWindow::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const ProcessRecovery recovery = recovery_for(kind);
    if (recovery != ProcessRecovery::ReloadPage) {
        std::fprintf(stderr, "window `%s`: %s\n", label().c_str(), process_failure_text(kind));
        m_log.write("window", label(), ": ", process_failure_text(kind));
        return recovery;
    }
    // Returning here also keeps repeated reports from drawing further waits from the backoff.
    if (m_reload_pending) {
        return recovery; // an unresponsive page is reported every few seconds until reloaded
    }
    const auto wait = m_reload_backoff.next(ReloadBackoff::Clock::now());
    std::fprintf(stderr, "window `%s`: %s; the page is loaded again in %lld ms\n", label().c_str(),
                 process_failure_text(kind), static_cast<long long>(wait.count()));
    m_log.write("window", label(), ": ", process_failure_text(kind),
                "; the page is loaded again in ", static_cast<long long>(wait.count()), " ms");
    m_reload_pending = true;
    after(kReloadTimer, wait);
    return recovery;
}

void WebWindow::timer(UINT_PTR id) {
    if (id == kReloadTimer) {
        // Cleared before the reload, so that a failure of the reloaded page can schedule another
        // one.
        m_reload_pending = false;
        if (m_view) {
            // The reload goes where the window last went: the runtime keeps that address.
            m_loaded = false;
            m_view->Reload();
        }
    } else if (id == kAskTimer) {
        ask_service();
    }
}

// Reached from the timer and from network changes, so both may ask at nearly the same time;
// `m_asking` lets one request through until service_answered() clears it.
void WebWindow::ask_service() {
    if (!m_watch || !m_watch->watching() || m_probe == nullptr || m_asking) {
        return;
    }
    ::KillTimer(m_window, kAskTimer);
    m_asking = true;
    // The answer may come after the window is gone; a weak pointer neither keeps the window alive
    // nor lets the callback touch a destroyed one.
    std::weak_ptr<WebWindow> weak = weak_from_this();
    m_probe->ask(m_options.url, [weak](std::optional<int> status) {
        if (auto alive = weak.lock()) {
            alive->service_answered(status);
        }
    });
}

void WebWindow::network_changed() {
    // Heard of only while the service is away: the service root is asked at once.
    ask_service();
}

void WebWindow::service_answered(std::optional<int> status) {
    // Cleared before the early return: an answer that comes after the watch has ended must not
    // block later requests.
    m_asking = false;
    if (!m_watch || !m_watch->watching()) {
        return;
    }
    if (m_watch->answered(status) && m_view) {
        if (const HRESULT navigated = m_view->Navigate(widen(m_options.url).c_str());
            FAILED(navigated)) {
            std::fprintf(stderr, "window `%s`: cannot load %s again: %s\n", label().c_str(),
                         m_options.url.c_str(), hresult_text(navigated).c_str());
        }
    } else {
        // Also reached when the web view is detached: there is nothing to navigate, so the service
        // is asked again later.
        after(kAskTimer, m_watch->take_wait());
    }
}

// The window must already be owned by a shared_ptr: otherwise weak_from_this() is empty and
// network changes are silently ignored. The probe takes its network callback only once, so it
// serves one such call.
void WebWindow::return_to_service(Origin service, std::string offline_page, ServiceProbe& probe) {
    m_watch.emplace(std::move(service));
    m_offline_page = std::move(offline_page);
    m_probe = &probe;
    std::weak_ptr<WebWindow> weak = weak_from_this();
    probe.on_network_change([weak] {
        if (auto alive = weak.lock()) {
            alive->network_changed();
        }
    });
}

// A negative wait is raised to 0 before the cast, which would otherwise turn -5 into a wait of
// weeks.
void WebWindow::after(UINT_PTR timer, std::chrono::milliseconds wait) {
    // A timer of the same id is replaced; the system's least wait stands for none.
    ::SetTimer(m_window, timer, static_cast<UINT>(std::max<long long>(wait.count(), 0)), nullptr);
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

void WebWindow::take_focus() {
    if (m_controller && ::IsWindowVisible(m_window)) {
        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

// Empty when there is no web view or it gives no address; callers pass that on to origin_of_uri().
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
    // Set before the loop, or eval() would put each script back in the queue.
    m_loaded = true;
    m_navigation_open = false;
    // The queue is emptied before the scripts run, so one that eval() queues again for lack of a
    // view goes into the fresh list, not the one being walked.
    for (auto& script : std::exchange(m_pending_scripts, {})) {
        eval(std::move(script));
    }
}

MessageChannels::Channel WebWindow::keep_frame(ComPtr<ICoreWebView2Frame> frame) {
    // Numbers are not reused, even after detach(), so a late message for an old frame cannot reach
    // a new one.
    const auto channel = m_next_channel++;
    m_frames.emplace(channel, std::move(frame));
    return channel;
}

void WebWindow::forget_frame(MessageChannels::Channel channel) {
    m_frames.erase(channel);
    m_channels.channel_gone(channel);
}

bool WebWindow::post_to(MessageChannels::Channel channel, std::string_view document,
                        const std::string& message) {
    // A document that no channel holds gives an empty optional, which differs from any channel and
    // ends here too.
    if (m_channels.channel_of(document) != channel) {
        return false; // the document is gone: whatever holds its channel now is another's
    }
    if (channel == MessageChannels::kTopDocument) {
        return m_view && SUCCEEDED(m_view->PostWebMessageAsJson(widen(message).c_str()));
    }
    const auto frame = m_frames.find(channel);
    if (frame == m_frames.end()) {
        return false;
    }
    // Posting to a frame needs the ICoreWebView2Frame2 interface; where the runtime lacks it, the
    // query comes back empty and the result is false.
    const auto messages = frame->second.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    return messages && SUCCEEDED(messages->PostWebMessageAsJson(widen(message).c_str()));
}

void WebWindow::deliver(const std::string& event, const std::string& payload_json) {
    const auto* listening = m_channels.listeners().of(event);
    // Parsed without exceptions: malformed text gives a discarded value, and the event is dropped.
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (listening == nullptr || payload.is_discarded()) {
        return;
    }
    // Copied: posting never changes the listeners, but the map is the channels' to keep.
    const auto documents = *listening;
    for (const auto& [document, handlers] : documents) {
        // A document without a channel is skipped, and a failed post is ignored, so the remaining
        // documents still get the event.
        if (const auto channel = m_channels.channel_of(document)) {
            post_to(*channel, document, posted_event(document, event, payload, handlers));
        }
    }
}

} // namespace nimbrel::webview2
