// The real nimbrel.exe with the stand-in runtime beside it, under Wine: what it asks of the
// runtime from its start to its end, and what it does with the runtime's events.
#include "driver.h"
#include "platform/folders.h"
#include "shell/builtin_pages.h"
#include "shell/embedded_scripts.h"
#include "shell/webview2/transport_script.h"
#include "shell/webview2/webview2_api.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;

// The build's service origin (the windows preset's default).
constexpr char kServiceRoot[] = "https://nimbrel.example/";
// Without a closing slash, unlike the service root, because the paths joined to it bring their
// own.
constexpr char kBuiltin[] = "https://nimbrel-app.invalid";

// At 144 DPI, 1280 by 820 becomes 1920 by 1230.
int scaled(int value) {
    return ::MulDiv(value, static_cast<int>(::GetDpiForSystem()), USER_DEFAULT_SCREEN_DPI);
}

// Throws on a null entry, so the wait's result is checked before it comes here.
HWND parent_of(const json& created) {
    return reinterpret_cast<HWND>(created.at("parent").get<std::uintptr_t>());
}

// The main window's view, once its page (the service root) has loaded.
struct Loaded {
    // Null when the view was not made or its page did not load in time; the tests assert on this
    // member alone.
    HWND window;
    // Place in the log of the page's load, from which the tests search for what their own steps
    // cause.
    std::uint64_t n;
};
// Both waits search the log from its beginning, so it does not matter how far the program has come
// when this is called.
Loaded service_page_loaded(StandInProgram& program) {
    const json created = program.wait_for({{"what", "CreateCoreWebView2Controller"}, {"view", 1}});
    const json completed = program.wait_for(
        {{"what", "navigation completed"}, {"view", 1}, {"uri", kServiceRoot}, {"status", 0}});
    if (created.is_null() || completed.is_null()) {
        return {nullptr, 0};
    }
    return {parent_of(created), completed.at("n").get<std::uint64_t>()};
}

// The command's own answer is only a number, so the description travels through the log: the
// driver writes a "state" entry and this reads its "of" part. Pass an n later than any earlier
// state entry, or that older snapshot may match. A null result means that none came in time.
json state_of(StandInProgram& program, std::uint64_t view, std::uint64_t after) {
    program.send({{"do", "state"}, {"view", view}});
    const json state = program.wait_for({{"what", "state"}}, after);
    return state.is_null() ? state : state.at("of");
}

TEST(StandInProgram, both_page_scripts_are_in_place_before_the_service_root_is_navigated) {
    StandInProgram program({});
    const json navigate = program.wait_for({{"what", "Navigate"}});
    ASSERT_FALSE(navigate.is_null());
    EXPECT_EQ(navigate.at("uri"), kServiceRoot);
    const auto scripts = program.all(
        {{"what", "AddScriptToExecuteOnDocumentCreated"}, {"view", navigate.at("view")}});
    // Both sources are joined in a single script, so their order inside its text is the order in
    // which they run.
    ASSERT_EQ(scripts.size(), 1U);
    EXPECT_LT(scripts[0].at("n"), navigate.at("n"));
    // The transport first, then the page interface that takes its send function.
    const std::string script = scripts[0].at("script");
    const auto transport = script.find(webview2::kTransportScript);
    const auto page_interface = script.find(kInterfaceScript);
    // find gives npos, the largest value, for a missing text, so a lost page interface would pass
    // the comparison below if it were not checked here.
    ASSERT_NE(transport, std::string::npos);
    ASSERT_NE(page_interface, std::string::npos);
    EXPECT_LT(transport, page_interface);
    // The runtime answered the script's addition before the navigation: the completion is
    // what the program waited for, and it navigated once.
    EXPECT_EQ(program.all({{"what", "Navigate"}}).size(), 1U);
    EXPECT_FALSE(program.wait_for({{"what", "document"}, {"uri", kServiceRoot}}).is_null());
}

