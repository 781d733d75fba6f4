/*
 * Maps the runtime's failure codes to the shell's reaction and to a text for the log, as pure
 * functions that keep no state and call nothing of the runtime.
 */
#include "shell/webview2/web_failures.h"

namespace nimbrel::webview2 {

bool offline_page_answers(COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
    // Tested first, because an HTTP status outweighs the web error: a 503 keeps its own page
    // whatever `status` says.
    if (http_status != 0) {
        return false;
    }
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
        return false;
    // Codes not listed count as an unreachable service, including any that a newer runtime adds.
    default:
        return true;
    }
}

ProcessRecovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        return ProcessRecovery::NewEnvironment;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        return ProcessRecovery::ReloadPage;
    // GPU and frame render processes end up here, so their failure is reported but reloads
    // nothing.
    default:
        return ProcessRecovery::None;
    }
}

// Returns string literals, so the caller frees nothing and never gets null, even for an unknown
// kind.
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
