// A stand-in download: the operation the runtime reports, and the starting event's arguments.
// The download's bytes come from the test; the operation writes them where the program said.
#pragma once

#include "standin.h"

namespace standin {

// Apart from the handler calls, each method defined here just reports or sets a field, so the
// program reads whatever state the last step or call left. Handlers for state changes are kept in
// m_state_changed, while the other event is accepted and dropped.
class DownloadOperation final : public Object<ICoreWebView2DownloadOperationStub> {
public:
    DownloadOperation(std::uint64_t id, std::string uri, std::string mime)
        : Object("DownloadOperation", {&IID_ICoreWebView2DownloadOperation}), m_id(id),
          m_uri(std::move(uri)), m_mime(std::move(mime)) {}

    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return m_state_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        return m_state_changed.remove(token);
    }
    // The handler is not kept and the token is 0, so growing byte counts raise no event here. A
    // program that wants the count has to ask get_BytesReceived; the matching remove accepts any
    // token because there is nothing to take out.
    HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(
        ICoreWebView2BytesReceivedChangedEventHandler*, EventRegistrationToken* token) override {
        token->value = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* mime) override {
        *mime = co_text(m_mime);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* disposition) override {
        *disposition = co_text("");
        return S_OK;
    }
    // -1 is how WebView2 reports a size it does not know, so no percentage can be worked out from
    // this operation.
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) override {
        *total = -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* received) override {
        *received = m_received;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        *path = co_text(m_path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
        *state = m_state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
        *reason = m_reason;
        return S_OK;
    }
    // Both conditions are needed: with m_can_resume still true from an earlier interruption, a
    // download that is in progress again answers FALSE.
    HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* can) override {
        *can = m_state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED && m_can_resume;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Resume() override;

    std::uint64_t id() const { return m_id; }
    // The constructor takes no path, so get_ResultFilePath gives empty text until this has been
    // called.
    void set_path(std::string path) { m_path = std::move(path); }
    const std::string& path() const { return m_path; }
    // The test's step: "completed" (with the bytes), "interrupted" (with the reason and whether
    // it can resume), or "progress" (bytes written so far).
    void step(const json& command);

private:
    void change(COREWEBVIEW2_DOWNLOAD_STATE state);

    std::uint64_t m_id;
    std::string m_uri;
    std::string m_mime;
    std::string m_path;
    INT64 m_received = 0;
    // A new operation reads as in progress, with no reason and nothing received, before the test
    // takes any step.
    COREWEBVIEW2_DOWNLOAD_STATE m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    bool m_can_resume = false;
    Handlers<ICoreWebView2StateChangedEventHandler> m_state_changed;
};

// Carries the question to the program and its answer back: the program changes the fields through
// the put_ methods, and the side that raised the event then reads cancelled(), handled() and
// path().
class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgsStub> {
public:
    // The arguments hold their own reference to the operation, so it stays alive for as long as
    // they do.
    DownloadStartingArgs(DownloadOperation* download, std::string path)
        : Object("DownloadStartingEventArgs", {&IID_ICoreWebView2DownloadStartingEventArgs}),
          m_download(Ref<DownloadOperation>::retain(download)), m_path(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE
    get_DownloadOperation(ICoreWebView2DownloadOperation** download) override {
        *download = m_download.give();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        *path = co_text(m_path);
        return S_OK;
    }
    // A null path is refused before the conversion and leaves the earlier path in place. An
    // accepted one changes these arguments and not the operation, which has a path of its own; it
    // gets there by path() and set_path().
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        if (path == nullptr) {
            return E_INVALIDARG;
        }
        m_path = utf8(path);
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
    // The BOOL is stored as given, so the test is against FALSE: put_Cancel(2) reads back as 2 and
    // still counts as cancelled.
    bool cancelled() const { return m_cancel != FALSE; }
    bool handled() const { return m_handled != FALSE; }
    const std::string& path() const { return m_path; }

private:
    Ref<DownloadOperation> m_download;
    std::string m_path;
    // A program that leaves both answers alone has neither cancelled the download nor marked it as
    // handled.
    BOOL m_cancel = FALSE;
    BOOL m_handled = FALSE;
};

} // namespace standin