TEST(StandInProgram,
     the_main_window_is_1280_by_820_centred_in_the_work_area_and_no_smaller_than_900_by_600) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    RECT client{};
    ::GetClientRect(page.window, &client);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    EXPECT_EQ(client.right, scaled(1280));
    EXPECT_EQ(client.bottom, scaled(820));
    RECT outer{};
    ::GetWindowRect(page.window, &outer);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    // An odd remainder cannot be halved: a 1297 pixel window in a 1920 pixel work area leaves 623,
    // split into 311 and 312, so a difference of one pixel is allowed.
    EXPECT_LE(std::abs((outer.left - work.left) - (work.right - outer.right)), 1);
    EXPECT_LE(std::abs((outer.top - work.top) - (work.bottom - outer.bottom)), 1);
    // The web view fills the client area.
    const json state = state_of(program, 1, page.n);
    ASSERT_FALSE(state.is_null());
    // The four numbers are left, top, right and bottom, in the parent's client coordinates.
    EXPECT_EQ(state.at("bounds"), json({0, 0, client.right, client.bottom}));

    // Asked to be tiny, the window keeps its minimum, and the web view follows its size.
    ::SetWindowPos(page.window, nullptr, 0, 0, 200, 100, SWP_NOZORDER | SWP_NOMOVE);
    ::GetClientRect(page.window, &client);
    // The minimum applies to the client area, without frame and caption: 200 by 100 was asked for
    // the whole window, and the client still has to measure 900 by 600 before scaling.
    EXPECT_EQ(client.right, scaled(900));
    EXPECT_EQ(client.bottom, scaled(600));
    EXPECT_FALSE(
        program
            .wait_for({{"what", "put_Bounds"}, {"bounds", json({0, 0, scaled(900), scaled(600)})}},
                      page.n)
            .is_null());
}

TEST(StandInProgram, built_in_pages_are_answered_from_memory_in_the_path_order) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    // The expected bodies come from the same function that is linked into the test, so what is
    // tested here is the choice of page by path and the response around it, not the text of the
    // pages.
    const auto index = serve_builtin("index.html");
    const auto update = serve_builtin("cap-nhat.html");
    // Both are dereferenced in the table below, so a missing page has to stop the test here.
    ASSERT_TRUE(index && update);
    struct Case {
        const char* path;
        std::string_view body;
    };
    const Case cases[] = {
        {"/", index->body},                 // the empty path: index.html
        {"/cap-nhat.html", update->body},   // the path itself
        {"/cap-nhat", update->body},        // with ".html"
        {"/nothing/here", index->body},     // no such page: index.html
        {"/index.html?x=1#y", index->body}, // query and fragment are no part of the path
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        const std::string uri = std::string(kBuiltin) + each.path;
        // The command's answer is the status of the response, or 0 when the program gave none.
        EXPECT_EQ(program.send({{"do", "request"}, {"view", 1}, {"uri", uri}, {"context", 0}}),
                  200);
        // Each case has its own address, so exactly one entry shows that the request was raised
        // and answered once.
        const auto served = program.all({{"what", "WebResourceRequested"}, {"uri", uri}}, page.n);
        ASSERT_EQ(served.size(), 1U);
        const json& response = served[0].at("response");
        EXPECT_EQ(response.at("body"), each.body);
        // The headers are one block of text, hence the search for a part of it.
        EXPECT_NE(response.at("headers").get<std::string>().find("Content-Type: text/html"),
                  std::string::npos);
        EXPECT_NE(response.at("headers").get<std::string>().find("Cache-Control: no-store"),
                  std::string::npos);
    }
    // Not the program's: the engine goes on as it would (no response given).
    program.send({{"do", "request"}, {"view", 1}, {"uri", "https://nimbrel-app.invalid.example/"}});
    // This host begins with the whole text of the built-in one, so a comparison that did not look
    // for the end of the host name would take it for the program's own.
    EXPECT_TRUE(program
                    .all({{"what", "WebResourceRequested"},
                          {"uri", "https://nimbrel-app.invalid.example/"}},
                         page.n)
                    .empty());
}

TEST(StandInProgram, the_runtimes_developer_tools_and_browser_keys_are_off) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    const json state = state_of(program, 1, page.n);
    ASSERT_FALSE(state.is_null());
    EXPECT_EQ(state.at("settings").at("AreDevToolsEnabled"), false);
    EXPECT_EQ(state.at("settings").at("AreBrowserAcceleratorKeysEnabled"), false);
    // What the page may still do: run scripts, post messages, its own context menu.
    EXPECT_EQ(state.at("settings").at("IsScriptEnabled"), true);
    EXPECT_EQ(state.at("settings").at("IsWebMessageEnabled"), true);
    // Set before the first navigation.
    const auto settings = program.all({{"what", "setting"}, {"view", 1}});
    const json navigate = program.wait_for({{"what", "Navigate"}, {"view", 1}});
    // With no entries the loop below would pass without checking anything.
    ASSERT_FALSE(settings.empty());
    for (const auto& setting : settings) {
        // WebView2 applies such settings from the next navigation on, so one made after Navigate
        // would leave the first page with the defaults.
        EXPECT_LT(setting.at("n"), navigate.at("n")) << setting.dump();
    }
}

