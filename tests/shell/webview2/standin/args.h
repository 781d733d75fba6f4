// The stand-in's event arguments and the small objects they carry: each holds the values the
// event reports and records what the program set on it.
#pragma once

#include "standin.h"

#include <optional>

namespace standin {

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgsStub> {
public:
    NavigationStartingArgs(std::string uri, UINT64 id, bool user)
        : Object("NavigationStartingEventArgs", {&IID_ICoreWebView2NavigationStartingEventArgs}),
          m_uri(std::move(uri)), m_id(id), m_user(user) {}
    // By WebView2's convention the caller owns the returned text and frees it with CoTaskMemFree;
    // the same holds for the other LPWSTR getters here.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = m_user;
        return S_OK;
    }
    // A constant: the constructor takes no redirect flag, so a redirected navigation cannot be
    // played with this object.
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
        *redirected = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = m_cancel;
        return S_OK;
    }
    // The last write wins: a handler that puts TRUE and then FALSE leaves the navigation
    // uncancelled.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = m_id;
        return S_OK;
    }
    // Compares with FALSE rather than TRUE because a BOOL is an int: a handler that puts 2 has
    // cancelled too.
    bool cancelled() const { return m_cancel != FALSE; }

private:
    std::string m_uri;
    UINT64 m_id;
    BOOL m_user;
    BOOL m_cancel = FALSE;
};

// Carries the navigation id so that the program can match this event to the NavigationStarting and
// NavigationCompleted events of the same navigation; whoever raises the three must give them the
// same number.
class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgsStub> {
public:
    ContentLoadingArgs(bool error_page, UINT64 id)
        : Object("ContentLoadingEventArgs", {&IID_ICoreWebView2ContentLoadingEventArgs}),
          m_error_page(error_page), m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
        *error_page = m_error_page;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = m_id;
        return S_OK;
    }

private:
    BOOL m_error_page;
    UINT64 m_id;
};

class NavigationCompletedArgs final
    : public Object<ICoreWebView2NavigationCompletedEventArgs2Stub> {
public:
    // Names both interface ids because the members are split between them: HttpStatusCode belongs
    // to the second interface, the other three getters to the first.
    NavigationCompletedArgs(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status, int http)
        : Object("NavigationCompletedEventArgs", {&IID_ICoreWebView2NavigationCompletedEventArgs,
                                                  &IID_ICoreWebView2NavigationCompletedEventArgs2}),
          m_id(id), m_status(status), m_http(http) {}
    // Success is derived, not stored: no web error and an HTTP status under 400. Status UNKNOWN
    // with 200 gives TRUE; UNKNOWN with 404 gives FALSE although get_WebErrorStatus still names no
    // error; any other web error gives FALSE whatever the HTTP status. An HTTP status of 0 counts
    // as success if there is no web error.
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = m_status == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN && m_http < 400;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        *status = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = m_id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* http) override {
        *http = m_http;
        return S_OK;
    }

private:
    UINT64 m_id;
    COREWEBVIEW2_WEB_ERROR_STATUS m_status;
    int m_http;
};

// The message is held as JSON text, so one posted as a string keeps its quotes and escapes here; a
// caller that passes bare text breaks the string getter below.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgsStub> {
public:
    WebMessageArgs(std::string source, std::string message)
        : Object("WebMessageReceivedEventArgs", {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
          m_source(std::move(source)), m_message(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = co_text(m_source);
        return S_OK;
    }
    // Hands out the stored text unparsed: a posted string hi comes back as "hi", quotes included.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message) override {
        *message = co_text(m_message);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
        // As documented: only a message posted as a string reads as one.
        const json parsed = json::parse(m_message, nullptr, false);
        // The parse runs with exceptions off, so malformed text yields a discarded value, which is
        // not a string either, and no exception crosses the COM boundary. "hi" in quotes gives hi
        // and S_OK; {"a":1}, 5 or broken JSON give a null pointer and E_INVALIDARG.
        if (!parsed.is_string()) {
            *message = nullptr;
            return E_INVALIDARG;
        }
        *message = co_text(parsed.get<std::string>());
        return S_OK;
    }

private:
    std::string m_source;
    std::string m_message;
};

// A request has only an address to vary; its method is fixed to GET, so handlers that branch on
// other methods are not exercised through it.
class WebResourceRequest final : public Object<ICoreWebView2WebResourceRequestStub> {
public:
    explicit WebResourceRequest(std::string uri)
        : Object("WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest}),
          m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        *method = co_text("GET");
        return S_OK;
    }

private:
    std::string m_uri;
};

