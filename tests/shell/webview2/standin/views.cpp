/*
 * Plays the browser's part for a program under test: the objects behind the WebView2 interfaces
 * log what the program asks and fire its event handlers in a set order, without loading a page. An
 * Environment makes a Controller, which holds one WebView; frames and downloads carry numbers of
 * their own. They find one another through the shared table(), which keeps plain pointers to
 * environments, controllers and frames but counted references to downloads. View navigations and
 * completion answers go through later(), while the other events fire inside the call that causes
 * them. Closing a controller closes its view and that view's frames.
 */
#include "views.h"

#include "args.h"

#include <fstream>

namespace standin {
namespace {

// Gives the four edges as an array, not a width and height: a 100 by 50 area at (10, 20) becomes
// [10, 20, 110, 70].
json rect_json(const RECT& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

bool matches(const std::string& filter, const std::string& uri) {
    // The IDL's filters: a '*' matches any run of characters.
    if (const auto star = filter.find('*'); star != std::string::npos) {
        // The length test keeps the parts before and after the star from sharing characters:
        // "ab*ba" needs at least 4, so "aba" fails although it starts with "ab" and ends with
        // "ba".
        return uri.starts_with(filter.substr(0, star)) && uri.size() >= filter.size() - 1 &&
               uri.ends_with(filter.substr(star + 1));
    }
    // Without a star the filter has to equal the whole URI.
    return uri == filter;
}

// Replaces the whole file each time. Binary mode keeps newlines as they are, and the UTF-8 path is
// widened so that names outside the ANSI code page work.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(std::filesystem::path(wide(path)), std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

// Built on first use and shared by all objects here, so its counters give numbers that do not
// repeat between views.
Table& table() {
    static Table the_table;
    return the_table;
}

// Turns the program's response into JSON for the log, and serve() hands the same JSON on to the
// navigation.
json WebResourceResponse::describe() const {
    std::string body;
    if (m_content) {
        LARGE_INTEGER start{};
        // Reading moves the stream's position, so each call rewinds first; otherwise a stream
        // already read would give an empty body.
        m_content->Seek(start, STREAM_SEEK_SET, nullptr);
        char buffer[4096];
        ULONG got = 0;
        // A short read is no end; only a failure or zero bytes is. A body of 5000 bytes arrives as
        // 4096, then 904, then 0.
        while (SUCCEEDED(m_content->Read(buffer, sizeof buffer, &got)) && got > 0) {
            body.append(buffer, got);
        }
    }
    return {{"status", m_status},
            {"reason", m_reason},
            {"headers", m_headers},
            {"body", body},
            {"has_content", static_cast<bool>(m_content)}};
}

// Each BOOL is compared with zero so that the log gets true or false, whatever nonzero value the
// program stored.
json Settings::describe() const {
    return {{"AreDevToolsEnabled", m_AreDevToolsEnabled != 0},
            {"AreBrowserAcceleratorKeysEnabled", m_AreBrowserAcceleratorKeysEnabled != 0},
            {"AreDefaultContextMenusEnabled", m_AreDefaultContextMenusEnabled != 0},
            {"IsStatusBarEnabled", m_IsStatusBarEnabled != 0},
            {"IsZoomControlEnabled", m_IsZoomControlEnabled != 0},
            {"AreHostObjectsAllowed", m_AreHostObjectsAllowed != 0},
            {"IsWebMessageEnabled", m_IsWebMessageEnabled != 0},
            {"IsScriptEnabled", m_IsScriptEnabled != 0},
            {"AreDefaultScriptDialogsEnabled", m_AreDefaultScriptDialogsEnabled != 0},
            {"IsBuiltInErrorPageEnabled", m_IsBuiltInErrorPageEnabled != 0}};
}

// ---- Frame

Frame::Frame(std::uint64_t id, std::uint64_t view, std::string name)
    : Object("Frame", {&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3,
                       &IID_ICoreWebView2Frame4, &IID_ICoreWebView2Frame5, &IID_ICoreWebView2Frame6,
                       &IID_ICoreWebView2Frame7}),
      m_id(id), m_view(view), m_name(std::move(name)) {
    // Documents of views and frames draw on one counter, so a number in the log names a single
    // document.
    m_document.number = ++table().next_document;
    // A plain pointer, which does not keep the frame alive; the destructor has to take it out
    // again.
    table().frames[m_id] = this;
}

Frame::~Frame() {
    table().frames.erase(m_id);
}

// Runs no script. The text goes to the log with the number of the document it was meant for, and
// the handler later gets S_OK and the JSON text null.
HRESULT Frame::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) {
    if (m_destroyed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record({{"what", "ExecuteScript"},
            {"frame", m_id},
            {"document", m_document.number},
            {"script", utf8(script)}});
    if (done != nullptr) {
        // The program may let go of its handler as soon as this call returns, so the queued task
        // carries its own reference.
        auto keep = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done);
        later([keep] { invoke("ExecuteScript", keep.get(), S_OK, L"null"); });
    }
    return S_OK;
}

HRESULT Frame::PostWebMessageAsJson(LPCWSTR message) {
    if (m_destroyed) {
        // The refusal is logged too, which lets a test see a message that was posted to a frame
        // already gone.
        record({{"what", "PostWebMessageAsJson refused"}, {"frame", m_id}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record({{"what", "PostWebMessageAsJson"},
            {"frame", m_id},
            {"document", m_document.number},
            {"uri", m_document.uri},
            {"json", utf8(message)}});
    return S_OK;
}

// Sends the text as a JSON string, so hi is logged as "hi" with its quotes. The widened temporary
// lives until the inner call returns.
HRESULT Frame::PostWebMessageAsString(LPCWSTR message) {
    return PostWebMessageAsJson(wide(json(utf8(message)).dump()).c_str());
}

// Fires the whole sequence before returning, unlike a view's navigation, which is queued. Without
// start_navigation the step that the program could cancel is left out.
void Frame::navigate(const std::string& uri, bool start_navigation) {
    const UINT64 id = ++table().next_navigation;
    if (start_navigation) {
        auto args = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, id, false));
        m_navigation_starting.fire(
            "Frame.NavigationStarting", static_cast<ICoreWebView2Frame*>(this),
            static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
        if (args->cancelled()) {
            // A cancelled frame navigation ends here: the old document stays and no
            // NavigationCompleted follows, whereas a view's cancelled navigation does report
            // completion.
            record({{"what", "frame navigation cancelled"}, {"frame", m_id}, {"uri", uri}});
            return;
        }
    }
    // The document changes before ContentLoading fires, so a handler that posts a message has it
    // logged against the new document.
    m_document = {++table().next_document, uri};
    record({{"what", "frame document"},
            {"frame", m_id},
            {"document", m_document.number},
            {"uri", uri}});
    auto loading = Ref<ContentLoadingArgs>::adopt(new ContentLoadingArgs(false, id));
    m_content_loading.fire("Frame.ContentLoading", static_cast<ICoreWebView2Frame*>(this),
                           static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading.get()));
    auto completed = Ref<NavigationCompletedArgs>::adopt(
        new NavigationCompletedArgs(id, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200));
    m_navigation_completed.fire(
        "Frame.NavigationCompleted", static_cast<ICoreWebView2Frame*>(this),
        static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed.get()));
}

// An empty source means the message comes from the frame's current document.
void Frame::message(const std::string& source, const std::string& message) {
    auto args = Ref<WebMessageArgs>::adopt(
        new WebMessageArgs(source.empty() ? m_document.uri : source, message));
    m_messages.fire("Frame.WebMessageReceived", static_cast<ICoreWebView2Frame*>(this),
                    static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
}

void Frame::child_created(Frame* child) {
    auto args = Ref<FrameCreatedArgs>::adopt(new FrameCreatedArgs(child));
    m_frame_created.fire("Frame.FrameCreated", static_cast<ICoreWebView2Frame*>(this),
                         static_cast<ICoreWebView2FrameCreatedEventArgs*>(args.get()));
}

// The end of a frame that the program is told about: Destroyed fires first, then close() drops the
// handlers and the held reference. A second call does nothing.
void Frame::destroy() {
    if (m_destroyed) {
        return;
    }
    // Set before the handlers run, so a script or message they send to the frame is already
    // refused, and a nested destroy() returns at once.
    m_destroyed = TRUE;
    // Holds itself while its handlers run: they may drop the program's last reference.
    auto self = Ref<ICoreWebView2Frame>::retain(this);
    record({{"what", "frame destroyed"}, {"frame", m_id}});
    m_destroyed_handlers.fire("Frame.Destroyed", static_cast<ICoreWebView2Frame*>(this),
                              static_cast<IUnknown*>(nullptr));
    close();
}

// Ends the frame without firing Destroyed. Callers must hold a reference, because the Release
// below may drop the last other one while members are still to be cleared.
void Frame::close() {
    m_destroyed = TRUE;
    // The exchange makes sure that the held reference is given back once, however often close()
    // runs.
    if (std::exchange(m_held, false)) {
        Release(); // the caller holds its own reference
    }
    m_destroyed_handlers.clear();
    m_navigation_starting.clear();
    m_content_loading.clear();
    m_navigation_completed.clear();
    m_messages.clear();
    m_frame_created.clear();
}

// Sums the six lists that close() clears, so the count is zero after a close until the program
// adds more.
std::size_t Frame::handler_count() const {
    return m_destroyed_handlers.size() + m_navigation_starting.size() + m_content_loading.size() +
           m_navigation_completed.size() + m_messages.size() + m_frame_created.size();
}

// ---- WebView

WebView::WebView(std::uint64_t id, Environment* environment)
    : Object("WebView", {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                         &IID_ICoreWebView2_4}),
      m_id(id), m_environment(environment),
      m_environment_ref(Ref<ICoreWebView2Environment>::retain(environment)),
      m_settings(Ref<Settings>::adopt(new Settings(id))) {
}

// Checks in order: a closed view, a failure the test asked for, then the form of the URI. Only a
// call that passes all three is logged as Navigate and queued.
HRESULT WebView::Navigate(LPCWSTR uri) {
    if (m_closed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // A null URI becomes empty text, which then fails the check for an absolute URI instead of
    // being converted.
    const std::string target = uri == nullptr ? "" : utf8(uri);
    if (const HRESULT refused = refusal("Navigate"); FAILED(refused)) {
        record({{"what", "Navigate refused"}, {"view", m_id}, {"uri", target}});
        return refused;
    }
    if (target.find("://") == std::string::npos && !target.starts_with("about:") &&
        !target.starts_with("data:")) {
        return E_INVALIDARG; // the IDL: an absolute URI or nothing
    }
    record({{"what", "Navigate"}, {"view", m_id}, {"uri", target}});
    start_navigation(target, false);
    return S_OK;
}

// The markup goes only to the log; the navigation itself runs as one to about:blank.
HRESULT WebView::NavigateToString(LPCWSTR html) {
    if (m_closed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record({{"what", "NavigateToString"}, {"view", m_id}, {"html", utf8(html)}});
    start_navigation("about:blank", false);
    return S_OK;
}

HRESULT WebView::Reload() {
    if (m_closed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record({{"what", "Reload"}, {"view", m_id}, {"uri", m_document.uri}});
    // Takes a new navigation number and goes through the full sequence, so the program's handlers
    // can cancel a reload as well.
    start_navigation(m_document.uri, false);
    return S_OK;
}

// Only logs the call; navigations already queued still run.
HRESULT WebView::Stop() {
    record({{"what", "Stop"}, {"view", m_id}});
    return S_OK;
}

// Stores the target under a new number and leaves the events to a queued step, so the caller
// returns from Navigate before NavigationStarting fires.
void WebView::start_navigation(std::string uri, bool) {
    const UINT64 id = ++table().next_navigation;
    m_navigations[id] = std::move(uri);
    // The task holds a reference because the program may release the view before the step runs.
    auto self = Ref<WebView>::retain(this);
    later([self, id] { self->navigation_step(id); });
}

// Carries one navigation through: starting, the program's answer to the document request, the end
// of old frames, the new document, ContentLoading and completion. The order matters, since
// handlers act on the document that is current when they are called.
void WebView::navigation_step(UINT64 id) {
    const auto found = m_navigations.find(id);
    // close() empties the map, so a step still queued at that time ends here without an event.
    if (found == m_navigations.end() || m_closed) {
        return;
    }
    // A copy, because the map entry is erased below while the URI is still needed.
    const std::string uri = found->second;
    Outcome outcome = outcome_for(uri);
    if (outcome.hold) {
        // The entry stays in the map, so a later call with the same number can take the navigation
        // up again.
        record({{"what", "navigation held"}, {"view", m_id}, {"id", id}, {"uri", uri}});
        return;
    }
    // Erased before any handler runs, so a repeated step with this number finds nothing and cannot
    // fire the events twice.
    m_navigations.erase(found);
    auto starting = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, id, false));
    m_navigation_starting.fire(
        "NavigationStarting", static_cast<ICoreWebView2*>(this),
        static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting.get()));
    if (starting->cancelled()) {
        record({{"what", "navigation cancelled"}, {"view", m_id}, {"id", id}, {"uri", uri}});
        // The program still gets a NavigationCompleted for the cancelled number, while the old
        // document and its frames stay as they are.
        auto completed = Ref<NavigationCompletedArgs>::adopt(
            new NavigationCompletedArgs(id, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0));
        m_navigation_completed.fire(
            "NavigationCompleted", static_cast<ICoreWebView2*>(this),
            static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed.get()));
        return;
    }
    // The document's own request: the program's response, when it gives one, is the page.
    const json served = serve(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    // An answer from the program replaces the scripted outcome, whatever its HTTP status: a
    // response with 404 gives http 404 but is not counted as failed, so it is no error page.
    if (served.is_object()) {
        outcome.status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        outcome.http = served.value("status", 0);
    } else if (uri.find(".invalid/") != std::string::npos) {
        // The .invalid domain is reserved and never resolves, so such a host loads only when the
        // program itself answers the request.
        outcome.status = COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
        outcome.http = 0;
    }
    // UNKNOWN serves as the value for no error throughout this sequence.
    const bool failed = outcome.status != COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    // A new document, the runtime's error page included: the old one's frames go with it.
    std::vector<Ref<Frame>> gone;
    // Gathers the frames first and destroys them afterwards: a frame that loses its last reference
    // erases itself from this map, which would break the loop.
    for (auto& [frame_id, frame] : table().frames) {
        (void)frame_id;
        if (!frame->destroyed() && frame->view() == m_id) {
            gone.push_back(Ref<Frame>::retain(frame));
        }
    }
    for (auto& frame : gone) {
        frame->destroy();
    }
    // Comes after the old frames' Destroyed events, so their handlers still see the previous
    // document as the view's current one.
    m_document = {++table().next_document, uri};
    record({{"what", "document"},
            {"view", m_id},
            {"document", m_document.number},
            {"uri", uri},
            {"error_page", failed},
            {"id", id}});
    auto loading = Ref<ContentLoadingArgs>::adopt(new ContentLoadingArgs(failed, id));
    m_content_loading.fire("ContentLoading", static_cast<ICoreWebView2*>(this),
                           static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading.get()));
    auto completed = Ref<NavigationCompletedArgs>::adopt(
        new NavigationCompletedArgs(id, outcome.status, outcome.http));
    // Logged before the event fires, so whatever the handlers cause appears after this entry.
    record({{"what", "navigation completed"},
            {"view", m_id},
            {"id", id},
            {"uri", uri},
            {"status", static_cast<int>(outcome.status)},
            {"http", outcome.http}});
    m_navigation_completed.fire(
        "NavigationCompleted", static_cast<ICoreWebView2*>(this),
        static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed.get()));
}

// A navigation begun by the page. A plain one is queued like the program's own; one that turns
// into a download fires all its events before this returns.
void WebView::page_navigation(const std::string& uri, const std::optional<std::string>& download) {
    if (!download) {
        start_navigation(uri, true);
        return;
    }
    const UINT64 id = ++table().next_navigation;
    auto starting = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, id, true));
    m_navigation_starting.fire(
        "NavigationStarting", static_cast<ICoreWebView2*>(this),
        static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting.get()));
    if (starting->cancelled()) {
        record({{"what", "navigation cancelled"}, {"view", m_id}, {"id", id}, {"uri", uri}});
        // Unlike in navigation_step, no completion event follows a cancel here.
        return;
    }
    // The response is a download: the document stays, and the navigation ends unsuccessfully.
    this->download(uri, *download, "application/octet-stream");
    // m_document is left alone, so messages and scripts still go to the page that started the
    // download.
    auto completed = Ref<NavigationCompletedArgs>::adopt(
        new NavigationCompletedArgs(id, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0));
    record({{"what", "navigation completed"},
            {"view", m_id},
            {"id", id},
            {"uri", uri},
            {"status", static_cast<int>(COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED)},
            {"http", 0}});
    m_navigation_completed.fire(
        "NavigationCompleted", static_cast<ICoreWebView2*>(this),
        static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed.get()));
}