TEST(StandInProgram, the_keyboard_goes_into_the_web_view_at_start_and_at_every_activation) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    const json created = program.wait_for({{"what", "CreateCoreWebView2Controller"}, {"view", 1}});
    // Searched from the controller's creation, this is the focus given at start, before any change
    // of foreground.
    EXPECT_FALSE(program.wait_for({{"what", "MoveFocus"}, {"view", 1}}, created.at("n")).is_null());

    // Another window takes the foreground (Alt+Tab), then the program's window again.
    ASSERT_EQ(program.send({{"do", "deactivate"}}), 1);
    // The focus at start has already left entries, so only a growing count shows that the
    // activation moved it again.
    const auto before = program.all({{"what", "MoveFocus"}, {"view", 1}}).size();
    ASSERT_EQ(program.send({{"do", "activate"}, {"view", 1}}), 1);
    // The command runs on the program's window thread, and the activation messages are handled
    // before it returns, so the log can be read without a wait.
    const auto after = program.all({{"what", "MoveFocus"}, {"view", 1}});
    ASSERT_GT(after.size(), before);
    EXPECT_EQ(after.back().at("reason"), COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

TEST(StandInProgram, the_runtime_hears_of_every_move_of_the_window) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    // Only the position changes, so the notification cannot be the by-product of a resize.
    ASSERT_EQ(program.send({{"do", "move-parent"}, {"view", 1}, {"x", 40}, {"y", 30}}), 1);
    const json moved =
        program.wait_for({{"what", "NotifyParentWindowPositionChanged"}, {"view", 1}}, page.n);
    EXPECT_FALSE(moved.is_null());
}

TEST(StandInProgram, a_failed_navigation_of_the_service_shows_the_offline_page) {
    // The rule is handed over at start and is in force before the first navigation. It covers
    // every address under the service root but not the built-in origin, so the offline page can
    // still load; an http of 0 stands for no HTTP answer at all.
    StandInProgram program(StandInProgram::with(
        json::array({{{"do", "outcome"},
                      {"prefix", kServiceRoot},
                      {"status", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
                      {"http", 0}}})));
    const json failed =
        program.wait_for({{"what", "navigation completed"},
                          {"uri", kServiceRoot},
                          {"status", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED}});
    ASSERT_FALSE(failed.is_null());
    const std::string offline = std::string(kBuiltin) + "/index.html";
    const json navigate =
        program.wait_for({{"what", "Navigate"}, {"uri", offline}}, failed.at("n"));
    ASSERT_FALSE(navigate.is_null());
    // The search starts at the navigation, so the request is the one made for the offline page.
    const json served =
        program.wait_for({{"what", "WebResourceRequested"}, {"uri", offline}}, navigate.at("n"));
    ASSERT_FALSE(served.is_null());
    EXPECT_EQ(served.at("response").at("status"), 200);
    EXPECT_EQ(served.at("response").at("body"), serve_builtin("index.html")->body);
    // An error_page of false means that the document shown is the served page and not the engine's
    // own error page.
    EXPECT_FALSE(program
                     .wait_for({{"what", "document"}, {"uri", offline}, {"error_page", false}},
                               served.at("n"))
                     .is_null());
    EXPECT_NE(program.output().find("could not load https://nimbrel.example/"), std::string::npos)
        << program.output();
}

TEST(StandInProgram,
     a_navigation_the_runtime_refuses_ends_the_program_as_a_window_that_cannot_be_made) {
    // A refusal makes the call itself return the error, unlike an outcome, which fails the
    // navigation later through its completed event. It goes by the method's name and so would hit
    // the offline page's Navigate too, which is why the program can only end.
    StandInProgram program(StandInProgram::with(
        json::array({{{"do", "refuse"}, {"method", "Navigate"}, {"hr", "0x80070057"}}})));
    EXPECT_EQ(program.wait_exit(), 1U);
    EXPECT_NE(program.output().find("cannot load https://nimbrel.example/"), std::string::npos)
        << program.output();
    EXPECT_NE(program.output().find("0x80070057"), std::string::npos) << program.output();
}

TEST(StandInProgram, a_page_whose_render_process_ends_is_loaded_again_sooner_then_later) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    program.send({{"do", "process-failed"},
                  {"view", 1},
                  {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}});
    // The reload is asked of view 1 itself: after the loss of a render process the same web view
    // is used again.
    const json first = program.wait_for({{"what", "Reload"}, {"view", 1}}, page.n);
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first.at("uri"), kServiceRoot);
    // The second failure has to hit a page that has loaded again, and its n keeps the first Reload
    // from being taken for the second.
    const json loaded =
        program.wait_for({{"what", "navigation completed"}, {"uri", kServiceRoot}}, first.at("n"));
    ASSERT_FALSE(loaded.is_null());
    // Again at once: the wait grows.
    program.send({{"do", "process-failed"},
                  {"view", 1},
                  {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}});
    EXPECT_FALSE(program.wait_for({{"what", "Reload"}, {"view", 1}}, loaded.at("n")).is_null());
    const std::string output = program.output();
    // The first try comes without a wait and the second after a second; the output is read after
    // both reloads were seen, so both messages are due.
    EXPECT_NE(output.find("the page is loaded again in 0 ms"), std::string::npos) << output;
    EXPECT_NE(output.find("the page is loaded again in 1000 ms"), std::string::npos) << output;
}