class WebResourceResponse final : public Object<ICoreWebView2WebResourceResponseStub> {
public:
    // The stream arrives as a borrowed COM pointer, so it is retained, not adopted: the response
    // has to keep it alive after the creator releases its own reference.
    WebResourceResponse(IStream* content, int status, std::string reason, std::string headers)
        : Object("WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse}),
          m_content(Ref<IStream>::retain(content)), m_status(status), m_reason(std::move(reason)),
          m_headers(std::move(headers)) {}
    // Under COM's rules the caller releases the interface it receives; the other getters that use
    // give() follow the same rule.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        *content = m_content.give();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        *status = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
        *reason = co_text(m_reason);
        return S_OK;
    }
    // What the engine would read of it.
    json describe() const;

private:
    Ref<IStream> m_content;
    int m_status;
    std::string m_reason;
    std::string m_headers;
};

class WebResourceRequestedArgs final
    : public Object<ICoreWebView2WebResourceRequestedEventArgsStub> {
public:
    // The request is adopted, not retained, since a freshly created object has no other owner to
    // release its first reference.
    WebResourceRequestedArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : Object("WebResourceRequestedEventArgs",
                 {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
          m_request(Ref<WebResourceRequest>::adopt(new WebResourceRequest(std::move(uri)))),
          m_context(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        *request = m_request.give();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        *response = m_response.give();
        return S_OK;
    }
    // A second call replaces the first response, so the last handler to answer decides.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Only the runtime's own responses (CreateWebResourceResponse) are taken.
        m_response = Ref<ICoreWebView2WebResourceResponse>::retain(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = m_context;
        return S_OK;
    }
    // The downcast is unchecked and holds only because responses are created as
    // WebResourceResponse; an object of another class passed to put_Response would break it. The
    // pointer is borrowed: it stays valid no longer than these args hold the response.
    WebResourceResponse* response() const {
        return static_cast<WebResourceResponse*>(m_response.get());
    }

private:
    Ref<WebResourceRequest> m_request;
    Ref<ICoreWebView2WebResourceResponse> m_response;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgsStub> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object("ProcessFailedEventArgs", {&IID_ICoreWebView2ProcessFailedEventArgs}),
          m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgsStub> {
public:
    explicit NewWindowArgs(std::string uri)
        : Object("NewWindowRequestedEventArgs", {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
          m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(m_uri);
        return S_OK;
    }
    // Only records the answer; nothing is opened or suppressed here, that is left to whoever reads
    // handled().
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    // Each new-window request counts as a user's action, so a program that refuses script-opened
    // windows will not refuse on this ground.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = TRUE;
        return S_OK;
    }
    bool handled() const { return m_handled != FALSE; }

private:
    std::string m_uri;
    BOOL m_handled = FALSE;
};

class FrameCreatedArgs final : public Object<ICoreWebView2FrameCreatedEventArgsStub> {
public:
    // The frame is shared with its creator, hence retained: the args must not consume the
    // creator's reference.
    explicit FrameCreatedArgs(ICoreWebView2Frame* frame)
        : Object("FrameCreatedEventArgs", {&IID_ICoreWebView2FrameCreatedEventArgs}),
          m_frame(Ref<ICoreWebView2Frame>::retain(frame)) {}
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override {
        *frame = m_frame.give();
        return S_OK;
    }

private:
    Ref<ICoreWebView2Frame> m_frame;
};

// One object stands for one key event; press and release are told apart by the kind alone, since
// the other key details below are constant.
class AcceleratorKeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgsStub> {
public:
    AcceleratorKeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key)
        : Object("AcceleratorKeyPressedEventArgs",
                 {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs}),
          m_kind(kind), m_key(key) {}
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
        *key = m_key;
        return S_OK;
    }
    // In a key message's lParam the low 16 bits are the repeat count, so 1 means a single press
    // with scan code 0 and no flags, in agreement with get_PhysicalKeyStatus.
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
        *lparam = 1;
        return S_OK;
    }
    // The fields are repeat count 1, scan code 0, then four flags: extended key, menu key down,
    // was down, released. They stay the same for a key-up event, so the released flag does not
    // follow m_kind.
    HRESULT STDMETHODCALLTYPE
    get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
        *status = {1, 0, FALSE, FALSE, FALSE, FALSE};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    // Tells whether the program claimed the key; a key that no handler touched reads as unhandled.
    bool handled() const { return m_handled != FALSE; }

private:
    COREWEBVIEW2_KEY_EVENT_KIND m_kind;
    UINT m_key;
    BOOL m_handled = FALSE;
};

} // namespace standin
