// What the shell does when the runtime reports a failure: a navigation that found no service, or
// one of its processes gone. Decided from the runtime's own codes, apart from the glue that
// receives them, so that the decisions run under Wine too.
#pragma once

#include "shell/webview2/webview2_api.h"

namespace nimbrel::webview2 {

// Whether a failed navigation of the service page gets the built-in offline page in place of
// the runtime's error page: every failure that reached no answer (no network, a name that does
// not resolve, a refused or broken connection, a TLS failure). Not a navigation this program or
// a newer one stopped, not a request for credentials, and never one that got an HTTP status
// (`http_status` not 0): the service answered, and its answer is shown.
bool offline_page_answers(COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status);

enum class ProcessRecovery {
    // The runtime recovers by itself, or the failure touches only frames the page can mend.
    None,
    // The page's render process ended or hangs: the window loads its page again.
    ReloadPage,
    // The browser process ended: every web view is closed with it, and comes back only in a
    // new environment.
    NewEnvironment,
};

ProcessRecovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// A failed navigation's reason as the log names it: a certificate refused reads apart from no
// network ("its certificate was refused (expired)", "no network", "the name does not resolve").
const char* web_error_text(COREWEBVIEW2_WEB_ERROR_STATUS status);

// The failure as standard error names it ("the page's render process ended").
const char* process_failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

} // namespace nimbrel::webview2
