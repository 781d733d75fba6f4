// The program's start-up and shell (standin_host.exe, without the update client) with the
// stand-in runtime: the update window, a second window, recovery when the window that reported
// a failure is gone, restart and the exit asked for by another thread.
#include "driver.h"
#include "shell/webview2/webview2_api.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

constexpr char kServiceRoot[] = "https://nimbrel.example/";

// MulDiv rounds to the nearest integer where plain division would cut off: at 120 DPI, 250 becomes
// 312.5 and so 313. The DPI is the one this test process sees, so the program has to lay out its
// windows at the same one.
int scaled(int value) {
    return ::MulDiv(value, static_cast<int>(::GetDpiForSystem()), USER_DEFAULT_SCREEN_DPI);
}

// Window handles are valid across processes, so the logged number can be used here as it is. A
// null entry has no "parent" and makes at() throw, so callers check for null first.
HWND parent_of(const json& created) {
    return reinterpret_cast<HWND>(created.at("parent").get<std::uintptr_t>());
}

// The order of the members matters: actions must exist before program, whose environment is built
// from it, and it is destroyed after the program.
struct Host {
    HostActions actions;
    StandInProgram program;
    Host() : program(options(actions)) {}
    static StandInProgram::Options options(const HostActions& actions) {
        auto made = StandInProgram::with(json::array(), "standin_host.exe");
        made.environment.push_back(actions.environment());
        return made;
    }
    // The main window's page has loaded: the setup hook has run.
    std::uint64_t started() {
        // Returns the entry's place in the log, to be the lower bound of later searches, or 0 when
        // the page did not load in time.
        const json loaded = program.wait_for(
            {{"what", "navigation completed"}, {"view", 1}, {"uri", kServiceRoot}, {"status", 0}});
        return loaded.is_null() ? 0 : loaded.at("n").get<std::uint64_t>();
    }
};

TEST(StandInHost, the_update_window_is_460_by_250_fixed_with_its_script_before_its_page) {
    Host host;
    const std::uint64_t started = host.started();
    ASSERT_NE(started, 0U);
    host.actions.signal(L"update-window");
    // View 1 belongs to the main window, so the second view made is that of the window just asked
    // for.
    const json created =
        host.program.wait_for({{"what", "CreateCoreWebView2Controller"}, {"view", 2}}, started);
    ASSERT_FALSE(created.is_null());
    HWND window = parent_of(created);
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, scaled(460));
    EXPECT_EQ(client.bottom, scaled(250));
    // A sizing border or a maximize button would let the user change the size, so the style must
    // lack them.
    const auto style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_EQ(style & WS_MINIMIZEBOX, 0);
    // A fixed size: asked to grow, it stays.
    ::SetWindowPos(window, nullptr, 0, 0, 1000, 800, SWP_NOZORDER | SWP_NOMOVE);
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, scaled(460));

    const json navigate = host.program.wait_for({{"what", "Navigate"}, {"view", 2}}, started);
    ASSERT_FALSE(navigate.is_null());
    EXPECT_EQ(navigate.at("uri"), "https://nimbrel-app.invalid/cap-nhat.html");
    const auto scripts =
        host.program.all({{"what", "AddScriptToExecuteOnDocumentCreated"}, {"view", 2}});
    // The versions are in the second script, and the count is asserted first because the index
    // below relies on it.
    ASSERT_EQ(scripts.size(), 2U);
    const std::string init = scripts[1].at("script");
    EXPECT_NE(init.find("window.__CN = { hien: '1.0.0', moi: '1.0.1' };"), std::string::npos)
        << init;
    // Such a script also runs in the page's frames, and this condition keeps its body to the top
    // document.
    EXPECT_TRUE(init.starts_with("if (window === window.top) {")) << init;
    for (const auto& script : scripts) {
        // A script added after the navigation began could miss the page's document.
        EXPECT_LT(script.at("n"), navigate.at("n"));
    }
    const json served = host.program.wait_for(
        {{"what", "WebResourceRequested"}, {"uri", "https://nimbrel-app.invalid/cap-nhat.html"}},
        navigate.at("n"));
    ASSERT_FALSE(served.is_null());
    EXPECT_EQ(served.at("response").at("status"), 200);
}

