// The runtime's loading and the wait for its environment, in this process with the stand-in
// beside the test, and the handlers' guard against exceptions.
#include "shell/webview2/callback.h"
#include "shell/webview2/runtime.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace nimbrel::webview2 {
namespace {

namespace fs = std::filesystem;

TEST(RuntimeStandIn, a_runtime_that_never_answers_ends_the_wait_with_the_start_up_failure) {
    // The script keeps the environment from ever answering, so only the time limit given to
    // start_runtime can end the wait.
    test::ScopedEnvironment script(
        L"NIMBREL_STANDIN_SCRIPT",
        L"[{\"do\": \"environment-answers\", \"answers\": [\"never\"]}]");
    // S_OK rather than S_FALSE also shows that COM was not yet initialised on this thread.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    auto runtime = Runtime::load(test::programs_folder());
    ASSERT_TRUE(runtime) << runtime.error();
    test::TempFolder data;
    const auto environment = start_runtime(*runtime, data.path(), std::chrono::milliseconds(200));
    ASSERT_FALSE(environment);
    EXPECT_NE(environment.error().find("the WebView2 runtime did not answer within"),
              std::string::npos)
        << environment.error();
    ::CoUninitialize();
}

TEST(RuntimeStandIn, a_missing_loader_in_a_folder_named_outside_ascii_is_named_in_utf8) {
    // The new folder holds no loader, so load has to fail and name the path.
    test::TempFolder parent;
    const fs::path folder = parent.path() / L"Th\u01b0 m\u1ee5c \u65e5\u672c";
    fs::create_directories(folder);
    // Starts as an error with no text, so a load that threw would leave nothing for the search
    // below to find.
    std::expected<Runtime, std::string> runtime = std::unexpected(std::string());
    EXPECT_NO_THROW(runtime = Runtime::load(folder));
    ASSERT_FALSE(runtime);
    // The literal is split after \xa5 because a hex escape takes in all hex digits that follow,
    // and the letter c is one.
    EXPECT_NE(runtime.error().find("Th\xc6\xb0 m\xe1\xbb\xa5"
                                   "c \xe6\x97\xa5\xe6\x9c\xac"),
              std::string::npos)
        << runtime.error();
}

TEST(RuntimeStandIn, a_handler_that_throws_answers_the_runtime_with_a_failure) {
    auto* handler = Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                             ICoreWebView2NavigationStartingEventArgs*>::
        make(IID_ICoreWebView2NavigationStartingEventHandler,
             [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) -> HRESULT {
                 throw std::runtime_error("out of memory, say");
             });
    // Starts as success, so the check below passes only if Invoke itself returned the failure.
    HRESULT result = S_OK;
    EXPECT_NO_THROW(result = handler->Invoke(nullptr, nullptr));
    EXPECT_EQ(result, E_UNEXPECTED);
    // make handed out a plain pointer with a reference, which is given back here.
    handler->Release();
}

} // namespace
} // namespace nimbrel::webview2
