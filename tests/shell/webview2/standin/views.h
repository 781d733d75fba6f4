// The stand-in's environment, controllers, web views, their settings and frames. Each web view
// and frame holds one document at a time, numbered as they come: what is posted to a document
// reaches only the one that is there when it is posted, as the IDL says of PostWebMessageAsJson.
#pragma once

#include "downloads.h"
#include "standin.h"

#include <map>
#include <memory>
#include <optional>

namespace standin {

// Answers a program's WebView2 calls from plain fields, while a test plays the browser's part on
// the same objects. A Controller holds its WebView, which holds its Settings and a reference back
// to the Environment it came from. The program's handlers go into one Handlers list per event, and
// public methods outside the COM interfaces, such as message and navigation_step, are the test's
// side. A navigation asked for waits in m_navigations under an id until it is run, and outcome_for
// tells how it ends. Table is how the test's commands find objects by id, and it keeps the shared
// counters.
class WebView;

// Keeps only the id of its view, not a pointer, so a program that holds on to the settings does
// not keep the view alive, and a late put still has a valid id to record.
class Settings final : public Object<ICoreWebView2Settings3Stub> {
public:
    // The three ids name the base settings interface and the two later ones. get_Settings hands
    // out the base type, so a program reaches the later settings by asking for those ids.
    explicit Settings(std::uint64_t view)
        : Object("Settings", {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                              &IID_ICoreWebView2Settings3}),
          m_view(view) {}
// Writes the getter, the setter and the field for one setting. With IsScriptEnabled it makes
// get_IsScriptEnabled, put_IsScriptEnabled and m_IsScriptEnabled, and a put of FALSE stores 0 and
// then records name "IsScriptEnabled" with value false. A BOOL is an int and is stored as it came:
// after a put of 2 the getter gives 2, while the record says true. Each put is recorded, even one
// that changes nothing.
#define STANDIN_SETTING(Name, initial)                                                             \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                                   \
        *value = m_##Name;                                                                         \
        return S_OK;                                                                               \
    }                                                                                              \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                                    \
        m_##Name = value;                                                                          \
        record({{"what", "setting"}, {"view", m_view}, {"name", #Name}, {"value", value != 0}});   \
        return S_OK;                                                                               \
    }                                                                                              \
    BOOL m_##Name = initial;
    // All ten settings start as TRUE, so one the program never puts still reads as on and leaves
    // no record. The fields the macro makes are public, because it is used in the public part of
    // the class. The macro is undefined after the last one so that it does not reach the files
    // that include this header.
    STANDIN_SETTING(IsScriptEnabled, TRUE)
    STANDIN_SETTING(IsWebMessageEnabled, TRUE)
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
    STANDIN_SETTING(IsStatusBarEnabled, TRUE)
    STANDIN_SETTING(AreDevToolsEnabled, TRUE)
    STANDIN_SETTING(AreDefaultContextMenusEnabled, TRUE)
    STANDIN_SETTING(AreHostObjectsAllowed, TRUE)
    STANDIN_SETTING(IsZoomControlEnabled, TRUE)
    STANDIN_SETTING(IsBuiltInErrorPageEnabled, TRUE)
    STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
#undef STANDIN_SETTING
    json describe() const;

private:
    // The id written in each setting's record, which tells the settings of one view from those of
    // another.
    std::uint64_t m_view;
};

// What a web view or a frame holds: its document, numbered, and its address.
struct Document {
    // Stays 0 until the holder is given a numbered document, so the first about:blank has number
    // 0. Comparing numbers rather than addresses tells two loads of the same address apart.
    std::uint64_t number = 0;
    std::string uri = "about:blank";
};

// A frame knows its view by id alone and holds no reference to it. Its life is governed by
// references: the program's own and the one taken in hold. The destroyed flag is separate from
// that life, so a program can still hold and question a frame whose element is gone.
class Frame final : public Object<ICoreWebView2Frame7Stub> {
public:
    Frame(std::uint64_t id, std::uint64_t view, std::string name);
    ~Frame() override;

    // The program gets its own copy of the name, and by WebView2's rule for returned strings it
    // frees that with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
        *name = co_text(m_name);
        return S_OK;
    }
    // Each event has a list of its own, so a token must go back to the remove method of the event
    // it came from.
    HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                            EventRegistrationToken* token) override {
        return m_destroyed_handlers.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken token) override {
        return m_destroyed_handlers.remove(token);
    }
    // Answers S_OK after the frame is destroyed too: the news is in the flag, not in a failed
    // call.
    HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) override {
        *destroyed = m_destroyed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2FrameNavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_navigation_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return m_navigation_starting.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_ContentLoading(ICoreWebView2FrameContentLoadingEventHandler* handler,
                       EventRegistrationToken* token) override {
        return m_content_loading.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
        return m_content_loading.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2FrameNavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return m_navigation_completed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return m_navigation_completed.remove(token);
    }
    // The handler is neither kept nor called, yet the call succeeds, so a program that registers
    // for this event runs on without ever hearing it. The token is set to 0 so that the caller
    // does not read an unset value.
    HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2FrameDOMContentLoadedEventHandler*,
                                                   EventRegistrationToken* token) override {
        token->value = 0;
        return S_OK;
    }
    // Takes whatever token it is given, since the matching add keeps nothing that could be
    // removed.
    HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_messages.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return m_messages.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
    // The interface has a 32-bit id and the frame keeps 64 bits, so the upper half is cut off:
    // 4294967297 would come out as 1. The two agree only for ids up to 4294967295.
    HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* id) override {
        *id = static_cast<UINT32>(m_id);
        return S_OK;
    }
    // Tells of frames nested in this one. Frames directly in the page are told through the web
    // view's own add_FrameCreated.
    HRESULT STDMETHODCALLTYPE
    add_FrameCreated(ICoreWebView2FrameChildFrameCreatedEventHandler* handler,
                     EventRegistrationToken* token) override {
        return m_frame_created.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override {
        return m_frame_created.remove(token);
    }

    std::uint64_t id() const { return m_id; }
    std::uint64_t view() const { return m_view; }
    const Document& document() const { return m_document; }
    // Turns the BOOL the interface needs into a plain bool for the test's side.
    bool destroyed() const { return m_destroyed != FALSE; }
    // The test's steps.
    void navigate(const std::string& uri, bool start_navigation);
    // The source is passed in and not read from m_document, so a test can send a message that
    // names another address than that of the document now held.
    void message(const std::string& source, const std::string& message);
    void child_created(Frame* child);
    void destroy();
    // The page holds the frame (its element) until it is destroyed.
    void hold() {
        // This reference stands for the page's element. Without it the frame would be gone as soon
        // as the program released its last reference, though the page still shows it.
        AddRef();
        // Notes that one reference is owed back. It can note only one, so hold is to be called
        // once per frame: a second call would add a reference that the flag cannot tell of.
        m_held = true;
    }
    // The web view closed: the frame's handlers go, as all of the view's do.
    void close();
    std::size_t handler_count() const;

private:
    std::uint64_t m_id;
    std::uint64_t m_view;
    std::string m_name;
    Document m_document;
    // A BOOL and not a bool, because IsDestroyed copies it straight to the caller.
    BOOL m_destroyed = FALSE;
    bool m_held = false;
    // One list for each event that is really kept. DOMContentLoaded has none, as its handlers are
    // dropped at the add. A list added here must also be emptied when the view closes and be
    // counted in handler_count.
    Handlers<ICoreWebView2FrameDestroyedEventHandler> m_destroyed_handlers;
    Handlers<ICoreWebView2FrameNavigationStartingEventHandler> m_navigation_starting;
    Handlers<ICoreWebView2FrameContentLoadingEventHandler> m_content_loading;
    Handlers<ICoreWebView2FrameNavigationCompletedEventHandler> m_navigation_completed;
    Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> m_messages;
    Handlers<ICoreWebView2FrameChildFrameCreatedEventHandler> m_frame_created;
};