TEST(StandInHost, web_views_come_back_when_the_window_that_reported_the_failure_is_gone) {
    Host host;
    const std::uint64_t started = host.started();
    ASSERT_NE(started, 0U);
    host.actions.signal(L"second-window");
    const json second = host.program.wait_for(
        {{"what", "navigation completed"}, {"view", 2}, {"status", 0}}, started);
    ASSERT_FALSE(second.is_null());
    // The second window hears of the browser process's end first, and is closed by the user
    // in the same turn of the loop, before any wait can run out.
    host.program.send({{"do", "process-failed"},
                       {"view", 2},
                       {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
                       {"then", json::array({{{"do", "destroy-parent"}, {"view", 2}}})}});
    // Searching from the second window's load skips the environment made at start-up.
    const json renewed = host.program.wait_for(
        {{"what", "CreateCoreWebView2EnvironmentWithOptions"}}, second.at("n"));
    ASSERT_FALSE(renewed.is_null());
    const json created = host.program.wait_for(
        {{"what", "CreateCoreWebView2Controller"}, {"environment", 2}}, renewed.at("n"));
    ASSERT_FALSE(created.is_null());
    // The title shows that the new web view went to the main window, the one still there, although
    // the failure was first reported through the second.
    EXPECT_EQ(created.at("title"), "Nimbrel");
    EXPECT_FALSE(
        host.program.wait_for({{"what", "Navigate"}, {"uri", kServiceRoot}}, created.at("n"))
            .is_null());
}

TEST(StandInHost, focusing_the_main_window_from_another_thread_gives_the_web_view_the_keyboard) {
    Host host;
    const std::uint64_t started = host.started();
    ASSERT_NE(started, 0U);
    host.actions.signal(L"hide-main");
    // Hidden first, so that there is a change back to visible to look for.
    EXPECT_FALSE(
        host.program.wait_for({{"what", "put_IsVisible"}, {"visible", false}}, started).is_null());
    host.actions.signal(L"focus-main");
    const json shown =
        host.program.wait_for({{"what", "put_IsVisible"}, {"visible", true}}, started);
    ASSERT_FALSE(shown.is_null());
    // Searching from the entry that showed the view demands that the focus is moved after it, not
    // before.
    EXPECT_FALSE(
        host.program.wait_for({{"what", "MoveFocus"}, {"view", 1}}, shown.at("n")).is_null());
}

TEST(StandInHost, an_exit_asked_for_by_another_thread_closes_every_web_view_and_lets_go_of_all) {
    Host host;
    const std::uint64_t started = host.started();
    ASSERT_NE(started, 0U);
    host.actions.signal(L"second-window");
    // Two loaded views must exist before the exit, or closing every one of them would prove
    // little.
    ASSERT_FALSE(
        host.program.wait_for({{"what", "navigation completed"}, {"view", 2}}, started).is_null());
    host.actions.signal(L"exit");
    EXPECT_EQ(host.program.wait_exit(), 0U) << host.program.output();
    EXPECT_FALSE(host.program.wait_for({{"what", "Close"}, {"view", 1}}, started).is_null());
    EXPECT_FALSE(host.program.wait_for({{"what", "Close"}, {"view", 2}}, started).is_null());
    const json end = host.program.wait_for({{"what", "process end"}});
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.at("objects"), json::array()) << end.dump();
}

TEST(StandInHost, a_restart_closes_the_web_views_and_starts_the_program_again) {
    Host host;
    const std::uint64_t started = host.started();
    ASSERT_NE(started, 0U);
    host.actions.signal(L"restart");
    EXPECT_EQ(host.program.wait_exit(), 0U) << host.program.output();
    EXPECT_FALSE(host.program.wait_for({{"what", "Close"}, {"view", 1}}, started).is_null());
    const json end = host.program.wait_for({{"what", "process end"}}, started);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.at("objects"), json::array()) << end.dump();
    // The new process, with the same command line and the same stand-in: its own window.
    const json driver = host.program.wait_for_successor(
        [&](const json& entry) {
            // The successor writes to the same log, so only the process id tells its driver from
            // the first one.
            return entry.value("what", "") == "driver" &&
                   entry.value("process", DWORD{0}) != host.program.process_id();
        },
        "the new process's driver", end.at("n"));
    ASSERT_FALSE(driver.is_null());
    // The handle is taken while the successor runs: it allows the wait for its end and, if need
    // be, its termination.
    UniqueHandle again(
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, driver.at("process").get<DWORD>()));
    ASSERT_TRUE(again);
    const json loaded = host.program.wait_for_successor(
        [](const json& entry) {
            return has_fields(entry, {{"what", "navigation completed"}, {"uri", kServiceRoot}});
        },
        "the new process's page", driver.at("n"));
    EXPECT_FALSE(loaded.is_null());
    // The new one ends as asked.
    host.actions.signal(L"exit");
    const bool ended = ::WaitForSingleObject(again.get(), kWaitLimitMs) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended);
    // A successor that does not end as asked would otherwise outlive the test.
    if (!ended) {
        ::TerminateProcess(again.get(), 99);
    }
}

} // namespace
} // namespace nimbrel::test