// Asks the program for a response to one request. The result is null when no filter matches or no
// handler sets a response, and otherwise the response as JSON.
json WebView::serve(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    // One match is enough, so overlapping or repeated filters still raise a single event for a
    // request.
    const bool filtered = std::ranges::any_of(m_filters, [&](const auto& filter) {
        return matches(filter.first, uri) &&
               (filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.second == context);
    });
    if (!filtered) {
        return nullptr;
    }
    auto args = Ref<WebResourceRequestedArgs>::adopt(new WebResourceRequestedArgs(uri, context));
    m_resource_requested.fire("WebResourceRequested", static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
    // Read after the handlers have run, since the response is whatever they left in the arguments.
    json response = args->response() ? args->response()->describe() : json(nullptr);
    record({{"what", "WebResourceRequested"},
            {"view", m_id},
            {"uri", uri},
            {"context", static_cast<int>(context)},
            {"response", response}});
    return response;
}

// Makes a request outside a navigation, such as one for a resource of the page, through the same
// filters and handlers as a document.
json WebView::request(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    return serve(uri, context);
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (uri == nullptr) {
        return E_INVALIDARG;
    }
    record({{"what", "AddWebResourceRequestedFilter"},
            {"view", m_id},
            {"uri", utf8(uri)},
            {"context", static_cast<int>(context)}});
    // Filters add up and a repeated one is stored again; serve() goes through them in this order.
    m_filters.emplace_back(utf8(uri), context);
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    if (m_closed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // The first script of a view is script-1, the next script-2; each view counts its own.
    const std::string id = "script-" + std::to_string(++m_scripts);
    record({{"what", "AddScriptToExecuteOnDocumentCreated"},
            {"view", m_id},
            {"id", id},
            {"script", utf8(script)}});
    if (done != nullptr) {
        auto keep =
            Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(done);
        // The program learns the identifier only through this queued answer, not from the call.
        // The widened text lives until the handler returns.
        later([keep, id] {
            invoke("AddScriptToExecuteOnDocumentCreated", keep.get(), S_OK, wide(id).c_str());
        });
    }
    return S_OK;
}

// Only logs the identifier; no list of scripts is kept to remove it from.
HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    record({{"what", "RemoveScriptToExecuteOnDocumentCreated"}, {"view", m_id}, {"id", utf8(id)}});
    return S_OK;
}

// Works like the frame's version, but the log entry carries the view's number and the view's
// document.
HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) {
    if (m_closed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    record({{"what", "ExecuteScript"},
            {"view", m_id},
            {"document", m_document.number},
            {"script", utf8(script)}});
    if (done != nullptr) {
        auto keep = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done);
        later([keep] { invoke("ExecuteScript", keep.get(), S_OK, L"null"); });
    }
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR message) {
    if (m_closed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Document number and URI are those at the time of the call, so a test can tell which page a
    // message was sent to.
    record({{"what", "PostWebMessageAsJson"},
            {"view", m_id},
            {"document", m_document.number},
            {"uri", m_document.uri},
            {"json", utf8(message)}});
    return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR message) {
    return PostWebMessageAsJson(wide(json(utf8(message)).dump()).c_str());
}

HRESULT WebView::OpenDevToolsWindow() {
    // The setting is read at the time of the call and logged; the program gets S_OK either way.
    const bool enabled = m_settings->m_AreDevToolsEnabled != FALSE;
    record({{"what", "OpenDevToolsWindow"}, {"view", m_id}, {"enabled", enabled}});
    // The runtime opens no developer tools while the setting is off.
    return S_OK;
}

// Lets go of everything the view holds for the program, so that handlers which refer back to the
// view do not keep each other alive.
void WebView::close() {
    m_closed = true;
    // Steps still queued look their number up here, so emptying the map makes them do nothing.
    m_navigations.clear();
    m_navigation_starting.clear();
    m_content_loading.clear();
    m_navigation_completed.clear();
    m_source_changed.clear();
    m_resource_requested.clear();
    m_messages.clear();
    m_new_window.clear();
    m_process_failed.clear();
    m_frame_created.clear();
    m_download_starting.clear();
    // References are gathered first for two reasons: closing a frame may erase it from the table
    // during the loop, and Frame::close() needs its caller to hold one.
    std::vector<Ref<Frame>> frames;
    for (auto& [id, frame] : table().frames) {
        if (frame->view() == m_id) {
            frames.push_back(Ref<Frame>::retain(frame));
        }
    }
    for (auto& frame : frames) {
        // close() rather than destroy(), so the program gets no Destroyed event for these frames.
        frame->close();
    }
}

// As for a frame, an empty source stands for the URI of the view's current document.
void WebView::message(const std::string& source, const std::string& message) {
    auto args = Ref<WebMessageArgs>::adopt(
        new WebMessageArgs(source.empty() ? m_document.uri : source, message));
    m_messages.fire("WebMessageReceived", static_cast<ICoreWebView2*>(this),
                    static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
}

void WebView::frame_created(Frame* frame) {
    auto args = Ref<FrameCreatedArgs>::adopt(new FrameCreatedArgs(frame));
    m_frame_created.fire("FrameCreated", static_cast<ICoreWebView2*>(this),
                         static_cast<ICoreWebView2FrameCreatedEventArgs*>(args.get()));
}

// Only reports the failure to the handlers; the view's document, frames and navigations are left
// as they are.
void WebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = Ref<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
    m_process_failed.fire("ProcessFailed", static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
}

void WebView::new_window(const std::string& uri) {
    auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(uri));
    m_new_window.fire("NewWindowRequested", static_cast<ICoreWebView2*>(this),
                      static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
    // Logged after the event, because only then is it known whether a handler marked the request
    // as handled.
    record({{"what", "new window"}, {"view", m_id}, {"uri", uri}, {"handled", args->handled()}});
}

std::uint64_t WebView::download(const std::string& uri, const std::string& path,
                                const std::string& mime) {
    // The number is used up and returned even when the program cancels, so a cancelled download
    // can be found in the log.
    const std::uint64_t id = ++table().next_download;
    auto operation = Ref<DownloadOperation>::adopt(new DownloadOperation(id, uri, mime));
    auto args = Ref<DownloadStartingArgs>::adopt(new DownloadStartingArgs(operation.get(), path));
    m_download_starting.fire("DownloadStarting", static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
    // Written after the handlers, as they may cancel, mark the download handled or choose another
    // path.
    record({{"what", "download"},
            {"view", m_id},
            {"download", id},
            {"uri", uri},
            {"cancel", args->cancelled()},
            {"handled", args->handled()},
            {"path", args->path()}});
    // A cancelled download never enters the table, so its operation lives only as long as the
    // program keeps a reference.
    if (!args->cancelled()) {
        operation->set_path(args->path());
        // The runtime keeps a download under way until it ends.
        table().downloads[id] = operation;
    }
    return id;
}

// Has to name the same ten lists as close(); a list missing from either would hide handlers that
// are still held.
std::size_t WebView::handler_count() const {
    return m_navigation_starting.size() + m_content_loading.size() + m_navigation_completed.size() +
           m_source_changed.size() + m_resource_requested.size() + m_messages.size() +
           m_new_window.size() + m_process_failed.size() + m_frame_created.size() +
           m_download_starting.size();
}

// ---- Downloads

void DownloadOperation::change(COREWEBVIEW2_DOWNLOAD_STATE state) {
    // Set before the event, so a handler that asks for the state gets the new one.
    m_state = state;
    // Erasing the table entry below may drop the last reference, so this one keeps the object
    // whole until the end of the method.
    auto self = Ref<DownloadOperation>::retain(this);
    record({{"what", "download state"},
            {"download", m_id},
            {"state", static_cast<int>(state)},
            {"reason", static_cast<int>(m_reason)}});
    m_state_changed.fire("StateChanged", static_cast<ICoreWebView2DownloadOperation*>(this),
                         static_cast<IUnknown*>(nullptr));
    // An interruption that can be resumed is no end: the download keeps its handlers and its place
    // in the table, so Resume() can continue it.
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ||
        (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED && !m_can_resume)) {
        // Ended: the runtime lets go of it and of its handlers.
        m_state_changed.clear();
        table().downloads.erase(m_id);
    }
}

// Applies one scripted step: progress writes data, completed writes data and ends the download,
// interrupted stops it. Another state has no effect.
void DownloadOperation::step(const json& command) {
    const std::string state = command.value("state", "");
    const std::string bytes = command.value("bytes", "");
    if (state == "progress" || state == "completed") {
        // With no path set nothing is written, but the size below is still counted.
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(wide(m_path)).parent_path(),
                                                ignored);
            write_bytes(m_path, bytes);
        }
        // The bytes of a step are the whole content so far, not an addition: "abc" followed by
        // "abcdef" leaves 6 received and a file of 6 bytes.
        m_received = static_cast<INT64>(bytes.size());
        // Progress alone fires no StateChanged, since the download stays in the same state.
        if (state == "completed") {
            change(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
        }
    } else if (state == "interrupted") {
        // Reason and resumability are set first, because change() logs the one and decides by the
        // other whether the download has ended.
        m_reason = static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(command.value("reason", 1));
        m_can_resume = command.value("can_resume", false);
        change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    }
}

HRESULT DownloadOperation::Cancel() {
    record({{"what", "download Cancel"}, {"download", m_id}});
    // A finished file is kept: cancelling after completion succeeds but changes nothing.
    if (m_state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
        return S_OK;
    }
    if (!m_path.empty()) {
        ::DeleteFileW(wide(m_path).c_str());
    }
    m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
    // Makes change() treat the interruption as final, which drops the handlers and the table entry
    // after the event.
    m_can_resume = false;
    change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    return S_OK;
}

// Leaves the state alone, so steps that follow are applied as before.
HRESULT DownloadOperation::Pause() {
    record({{"what", "download Pause"}, {"download", m_id}});
    return S_OK;
}

HRESULT DownloadOperation::Resume() {
    record({{"what", "download Resume"}, {"download", m_id}});
    // In other states the call is logged and returns S_OK without an event.
    if (m_state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED && m_can_resume) {
        m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        change(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);
    }
    return S_OK;
}

// ---- Controller

Controller::Controller(std::uint64_t id, HWND parent, Environment* environment)
    : Object("Controller", {&IID_ICoreWebView2Controller}), m_id(id), m_parent(parent),
      m_view(Ref<WebView>::adopt(new WebView(id, environment))) {
    // A plain pointer under the number that the controller shares with its view; the destructor
    // removes it.
    table().controllers[m_id] = this;
}

Controller::~Controller() {
    table().controllers.erase(m_id);
}

// The value is stored and logged before closed_or settles the result, so a call on a closed
// controller shows up in the log too.
HRESULT Controller::put_IsVisible(BOOL visible) {
    m_visible = visible;
    record({{"what", "put_IsVisible"}, {"view", m_id}, {"visible", visible != FALSE}});
    return closed_or(S_OK);
}

// Logs every call, even one that repeats the same bounds.
HRESULT Controller::put_Bounds(RECT bounds) {
    m_bounds = bounds;
    record({{"what", "put_Bounds"}, {"view", m_id}, {"bounds", rect_json(bounds)}});
    return closed_or(S_OK);
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    record({{"what", "MoveFocus"}, {"view", m_id}, {"reason", static_cast<int>(reason)}});
    if (m_closed) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // GotFocus fires inside MoveFocus, so the program's handler runs before its own call returns.
    m_got_focus.fire("GotFocus", static_cast<ICoreWebView2Controller*>(this),
                     static_cast<IUnknown*>(nullptr));
    return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
    record({{"what", "NotifyParentWindowPositionChanged"}, {"view", m_id}});
    return closed_or(S_OK);
}

// Each call is logged, but only the first tears anything down; a later one returns S_OK.
HRESULT Controller::Close() {
    record({{"what", "Close"}, {"view", m_id}});
    if (m_closed) {
        return S_OK;
    }
    // Set before the lists are cleared, because releasing a handler can run code of the program
    // that calls back into the controller.
    m_closed = true;
    m_keys.clear();
    m_got_focus.clear();
    m_lost_focus.clear();
    m_view->close();
    return S_OK;
}

// The same teardown as Close() without the log entry, so the log shows a Close only where the
// program called it.
void Controller::lose() {
    m_closed = true;
    m_keys.clear();
    m_got_focus.clear();
    m_lost_focus.clear();
    m_view->close();
}

// On success the caller gets a reference of its own to release. On a closed controller the
// out-parameter is null.
HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
    if (view == nullptr) {
        return E_POINTER;
    }
    *view = m_closed ? nullptr : static_cast<ICoreWebView2*>(m_view.give());
    return closed_or(S_OK);
}