TEST(StandInProgram,
     after_the_browser_process_ends_the_window_gets_a_new_web_view_in_a_new_environment) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    program.send({{"do", "process-failed"},
                  {"view", 1},
                  {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}});
    // The old controller is closed although its browser process is already gone.
    EXPECT_FALSE(program.wait_for({{"what", "Close"}, {"view", 1}}, page.n).is_null());
    // Searching from the page's load skips the environment made at start-up.
    const json environment =
        program.wait_for({{"what", "CreateCoreWebView2EnvironmentWithOptions"}}, page.n);
    ASSERT_FALSE(environment.is_null());
    const json created = program.wait_for({{"what", "CreateCoreWebView2Controller"}, {"view", 2}},
                                          environment.at("n"));
    ASSERT_FALSE(created.is_null());
    // Only the web view is replaced; the window stays the same, with a controller from the second
    // environment.
    EXPECT_EQ(parent_of(created), page.window);
    EXPECT_EQ(created.at("environment"), 2);
    // The page scripts again before the service root.
    const json navigate = program.wait_for({{"what", "Navigate"}, {"view", 2}}, created.at("n"));
    ASSERT_FALSE(navigate.is_null());
    EXPECT_EQ(navigate.at("uri"), kServiceRoot);
    // Scripts belong to a view, so the new one needs the addition again, and just once.
    EXPECT_EQ(program.all({{"what", "AddScriptToExecuteOnDocumentCreated"}, {"view", 2}}).size(),
              1U);
    // The old view and controller were let go.
    program.send({{"do", "objects"}});
    const json live = program.wait_for({{"what", "live"}}, navigate.at("n"));
    ASSERT_FALSE(live.is_null());
    // Exactly one live controller, the new one, shows that the program gave back its references to
    // the old one.
    int controllers = 0;
    for (const auto& object : live.at("objects")) {
        controllers += object.at("kind") == "Controller" ? 1 : 0;
    }
    EXPECT_EQ(controllers, 1) << live.dump();
}

TEST(StandInProgram, five_failed_tries_at_a_new_environment_end_the_program_with_status_1) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    // Each creation takes one answer from this queue, and once it is empty the answer is "ok". A
    // sixth try would therefore succeed and the program would go on, so its end shows that it
    // stops after five.
    program.send(
        {{"do", "environment-answers"},
         {"answers", {"0x80004005", "0x80004005", "0x80004005", "0x80004005", "0x80004005"}}});
    program.send({{"do", "process-failed"},
                  {"view", 1},
                  {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}});
    EXPECT_EQ(program.wait_exit(), 1U) << program.output();
    // Counted from the page's load, so the successful creation at start-up is not among the five.
    EXPECT_EQ(program.all({{"what", "CreateCoreWebView2EnvironmentWithOptions"}}, page.n).size(),
              5U);
}

TEST(StandInProgram, closing_the_main_window_closes_the_web_view_and_lets_go_of_every_object) {
    StandInProgram program({});
    const Loaded page = service_page_loaded(program);
    ASSERT_NE(page.window, nullptr);
    // A frame and a download under way, as a page may have them.
    program.send({{"do", "frame"}, {"view", 1}, {"uri", "https://nimbrel.example/frame.html"}});
    ::PostMessageW(page.window, WM_CLOSE, 0, 0);
    // The message was only posted, so the program closes in its own time and the wait covers that.
    EXPECT_EQ(program.wait_exit(), 0U) << program.output();
    EXPECT_FALSE(program.wait_for({{"what", "Close"}, {"view", 1}}, page.n).is_null());
    const json end = program.wait_for({{"what", "process end"}});
    ASSERT_FALSE(end.is_null());
    // Nothing may be left, the objects of the frame opened above included.
    EXPECT_EQ(end.at("objects"), json::array()) << end.dump();
}

} // namespace
} // namespace nimbrel::test
