// What the shell does about the runtime's failures, by the runtime's own codes.
#include "shell/webview2/web_failures.h"

#include <gtest/gtest.h>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::webview2 {
namespace {

// The two arguments decide together. UNKNOWN with HTTP status 0 expects the offline page, while
// the same UNKNOWN with 500 or 404 does not, so a change that looks at the runtime's code alone
// breaks these rows. With status 0 the code decides: a cancelled navigation and the two requests
// for credentials are the rows that expect no offline page.
TEST(WebFailures, the_offline_page_answers_failures_that_reached_no_answer) {
    struct Row {
        COREWEBVIEW2_WEB_ERROR_STATUS status;
        // 0 stands for no HTTP answer at all; any other number here means a server or proxy did
        // answer.
        int http_status;
        bool offline_page;
    };
    const std::vector<Row> rows = {
        {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, 0, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, 0, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, 0, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, 0, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, 0, true},
        {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0, true},
        // Stopped on purpose: by this program (a refused file address), or by a newer navigation.
        {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, false},
        // The server asks for credentials: it is there.
        {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 401, false},
        {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 0, false},
        {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED, 0, false},
        // Any HTTP answer is the service's (or its proxy's) to show.
        {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 500, false},
        {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, false},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 200, false},
    };
    // Expectations rather than assertions, so one wrong row does not hide the rows after it. The
    // printed pair of numbers tells which row failed, since several rows share a code and differ
    // in HTTP status alone.
    for (const auto& row : rows) {
        EXPECT_EQ(offline_page_answers(row.status, row.http_status), row.offline_page)
            << static_cast<int>(row.status) << " " << row.http_status;
    }
}

// Recovery goes by which process was lost. The browser process expects a new environment, a page's
// render process a reload whether it exited or merely hangs, and a frame's render process nothing,
// though its kind is named much like the page's.
TEST(WebFailures, a_failed_page_process_reloads_and_a_failed_browser_brings_a_new_environment) {
    struct Row {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        ProcessRecovery recovery;
    };
    const std::vector<Row> rows = {
        {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, ProcessRecovery::NewEnvironment},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, ProcessRecovery::ReloadPage},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, ProcessRecovery::ReloadPage},
        // The page mends its own frames; the runtime starts the others again by itself.
        {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, ProcessRecovery::None},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, ProcessRecovery::None},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, ProcessRecovery::None},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED, ProcessRecovery::None},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, ProcessRecovery::None},
    };
    // The kind is printed as its number, to be looked up in the runtime's enumeration when a row
    // fails.
    for (const auto& row : rows) {
        EXPECT_EQ(recovery_for(row.kind), row.recovery) << static_cast<int>(row.kind);
    }
}

// Certificate failures are held to a common beginning, the other failures to their whole text, so
// rewording one of those means changing its row here too.
TEST(WebFailures, the_log_tells_a_refused_certificate_from_no_network) {
    const std::string_view refused = "its certificate was refused";
    for (auto status : {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT,
                        COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED,
                        COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS,
                        COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED,
                        COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID}) {
        // Only the beginning is compared, which leaves each certificate code free to add its own
        // detail after it.
        EXPECT_TRUE(std::string_view(web_error_text(status)).starts_with(refused))
            << static_cast<int>(status);
    }
    const std::vector<std::pair<COREWEBVIEW2_WEB_ERROR_STATUS, std::string_view>> others = {
        {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, "no network"},
        {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, "the name does not resolve"},
        {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, "the connection was refused"},
        {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, "the server did not answer in time"},
        {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "the runtime gave no reason"},
    };
    // The expected text is a string_view, so the comparison is by characters and not by the
    // address of a literal.
    for (const auto& [status, text] : others) {
        EXPECT_EQ(web_error_text(status), text) << static_cast<int>(status);
    }
}

} // namespace
} // namespace nimbrel::webview2