class Environment;

// The program's calls and the test's steps meet in this object's fields. The program can hold a
// reference of its own and so keep the view past its controller, which is why the view has a
// closed flag apart from the controller's.
class WebView final : public Object<ICoreWebView2_4Stub> {
public:
    WebView(std::uint64_t id, Environment* environment);

    // Hands out the view's own Settings object, not a copy, so a put through one pointer is seen
    // through the others. By the COM rule the caller releases what it gets.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = m_settings.give();
        return S_OK;
    }
    // Gives the address of the document now held, about:blank at first. Addresses still waiting in
    // m_navigations are not looked at.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = co_text(m_document.uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_navigation_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return m_navigation_starting.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
        return m_content_loading.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
        return m_content_loading.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return m_navigation_completed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return m_navigation_completed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return m_source_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override {
        return m_source_changed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return m_resource_requested.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return m_resource_requested.remove(token);
    }
    // In WebView2 a WebResourceRequested handler hears only of requests that match a filter, so a
    // program needs this call as well as the add; either alone brings it nothing.
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_messages.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return m_messages.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return m_new_window.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return m_new_window.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return m_process_failed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return m_process_failed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
    // No history is kept, only the present document, so there is nothing to go back to, however
    // many navigations have run.
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override {
        *can = FALSE;
        return S_OK;
    }
    // FALSE for the same reason as get_CanGoBack.
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override {
        *can = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
        *title = co_text("");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return m_frame_created.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override {
        return m_frame_created.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
        return m_download_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
        return m_download_starting.remove(token);
    }

    std::uint64_t id() const { return m_id; }
    const Document& document() const { return m_document; }
    // A borrowed pointer with no reference added, unlike get_Settings. It is good only while the
    // view lives and must not be released.
    Settings* settings() const { return m_settings.get(); }
    // The controller closed it, or its browser process ended: every handler goes, and calls
    // fail from then on.
    void close();
    bool closed() const { return m_closed; }
    // The test's steps.
    void navigation_step(UINT64 id);
    // A navigation the page starts; with `download`, the response is a download the runtime
    // would save at that path.
    void page_navigation(const std::string& uri, const std::optional<std::string>& download);
    // As with a frame, the source is the test's to choose and need not be the address in
    // m_document.
    void message(const std::string& source, const std::string& message);
    void frame_created(Frame* frame);
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void new_window(const std::string& uri);
    // Starts a download at `uri` (the runtime's suggested path `path`): the id of the operation,
    // kept by the runtime until it ends.
    std::uint64_t download(const std::string& uri, const std::string& path,
                           const std::string& mime);
    // A request of the document for `uri`: the response the program gave (null when none).
    json request(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    std::size_t handler_count() const;

private:
    void start_navigation(std::string uri, bool user);
    json serve(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);

    std::uint64_t m_id;
    Environment* m_environment; // it outlives its views: they hold it
    // This reference is what makes the raw pointer above good for the life of the view. The two
    // must name the same environment: the raw one reaches the class's own methods, the other keeps
    // the object alive.
    Ref<ICoreWebView2Environment> m_environment_ref;
    Ref<Settings> m_settings;
    Document m_document;
    bool m_closed = false;
    std::uint64_t m_scripts = 0;
    // An address pattern goes with the kind of resource it is for, since a request has to match
    // both parts of the same pair. A vector keeps repeated filters as separate entries.
    std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> m_filters;
    // Navigations asked for and not yet run, by id.
    std::map<UINT64, std::string> m_navigations;
    // One list per event. As close is to leave no handler behind, a list added here must be
    // emptied there and counted in handler_count too.
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting;
    Handlers<ICoreWebView2ContentLoadingEventHandler> m_content_loading;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> m_navigation_completed;
    Handlers<ICoreWebView2SourceChangedEventHandler> m_source_changed;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> m_resource_requested;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_messages;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_window;
    Handlers<ICoreWebView2ProcessFailedEventHandler> m_process_failed;
    Handlers<ICoreWebView2FrameCreatedEventHandler> m_frame_created;
    Handlers<ICoreWebView2DownloadStartingEventHandler> m_download_starting;
};

// Stands between a parent window and one web view. It keeps what the program sets about the view's
// place and visibility, and the handlers for keys and focus; those for page events are in the
// WebView.
class Controller final : public Object<ICoreWebView2ControllerStub> {
public:
    Controller(std::uint64_t id, HWND parent, Environment* environment);
    ~Controller() override;

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        *visible = m_visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = m_bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    // No zoom is kept, so the answer is 1.0 (100%) at any time.
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
        *zoom = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE
    add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                              EventRegistrationToken* token) override {
        // The add runs first and its result is then passed through closed_or, so a program that
        // registers after the close is told of a failure.
        return closed_or(m_keys.add(handler, token));
    }
    // Does not go through closed_or, unlike the add: a program that removes its handlers after the
    // close gets the list's own answer and not the closed error.
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
        return m_keys.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                           EventRegistrationToken* token) override {
        return closed_or(m_got_focus.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override {
        return m_got_focus.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                            EventRegistrationToken* token) override {
        return closed_or(m_lost_focus.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override {
        return m_lost_focus.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        *parent = m_parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;

    std::uint64_t id() const { return m_id; }
    // Borrowed, with no reference added: it is good only as long as the controller keeps its own.
    WebView* view() const { return m_view.get(); }
    HWND parent() const { return m_parent; }
    bool closed() const { return m_closed; }
    // The test presses a key while the web view has the keyboard: whether the program handled
    // it.
    bool key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key);
    // The browser process ended: the controller is gone with it (Close still answers).
    void lose();
    std::size_t handler_count() const;

private:
    // Passes the result through while the controller is open and puts the closed error in its
    // place afterwards. ERROR_INVALID_STATE is 5023 (0x139F), so the caller then sees 0x8007139F,
    // which FAILED() takes as a failure.
    HRESULT closed_or(HRESULT result) const {
        return m_closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : result;
    }

    std::uint64_t m_id;
    HWND m_parent;
    // The controller's own reference to its view. The program may hold others, so dropping this
    // one does not by itself end the view.
    Ref<WebView> m_view;
    BOOL m_visible = TRUE;
    // The braces set all four sides to 0. Without them get_Bounds would copy unset values to a
    // program that asks before its first put_Bounds.
    RECT m_bounds{};
    bool m_closed = false;
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> m_keys;
    Handlers<ICoreWebView2FocusChangedEventHandler> m_got_focus;
    Handlers<ICoreWebView2FocusChangedEventHandler> m_lost_focus;
};

// Where a program starts: it makes controllers and the responses given to resource requests. Each
// view holds a reference to it, so it lives on after the program releases its own for as long as a
// view is left.
class Environment final : public Object<ICoreWebView2EnvironmentStub> {
public:
    Environment(std::uint64_t id, std::string data_folder);
    ~Environment() override;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override;
    // A fixed word and not a dotted number such as the real runtime gives, so a program that takes
    // the version apart must cope with text that has no digits.
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        *version = co_text("stand-in");
        return S_OK;
    }
    // The handler is dropped and the token set to 0, as for a frame's DOMContentLoaded: the call
    // succeeds and the event never comes.
    HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                   EventRegistrationToken* token) override {
        token->value = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
        return S_OK;
    }

    std::uint64_t id() const { return m_id; }
    // Its browser process ended: no more controllers.
    void lose() { m_lost = true; }
    bool lost() const { return m_lost; }

private:
    std::uint64_t m_id;
    std::string m_data_folder;
    // Goes from false to true in lose, and the class offers no call to turn it back: a program
    // that wants to go on needs a new environment.
    bool m_lost = false;
};

// The runtime's table of what exists, for the test's commands (weak: the objects' own
// references decide their lives).
struct Table {
    // Plain pointers that keep nothing alive, here and for the frames and environments. An entry
    // must be taken out before its object is deleted, or a later command would follow a dangling
    // pointer.
    std::map<std::uint64_t, Controller*> controllers;
    std::map<std::uint64_t, Frame*> frames;
    // These are real references, unlike the pointers around them: a download stays alive while its
    // entry is here, even if the program has let go of it. Erasing the entry gives that reference
    // up.
    std::map<std::uint64_t, Ref<DownloadOperation>> downloads;
    // A list and not a map, so finding an environment by its id means going through the entries
    // and comparing id().
    std::vector<Environment*> environments;
    // The counters belong to the whole table and not to one view, so a number drawn from one of
    // them is not given twice, even to different views. Each kind counts apart: view 1 and
    // download 1 can both exist. Setting a counter back while older objects live would let two
    // share an id.
    std::uint64_t next_view = 0;
    std::uint64_t next_environment = 0;
    std::uint64_t next_navigation = 0;
    std::uint64_t next_document = 0;
    std::uint64_t next_download = 0;
};
// Gives a reference, so what a caller adds or counts up changes the table itself and not a copy.
Table& table();

// What a navigation to `uri` ends with, by the test's rules: a web error status (UNKNOWN for
// success) and an HTTP status; nullopt while the test holds it.
struct Outcome {
    // The defaults describe a plain success: no web error, HTTP 200 and not held. A rule therefore
    // needs to set only what differs, such as http = 404 for a missing page.
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    int http = 200;
    // While this is true the navigation has no end yet, and the status and http fields are not to
    // be taken as its result. A held navigation is told by this flag, as outcome_for returns a
    // plain Outcome and never an empty one.
    bool hold = false;
};
Outcome outcome_for(const std::string& uri);

} // namespace standin
