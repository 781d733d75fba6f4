/*
 * Turns the runtime's failure codes into decisions and into wording. The four functions are
 * switches without state, so they may be called in any order. Each ends in a default branch, which
 * also answers a code that a later runtime adds. WebWindow asks for the decision and, for its
 * messages, for the words that go with the same code.
 */
#include "shell/webview2/web_failures.h"

namespace nimbrel::webview2 {

bool offline_page_answers(COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
    // Checked before the error code, since an HTTP status outweighs it: 503 gives false whatever
    // `status` says.
    if (http_status != 0) {
        return false;
    }
    // The exceptions are listed and the rest falls through to true: with no HTTP status, a timeout
    // or an expired certificate gets the offline page, and so does a code not known here.
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
        return false;
    default:
        return true;
    }
}

// A hanging render process is treated like one that ended. An ended GPU process or frame process
// falls to the default, so the caller only reports it.
ProcessRecovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        return ProcessRecovery::NewEnvironment;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        return ProcessRecovery::ReloadPage;
    default:
        return ProcessRecovery::None;
    }
}

// The result is a string literal: it is not freed and stays valid. A code without a case of its
// own, such as a request for credentials, reads as "gave no reason"; a cancelled navigation would
// too, but WebWindow returns before asking about one.
const char* web_error_text(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        return "its certificate was refused (it does not name the host)";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        return "its certificate was refused (it has expired)";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        return "its certificate was refused (the client certificate has errors)";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        return "its certificate was refused (it was revoked)";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
        return "its certificate was refused (it is invalid or its issuer is not trusted)";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
        return "no network";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        return "the name does not resolve";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        return "the connection was refused";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        return "the server cannot be reached";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
        return "the server did not answer in time";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
        return "the connection broke";
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return "the server's answer was not HTTP";
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
        return "a redirection failed";
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
    default:
        return "the runtime gave no reason";
    }
}

// Worded to follow "window `label`: " in the caller's message.
const char* process_failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        return "the web view's browser process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        return "the page's render process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        return "the page's render process does not respond";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
        return "a frame's render process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
        return "the web view's GPU process ended";
    default:
        return "a process of the web view ended";
    }
}

} // namespace nimbrel::webview2