// Sends a key to the program and returns whether a handler claimed it. The handlers run first, so
// the answer and the log entry reflect their choice.
bool Controller::key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key) {
    auto args = Ref<AcceleratorKeyArgs>::adopt(new AcceleratorKeyArgs(kind, key));
    m_keys.fire("AcceleratorKeyPressed", static_cast<ICoreWebView2Controller*>(this),
                static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args.get()));
    record({{"what", "key"}, {"view", m_id}, {"key", key}, {"handled", args->handled()}});
    return args->handled();
}

// Counts only the controller's own lists; the view keeps a separate count.
std::size_t Controller::handler_count() const {
    return m_keys.size() + m_got_focus.size() + m_lost_focus.size();
}

// ---- Environment

Environment::Environment(std::uint64_t id, std::string data_folder)
    : Object("Environment", {&IID_ICoreWebView2Environment}), m_id(id),
      m_data_folder(std::move(data_folder)) {
    // Holds no reference, so being listed does not keep an environment alive; the destructor takes
    // the pointer out.
    table().environments.push_back(this);
}

Environment::~Environment() {
    std::erase(table().environments, this);
}

// Checks and logs the request now, and makes the controller in a queued task, so the handler is
// not called from within this call.
HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    if (done == nullptr) {
        return E_POINTER;
    }
    if (m_lost) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // A test can make the call fail in two ways: here it returns the error and the handler is
    // never called, while the rule checked in the task reports it through the handler.
    if (const HRESULT refused = refusal("CreateCoreWebView2Controller"); FAILED(refused)) {
        return refused;
    }
    wchar_t title[256] = L"";
    ::GetWindowTextW(parent, title, 256);
    // The view's number is drawn now, so this log entry already names the view that the task makes
    // later.
    const std::uint64_t id = ++table().next_view;
    record({{"what", "CreateCoreWebView2Controller"},
            {"environment", m_id},
            {"view", id},
            {"parent", reinterpret_cast<std::uintptr_t>(parent)},
            {"title", utf8(title)}});
    auto keep = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(done);
    // Keeps the environment alive until the task has run, even if the program releases it in the
    // meantime.
    auto self = Ref<Environment>::retain(this);
    later([keep, self, id, parent] {
        if (const HRESULT refused = refusal("CreateCoreWebView2Controller answer");
            FAILED(refused)) {
            invoke("CreateCoreWebView2Controller", keep.get(), refused,
                   static_cast<ICoreWebView2Controller*>(nullptr));
            return;
        }
        // The task gives up its reference when it ends, so the controller lives on only if the
        // handler took one.
        auto controller = Ref<Controller>::adopt(new Controller(id, parent, self.get()));
        invoke("CreateCoreWebView2Controller", keep.get(), S_OK,
               static_cast<ICoreWebView2Controller*>(controller.get()));
    });
    return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    // Checked before the object is made, as there would be nowhere to hand its reference. A null
    // reason or null headers become empty text.
    if (response == nullptr) {
        return E_POINTER;
    }
    *response = new WebResourceResponse(content, status, reason ? utf8(reason) : "",
                                        headers ? utf8(headers) : "");
    return S_OK;
}

} // namespace standin
