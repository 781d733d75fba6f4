// The GTK/WebKitGTK shell with the real engine under Xvfb, pages served over real local HTTPS
// with a test CA trusted inside a private mount namespace.
#include "shell/gtk_shell_fixture.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace nimbrel {
namespace {

using nlohmann::json;
using test::TestServer;
using namespace shell_test;

// ---------------------------------------------------------------------------------------------
// The permission matrix.

enum class Verdict { Admitted, Refused };

// What one document of a page must report. The rows below also use the roles "blank", "srcdoc",
// "stale", "reused", "before" and "after"; an admitted document leaves `refusal` empty.
struct Expectation {
    std::string role; // "top" or "frame"
    Verdict verdict;
    std::string refusal; // part of every refusal's text
};

// Checks the report of a document whose calls the bridge takes. Results are looked up by command
// name, so their order does not matter. A command the page did not report yields a null entry, on
// which value() throws, and that fails the test too.
void expect_admitted(const json& report, const std::string& row) {
    std::map<std::string, json> by_command;
    for (const auto& result : report.at("results")) {
        by_command[result.at("cmd")] = result;
    }
    // These are the fixture's program commands without dau_may_thanh_phan, which its handler would
    // answer but the permissions must stop. The echoed name shows that the call reached the
    // handler under the name the page gave.
    for (const auto* command : {"cap_nhat_xem", "dau_may", "khoi_dong_lai", "luu_may",
                                "may_chay_song", "ten_may", "xem_may"}) {
        const auto& result = by_command[command];
        EXPECT_EQ(result.value("ok", false), true) << row << ": " << command << " " << result;
        EXPECT_EQ(result.value("value", json()), (json{{"handled", command}})) << row;
    }
    // Even an admitted page is held to the granted commands. Names are compared with their case,
    // so "Xem_may" is refused where "xem_may" passes.
    const std::map<std::string, std::string> refused = {
        {"Xem_may", "not allowed: no permission grants it"},
        {"dau_may_thanh_phan", "not allowed: no permission grants it"},
        {"plugin:shell|open", "not allowed: no permission grants it"},
        {"plugin:updater|check", "not allowed: no permission grants it"},
        {"plugin:deep-link|get_current", "not allowed: no permission grants it"},
        {"plugin:window|close", "not allowed: no permission grants it"},
        // Admitted, and answered by the tray: no tray host runs here.
        {"plugin:tray|new", "no tray icon can be shown: "},
    };
    for (const auto& [command, text] : refused) {
        const auto& result = by_command[command];
        // The default is true, so a result without an "ok" field fails here instead of passing as
        // a refusal.
        EXPECT_EQ(result.value("ok", true), false) << row << ": " << command;
        EXPECT_NE(result.value("error", "").find(text), std::string::npos)
            << row << ": " << command << " " << result;
    }
    // Answered by the shell itself, so neither this call nor the listen below shows up in
    // `handled`.
    EXPECT_EQ(by_command["plugin:app|name"].value("value", json()), "Nimbrel") << row;
    EXPECT_EQ(by_command["plugin:event|listen"].value("ok", false), true) << row;
    // What the page wrote as its origin does not matter; what the engine wrote does.
    EXPECT_TRUE(report.at("forged").value("ok", false)) << row << " " << report.at("forged");
}

// The counterpart of expect_admitted: every single call must fail with the same text, whatever the
// command, because the document itself is refused. The fatal check ends only this function; the
// calling test carries on with its next step.
void expect_refused(const json& report, const std::string& refusal, const std::string& row) {
    ASSERT_TRUE(report.at("results").is_array()) << row << " " << report;
    for (const auto& result : report.at("results")) {
        EXPECT_EQ(result.value("ok", true), false) << row << ": " << result;
        EXPECT_NE(result.value("error", "").find(refusal), std::string::npos)
            << row << ": " << result;
    }
    // The forged call bypasses the page interface's own result shape: its answer stands under
    // "text", not "error".
    EXPECT_FALSE(report.at("forged").value("ok", true)) << row;
    EXPECT_NE(report.at("forged").value("text", "").find(refusal), std::string::npos)
        << row << " " << report.at("forged");
}

// Each row opens one window and compares what its documents could call with what they should. The
// service, another host, another port, built-in pages, frames and navigations are all tried, and
// the window's label counts as much as the page's origin.
TEST_F(GtkShellTest, bridge_admits_only_window_main_with_builtin_or_service_origin_pages) {
    // The same host name on a second port is another origin, which is what the rows with
    // `other_port` depend on.
    TestServer second_port(tls(), test::pages_folder(), "127.0.0.1");
    const std::string other_port = "https://localhost:" + std::to_string(second_port.port());
    const std::string encoded_frame = other + "/matrix.html";
    // Pages of the second server report to the first.
    const std::string report_here = "&report=" + query_value(service + "/report");

    // `expected` also says how many reports to wait for, one for each document. `builtin_probe` is
    // set for built-in pages, which have no test script of their own and get probe.js and
    // matrix.js injected.
    struct Row {
        std::string name;
        std::string label;
        std::string url;
        bool builtin_probe;
        std::vector<Expectation> expected;
    };
    const std::string from_other = "not allowed from origin `" + other + "`";
    const std::string from_other_port = "not allowed from origin `" + other_port + "`";
    // Frames at about:blank or srcdoc share the verdict of the page that made them, while a
    // sandboxed frame is refused even inside the service page. In the rows with "before" and
    // "after" one window goes from one origin to another, and the verdict must change with the
    // document shown.
    const std::vector<Row> rows = {
        {"service origin, deep path with a query, window main",
         "main",
         service + "/deep/path/matrix.html?x=1&y=two#frag",
         false,
         {{"top", Verdict::Admitted, ""}}},
        {"built-in page, window main", "main", "/", true, {{"top", Verdict::Admitted, ""}}},
        {"service page with a cross-origin iframe",
         "main",
         service + "/matrix.html?frame=" + encoded_frame,
         false,
         {{"top", Verdict::Admitted, ""}, {"frame", Verdict::Refused, from_other}}},
        {"service page with a sandboxed iframe",
         "main",
         service + "/matrix.html?sandboxed=1",
         false,
         {{"top", Verdict::Admitted, ""},
          {"frame", Verdict::Refused, "not allowed from a page without an origin of its own"}}},
        {"another host in window main",
         "main",
         other + "/matrix.html?service=" + service,
         false,
         {{"top", Verdict::Refused, from_other}}},
        {"another port in window main",
         "main",
         other_port + "/matrix.html?service=" + service + report_here,
         false,
         {{"top", Verdict::Refused, from_other_port}}},
        {"service page that replaces the interface's internals and its send function",
         "main",
         service + "/matrix.html?tamper=1&service=" + service,
         false,
         {{"top", Verdict::Admitted, ""}}},
        {"page of another origin that replaces the interface's internals and claims the "
         "service origin",
         "main",
         other + "/matrix.html?tamper=1&service=" + service,
         false,
         {{"top", Verdict::Refused, from_other}}},
        {"service page calling from its about:blank and srcdoc frames",
         "main",
         service + "/matrix.html?blank=1",
         false,
         {{"top", Verdict::Admitted, ""},
          {"blank", Verdict::Admitted, ""},
          {"srcdoc", Verdict::Admitted, ""}}},
        {"page of another origin calling from its about:blank and srcdoc frames",
         "main",
         other + "/matrix.html?blank=1&service=" + service,
         false,
         {{"top", Verdict::Refused, from_other},
          {"blank", Verdict::Refused, from_other},
          {"srcdoc", Verdict::Refused, from_other}}},
        {"page of another origin calling through a frame's interface while and after the frame "
         "goes to the service origin",
         "main",
         other + "/matrix.html?service=" + service +
             "&stale=" + query_value(service + "/quiet.html"),
         false,
         {{"top", Verdict::Refused, from_other}, {"stale", Verdict::Refused, from_other}}},
        {"page of another origin lying about its frame's origin before the frame's next page",
         "main",
         other + "/matrix.html?service=" + service +
             "&reuse=" + query_value(other + "/matrix.html?role=reused&service=" + service),
         false,
         {{"top", Verdict::Refused, from_other}, {"reused", Verdict::Refused, from_other}}},
        {"page of another port going on to a service page",
         "main",
         other_port + "/matrix.html?role=before&service=" + service + report_here +
             "&next=" + query_value(service + "/matrix.html?role=after"),
         false,
         {{"before", Verdict::Refused, from_other_port}, {"after", Verdict::Admitted, ""}}},
        {"service page going on to a page of another port",
         "main",
         service + "/matrix.html?role=before&next=" +
             query_value(other_port + "/matrix.html?role=after&service=" + service + report_here),
         false,
         {{"before", Verdict::Admitted, ""}, {"after", Verdict::Refused, from_other_port}}},
        {"service page in the update window",
         "cap-nhat",
         service + "/matrix.html",
         false,
         {{"top", Verdict::Refused, "not allowed from window `cap-nhat`"}}},
        {"built-in update page in the update window",
         "cap-nhat",
         "/cap-nhat.html",
         true,
         {{"top", Verdict::Refused, "not allowed from window `cap-nhat`"}}},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // `handled` keeps growing over all rows, so each row is judged by what it added.
        const auto handled_before = handled.size();
        shell->create_window(row.builtin_probe
                                 ? window(row.label, row.url, {"probe.js", "matrix.js"})
                                 : window(row.label, row.url));
        // Frames and top documents report in no fixed order, so the reports are collected by role
        // before any is judged.
        std::map<std::string, json> reports;
        for (std::size_t i = 0; i < row.expected.size(); ++i) {
            json got = report();
            ASSERT_TRUE(got.is_object()) << row.name;
            reports[got.at("role")] = got;
        }
        // Counts what the handler should have seen. The service page with its blank and srcdoc
        // frames has three admitted documents, so 3 * 8 = 24 calls; the row with a cross-origin
        // iframe has 8, and a row in the update window has 0.
        std::size_t admitted_calls = 0;
        for (const auto& expected : row.expected) {
            ASSERT_TRUE(reports.contains(expected.role)) << row.name << " " << expected.role;
            if (expected.verdict == Verdict::Admitted) {
                expect_admitted(reports[expected.role], row.name);
                admitted_calls += 8; // seven commands and the forged call
            } else {
                expect_refused(reports[expected.role], expected.refusal, row.name);
            }
        }
        // Refused calls never reach the command handler; a case-different name neither.
        EXPECT_EQ(handled.size() - handled_before, admitted_calls) << row.name;
        // The handler would have taken this name, so its absence shows that the permission check
        // comes first.
        for (auto i = handled_before; i < handled.size(); ++i) {
            EXPECT_NE(handled[i], "dau_may_thanh_phan");
        }
        // Waits until the window is really gone: the next row uses the same label again.
        close(row.label);
    }
}

// The page sends malformed requests straight to the bridge's send function, followed by a good
// one. Two kinds of refusal are told apart: a value the bridge cannot take as one request text,
// and a text that does not read as a request.
TEST_F(GtkShellTest, send_function_refuses_anything_but_one_whole_request_text_and_goes_on) {
    shell->create_window(window("main", service + "/crafted.html"));
    const json got = report();
    ASSERT_TRUE(got.is_object());
    const json& results = got.at("results");
    const std::string unreadable = "invalid command request: expected {\"cmd\": <name>, "
                                   "\"args\": <object>}";
    // Keyed by the name under which the page files each attempt. The object in the third entry has
    // the right fields, yet only text is taken, so it is refused like a number.
    const std::map<std::string, std::string> refused = {
        {"no argument", "the command bridge could not be reached: expected one request text"},
        {"a number", "the command bridge could not be reached: expected one request text"},
        {"an object that reads as a request",
         "the command bridge could not be reached: expected one request text"},
        {"two arguments", "the command bridge could not be reached: expected one request text"},
        // The whole text is the request: nothing is cut at a NUL.
        {"a request with text after a NUL", unreadable},
        // Not UTF-8 once out of the page: no reader takes it for another name.
        {"a request naming a command with a lone surrogate", unreadable},
        {"a request larger than 16 MiB",
         "the command bridge could not be reached: the request is larger than the bridge takes"},
    };
    // The whole result is compared, so an additional field or a changed word fails as well.
    for (const auto& [name, error] : refused) {
        EXPECT_EQ(results.at(name), (json{{"ok", false}, {"error", error}})) << name;
    }
    // A refused request must not leave the bridge unusable: this call still gets its answer.
    EXPECT_EQ(results.at("an ordinary request"),
              (json{{"ok", true}, {"value", {{"handled", "xem_may"}}}}));
    // Exactly one entry: none of the refused requests got as far as the handler, even those that
    // contain a valid command name.
    EXPECT_EQ(handled, (std::vector<std::string>{"xem_may"}));
}

// ---------------------------------------------------------------------------------------------
// Built-in pages.

TEST_F(GtkShellTest, builtin_paths_serve_the_offline_page_unless_they_name_another_page) {
    // The served pages are compared with the source files as whole texts, so any change made to
    // them on the way would show.
    const auto root = std::filesystem::path(NIMBREL_SOURCE_DIR) / "giao-dien";
    const std::string offline = file_text(root / "index.html");
    const std::string update = file_text(root / "cap-nhat.html");
    // The window itself is navigated to a path that names the update page without ".html".
    shell->create_window(window("main", "/cap-nhat", {"probe.js", "builtin_paths.js"}));
    const json got = report();
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["page"], "/cap-nhat");
    EXPECT_EQ(got["self"], update);
    // The values point at the two texts above, which outlive the map. A path that names no page,
    // such as /khong/co/trang?x=1, gets the offline page instead of an error, and its query plays
    // no part.
    const std::map<std::string, const std::string*> expected = {
        {"/", &offline},
        {"/index.html", &offline},
        {"/index", &offline},
        {"/khong/co/trang?x=1", &offline},
        {"/cap-nhat.html", &update},
        {"/cap-nhat", &update},
    };
    for (const auto& [path, text] : expected) {
        // A path the page did not report counts as an empty text and so differs from the expected
        // page.
        EXPECT_EQ(got["served"].value(path, ""), *text) << path;
    }
}

TEST_F(GtkShellTest, offline_page_shows_its_texts_and_look_centred_at_any_window_size) {
    // Two sizes tell a layout that follows the window from one that only happens to fit a single
    // size.
    for (const auto& [width, height] : {std::pair{1280, 820}, std::pair{900, 600}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // This path names no built-in page, so the offline page is served for it. offline.js then
        // reports the styles as the engine computed them, which is why colours appear as rgb() and
        // lengths in px below.
        auto options = window("main", "/khong-co", {"probe.js", "offline.js"});
        options.width = width;
        options.height = height;
        // The minimum equals the wanted size, so the window cannot come out smaller than the
        // numbers checked below.
        options.min_width = width;
        options.min_height = height;
        shell->create_window(options);
        const json got = report();
        ASSERT_TRUE(got.is_object());

        EXPECT_EQ(got["title"], "Nimbrel");
        EXPECT_EQ(got["lang"], "vi");
        EXPECT_EQ(got["charset"], "UTF-8");
        EXPECT_EQ(got["controls"], 0); // no script, link or control of its own
        EXPECT_EQ(got["hopChildren"], (json{"div.cham", "h1", "p"}));
        EXPECT_EQ(got["h1"], "Không kết nối được");
        EXPECT_EQ(got["p"], "Máy chưa vào được mạng, hoặc máy chủ đang bận. Kiểm tra kết nối rồi "
                            "mở lại ứng dụng.");

        const json& body = got["body"];
        for (const auto* side : {"margin-top", "margin-right", "margin-bottom", "margin-left"}) {
            EXPECT_EQ(body[side], "0px") << side;
        }
        EXPECT_EQ(body["height"], std::to_string(height) + "px"); // 100vh
        // Checked next to the body's height, so that a window of the wrong size is not mistaken
        // for a fault of the page.
        EXPECT_EQ(got["viewport"], (json{{"width", width}, {"height", height}}));
        EXPECT_EQ(body["display"], "flex");
        EXPECT_EQ(body["align-items"], "center");
        EXPECT_EQ(body["justify-content"], "center");
        EXPECT_EQ(body["font-family"], "\"Segoe UI\", Arial, sans-serif");
        EXPECT_EQ(body["background-color"], "rgb(245, 246, 251)");
        EXPECT_EQ(body["color"], "rgb(64, 64, 65)");

        const json& hop = got["hop"];
        EXPECT_EQ(hop["text-align"], "center");
        EXPECT_EQ(hop["max-width"], "420px");
        EXPECT_EQ(hop["padding-left"], "24px");
        EXPECT_EQ(hop["padding-right"], "24px");
        // The box sits in the middle of the window.
        const json& box = hop["box"];
        // Left edge plus half the width is the middle of the box: 640 in a window 1280 wide, 450
        // in one 900 wide. One pixel of tolerance covers rounding.
        EXPECT_NEAR(box["x"].get<double>() + box["width"].get<double>() / 2, width / 2.0, 1.0);
        EXPECT_NEAR(box["y"].get<double>() + box["height"].get<double>() / 2, height / 2.0, 1.0);

        const json& cham = got["cham"];
        EXPECT_EQ(cham["width"], "42px");
        EXPECT_EQ(cham["height"], "42px");
        EXPECT_EQ(cham["margin-bottom"], "18px");
        EXPECT_EQ(cham["border-top-left-radius"], "12px");
        EXPECT_EQ(cham["border-bottom-right-radius"], "12px");
        EXPECT_EQ(cham["background-image"],
                  "linear-gradient(135deg, rgb(95, 210, 93) 0%, rgb(26, 190, 23) 100%)");
        // 21 is half of the 42px width checked above; change both together.
        EXPECT_NEAR(cham["box"]["x"].get<double>() + 21, width / 2.0, 1.0); // centred

        const json& heading = got["heading"];
        EXPECT_EQ(heading["font-size"], "17px");
        EXPECT_EQ(heading["margin-top"], "0px");
        EXPECT_EQ(heading["margin-right"], "0px");
        EXPECT_EQ(heading["margin-left"], "0px");
        EXPECT_EQ(heading["margin-bottom"], "8px");

        const json& paragraph = got["paragraph"];
        EXPECT_EQ(paragraph["font-size"], "13.5px");
        EXPECT_EQ(paragraph["opacity"], "0.7");
        EXPECT_EQ(paragraph["line-height"], "20.25px"); // 1.5 times the font size
        for (const auto* side : {"margin-top", "margin-right", "margin-bottom", "margin-left"}) {
            EXPECT_EQ(paragraph[side], "0px") << side;
        }
        // The next size opens a window under the same label, so this one has to be gone first.
        close("main");
    }
}

// ---------------------------------------------------------------------------------------------
// Event bus.

TEST_F(GtkShellTest, broadcasts_reach_listening_pages_until_they_unlisten) {
    shell->create_window(window("main", service + "/events.html"));
    // The page sends this once its listeners are registered. A broadcast made earlier might find
    // nobody listening.
    ASSERT_EQ(report(), (json{{"ready", true}}));

    // The payload is JSON text, not a plain string: true arrives as a boolean, and the version
    // below needs its own quotation marks to arrive as a string.
    shell->broadcast("may-chay-doi", "true");
    EXPECT_EQ(report(), (json{{"got", "may-chay-doi"}, {"payload", true}}));
    shell->broadcast("cap-nhat-san", R"("0.2.0")");
    EXPECT_EQ(report(), (json{{"got", "cap-nhat-san"}, {"payload", "0.2.0"}}));

    // Payloads that are not JSON never reach a page.
    shell->broadcast("may-chay-doi", "true); alert(1");
    // Tells the page to drop its cap-nhat-san handler. Its answer being the very next report also
    // shows that the malformed payload before it was not delivered.
    shell->broadcast("lenh", R"("bo-cap-nhat")");
    EXPECT_EQ(report(), (json{{"done", "unlisten"}}));
    // No report can prove that nothing came, so a second event follows which the page still
    // listens to. Had this one been delivered, its report would come first.
    shell->broadcast("cap-nhat-san", R"("0.3.0")");
    shell->broadcast("may-chay-doi", "true");
    EXPECT_EQ(report(), (json{{"got", "may-chay-doi"}, {"payload", true}}));

    // A page's own emit reaches every listener, its payload intact.
    shell->broadcast("lenh", R"("tu-phat")");
    // The text holds a closing script tag and both kinds of quotation mark, characters that would
    // break a payload pasted into a script without escaping.
    EXPECT_EQ(report(),
              (json{{"got", "tu-trang"}, {"payload", {{"a", 1}, {"text", "</script>\"'"}}}}));
}

TEST_F(GtkShellTest, events_reach_the_service_frame_that_listened_and_not_the_foreign_top) {
    // A foreign page on top frames the service page, whose frame registers its listeners
    // (and reports ready); the foreign page takes whatever is handed to it.
    shell->create_window(window("main", other + "/foreign_top.html?frame=" +
                                            query_value(service + "/events.html?who=frame")));
    ASSERT_EQ(report(), (json{{"who", "frame"}, {"ready", true}}));
    // The top document listens to nothing here; the event must go to the frame that registered and
    // to no other document.
    shell->broadcast("may-chay-doi", "true");
    shell->eval("main", "reportAfter()");
    // The frame's handler runs in the frame; the top document reports only that it is done.
    const std::multiset<std::string> got = {report().dump(), report().dump()};
    EXPECT_EQ(got, (std::multiset<std::string>{
                       json{{"after", true}}.dump(),
                       json{{"who", "frame"}, {"got", "may-chay-doi"}, {"payload", true}}.dump()}))
        << "the foreign top document got the event, or the frame did not";
}

TEST_F(GtkShellTest, events_reach_every_listening_document_and_handler_numbers_stay_in_theirs) {
    // The service page and a same-origin frame of it listen with the same handler numbers
    // (each document counts from 1).
    shell->create_window(window("main", service + "/events.html?who=top&frame=1"));
    // Gathers a fixed number of reports without regard to order. A multiset keeps duplicates, so a
    // handler called twice is not hidden.
    const auto reports = [this](std::size_t count) {
        std::multiset<std::string> got;
        while (got.size() < count) {
            got.insert(report().dump());
        }
        return got;
    };
    // Objects are written with their keys sorted, so the texts match whatever order the page used
    // for its fields.
    const auto of = [](const char* who, json fields) {
        fields["who"] = who;
        return fields.dump();
    };
    ASSERT_EQ(reports(2), (std::multiset<std::string>{of("top", {{"ready", true}}),
                                                      of("frame", {{"ready", true}})}));

    shell->broadcast("may-chay-doi", "true");
    EXPECT_EQ(reports(2), (std::multiset<std::string>{
                              of("top", {{"got", "may-chay-doi"}, {"payload", true}}),
                              of("frame", {{"got", "may-chay-doi"}, {"payload", true}})}))
        << "the frame's handlers are called in the frame";

    // The frame drops its "cap-nhat-san" handler; the top document's of the same number stays.
    shell->broadcast("lenh", R"("bo-cap-nhat:frame")");
    EXPECT_EQ(reports(1), (std::multiset<std::string>{of("frame", {{"done", "unlisten"}})}));
    shell->broadcast("cap-nhat-san", R"("0.3.0")");
    // Each document reports in order: its pong comes after anything it got before.
    shell->broadcast("lenh", R"("ping")");
    // Three reports and no more: the top document's event and one pong from each document. If the
    // frame still had its handler, its event would come before its pong and push another report
    // out of the three.
    EXPECT_EQ(reports(3), (std::multiset<std::string>{
                              of("top", {{"got", "cap-nhat-san"}, {"payload", "0.3.0"}}),
                              of("top", {{"pong", true}}), of("frame", {{"pong", true}})}));
}

// The shell may be called from any thread, but GTK may be used only on the loop's thread. Each
// call is made from a second thread, and its effect is awaited on this one.
TEST_F(GtkShellTest, calls_from_other_threads_run_on_the_event_loop_thread) {
    shell->create_window(window("main", service + "/events.html"));
    ASSERT_EQ(report(), (json{{"ready", true}}));
    // join() blocks the loop's thread until the call returns, so the call must hand its work over
    // without waiting for it; waiting would deadlock here.
    std::thread([this] { shell->broadcast("may-chay-doi", "true"); }).join();
    EXPECT_EQ(report(), (json{{"got", "may-chay-doi"}, {"payload", true}}));

    GtkWidget* main = top_level("test");
    ASSERT_NE(main, nullptr);
    // Nothing happens to the window before the loop runs again, which is why the visibility is
    // checked through pump_until and not directly after the join.
    std::thread([this] { shell->hide_window("main"); }).join();
    EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(main); }));
    std::thread([this] {
        shell->show_window("main");
        shell->focus_window("main");
        shell->hide_window("no-such-window"); // dropped
    }).join();
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_visible(main); }));
    // Closing ends the life of the widget behind `main`, so the pointer is not used after this.
    std::thread([this] { shell->close_window("main"); }).join();
    ASSERT_TRUE(pump_until([&] { return !destroyed.empty(); }));
    EXPECT_EQ(destroyed, (std::vector<std::string>{"main"}));
    // The fixture's event handler compares thread ids on each destroyed window and clears this
    // flag on the first mismatch.
    EXPECT_TRUE(destroyed_on_loop_thread);
}

TEST_F(GtkShellTest, every_thread_sees_a_window_from_its_request_until_the_user_closes_it) {
    // Asks from a second thread while this one blocks in join(), so has_window has to answer
    // without a turn of the event loop.
    const auto asked_elsewhere = [this](const char* label) {
        bool open = false;
        std::thread([&] { open = shell->has_window(label); }).join();
        return open;
    };
    std::thread([this] { shell->create_window(window("main", service + "/events.html")); }).join();
    // The loop has not run since the request, yet the window already counts as open. Otherwise two
    // threads could each find it absent and both ask for it.
    EXPECT_TRUE(asked_elsewhere("main")) << "open from the request on";
    EXPECT_FALSE(asked_elsewhere("cap-nhat"));
    ASSERT_EQ(report(), (json{{"ready", true}}));
    GtkWidget* shown = top_level("test");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(asked_elsewhere("main"));

    // As the window manager asks when the user closes it.
    gtk_window_close(GTK_WINDOW(shown));
    // The user's way of closing must clear the same record that close_window does, and the
    // destroyed event marks the moment.
    ASSERT_TRUE(pump_until([&] { return !destroyed.empty(); }));
    EXPECT_FALSE(asked_elsewhere("main"));
    // A request that cannot make a window leaves nothing open either.
    shell->create_window(window("main", "ftp://nowhere.example/"));
    // The window may count as open until the loop has turned the request down, so the answer is
    // awaited and not expected at once.
    EXPECT_TRUE(pump_until([&] { return !shell->has_window("main"); }));
}

// The script is handed over right after the window is requested, before the loop has run. It must
// be kept until the page is there: run too early, it would find no `probe` and no /matrix.html as
// its address.
TEST_F(GtkShellTest, scripts_evaluated_before_the_page_loads_run_in_that_page) {
    shell->create_window(window("cap-nhat", service + "/matrix.html?service=" + service));
    shell->eval("cap-nhat", "probe.report({ early: typeof probe, href: location.pathname });");
    // The matrix page reports too; take the two reports in either order.
    json early;
    // Stops as soon as the wanted report is found. If neither of the two is it, `early` stays null
    // and the comparison below fails.
    for (int i = 0; i < 2 && early.is_null(); ++i) {
        json got = report();
        if (got.contains("early")) {
            early = got;
        }
    }
    EXPECT_EQ(early, (json{{"early", "object"}, {"href", "/matrix.html"}}));
}

// What the window titled `title` shows, as the engine has it.
std::string shown_uri(GtkWidget* window) {
    // Gives an empty text for a missing window or a view without an address, so callers can poll
    // before the window exists. The engine owns the address, hence the copy.
    if (window == nullptr) {
        return "";
    }
    auto* view = WEBKIT_WEB_VIEW(gtk_window_get_child(GTK_WINDOW(window)));
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

TEST_F(GtkShellTest, main_window_shows_the_offline_page_while_the_service_is_away) {
    // `service` holds the port chosen at set-up, so the server must come back on that same port
    // for the window to find it.
    const int port = server->port();
    const auto service_up = [&] { server.emplace(tls(), test::pages_folder(), "127.0.0.1", port); };
    // Pumping between the looks is needed: the load's failure and the change to the offline page
    // are both handled on this thread's loop.
    const auto offline_shown = [&] {
        return test::eventually([&] {
            pump();
            return shown_uri(top_level("test")).starts_with("nimbrel-app://localhost/");
        });
    };

    // Away at the start, then back: the window goes to its page by itself.
    server.reset();
    shell->create_window(window("main", service + "/matrix.html?service=" + service));
    ASSERT_TRUE(offline_shown()) << shown_uri(top_level("test"));
    // The log says which address failed, without its query, and why.
    const std::string logged = test::read_file(log_path);
    EXPECT_NE(logged.find(" window main: could not load " + service + "/matrix.html: "),
              std::string::npos)
        << logged;
    // A query can carry private values, so no part of it may end up in the log.
    EXPECT_EQ(logged.find("?service="), std::string::npos) << logged;
    service_up();
    // Only matrix.html sends this role, and nothing here told the window to load it again: the
    // report proves that it returned by itself.
    EXPECT_EQ(report().value("role", ""), "top");

    // Going away while its page is shown: the next navigation fails, and the same happens.
    server.reset();
    // This time the page was loaded before, so the failure comes from a navigation and not from
    // the first load of a new window.
    shell->eval("main", "location.reload();");
    ASSERT_TRUE(offline_shown()) << shown_uri(top_level("test"));
    service_up();
    EXPECT_EQ(report().value("role", ""), "top");

    // Only the main window: another window's failed load stays the engine's affair.
    server.reset();
    auto other = window("other", service + "/matrix.html");
    // A title of its own lets top_level tell this window from the main one, which is still open.
    other.title = "other";
    shell->create_window(std::move(other));
    WebKitWebView* view = nullptr;
    // Waits for the load to end, not just for the window: while it is still loading, the address
    // would say nothing about what follows the failure. The assertion after it catches a window
    // that never came.
    test::eventually([&] {
        pump();
        if (GtkWidget* found = top_level("other")) {
            view = WEBKIT_WEB_VIEW(gtk_window_get_child(GTK_WINDOW(found)));
        }
        return view != nullptr && !webkit_web_view_is_loading(view) &&
               webkit_web_view_get_uri(view) != nullptr;
    });
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(shown_uri(top_level("other")), service + "/matrix.html");
}

TEST_F(GtkShellTest, a_page_whose_web_process_crashed_is_loaded_again) {
    shell->create_window(window("main", service + "/matrix.html?service=" + service));
    ASSERT_EQ(report().value("role", ""), "top");
    // What a crash of the engine's process for the page looks like to the program.
    const auto web_processes = test::descendants_named("WebKitWebProces");
    ASSERT_FALSE(web_processes.empty());
    // SIGKILL cannot be caught, so the engine's process gets no chance to close down in order,
    // just as in a real crash.
    for (const int pid : web_processes) {
        ::kill(pid, SIGKILL);
    }
    // The page reports once per load: a second report is a second load.
    EXPECT_EQ(report().value("role", ""), "top");
    EXPECT_NE(test::read_file(log_path).find(
                  " window main: the page's web process crashed; the page is loaded again in "),
              std::string::npos)
        << test::read_file(log_path);
}

// ---------------------------------------------------------------------------------------------
// Links and new windows.

TEST_F(GtkShellTest, blank_links_and_window_open_open_nothing) {
    // The page clicks its links and calls window.open by itself, then reports. A null result means
    // that the page got no handle to a new window.
    shell->create_window(window("main", service + "/links.html"));
    const json got = report();
    EXPECT_EQ(got, (json{{"href", service + "/links.html"}, {"openedIsNull", true}}));
    // Another round trip: anything the clicks started would have reached the server by now.
    shell->create_window(window("second", service + "/matrix.html"));
    EXPECT_EQ(report().value("role", ""), "top");
    // The addresses the links and window.open lead to have "-target" in them, so any such request
    // would mean that something was opened or navigated.
    for (const auto& request : server->requests()) {
        EXPECT_EQ(request.find("-target"), std::string::npos) << request;
    }
    // Shows that the page's script got past its clicks; without this, a script that stopped early
    // would pass the loop above.
    EXPECT_NE(std::ranges::find(server->requests(), "GET /after-clicks"), server->requests().end());
    // Only the two windows the test made exist.
    GListModel* toplevels = gtk_window_get_toplevels();
    guint shown = 0;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // Each item comes with a reference of its own, which is given back below.
        auto* toplevel = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        shown += gtk_widget_get_visible(toplevel) ? 1 : 0;
        g_object_unref(toplevel);
    }
    EXPECT_EQ(shown, 2u);
}

// ---------------------------------------------------------------------------------------------
// Downloads. Attachments that should be refused are held open by the server, which reports when
// the engine walks away from one; a download that went ahead would keep it open instead.

TEST_F(GtkShellTest, only_the_main_windows_service_page_downloads_and_never_over_a_users_file) {
    // The server keeps such an attachment open without finishing it. Its name is what comes back
    // in the report when the engine gives it up.
    const auto held = [](const std::string& name) {
        return "/attachment?hold=1&body=evil&name=" + query_value(name);
    };
    const std::string served = "/attachment?body=from%20the%20service&name=x.pdf";
    const std::map<std::string, std::string> untouched = {{"x.pdf", "precious"}};
    // The user's file keeps its content, and the new one takes the next free name beside it: with
    // x.pdf present the download becomes "x (1).pdf".
    const std::map<std::string, std::string> saved_beside = {{"x.pdf", "precious"},
                                                             {"x (1).pdf", "from the service"}};
    const std::map<std::string, std::string> made_here = {{"x.pdf", "precious"},
                                                          {"x (1).pdf", "made here"}};
    // A row with `abandoned` set expects a refusal, one with "" expects a saved file. `pages` is 2
    // where a frame reports its loading besides the page around it.
    struct Row {
        std::string name;
        std::string label;
        std::string url;
        int pages;                                 // pages that report loading first
        std::string abandoned;                     // the held attachment, "" for none
        std::map<std::string, std::string> folder; // the Download folder afterwards
    };
    // The inner address already has an encoded query and is encoded a second time here. Otherwise
    // its own & and ? would be read as parts of the outer page's query.
    const auto framed = [&](const std::string& frame) {
        return service + "/download.html?frame=" + query_value(frame);
    };
    const std::vector<Row> rows = {
        {"a frame of another origin goes to a file named like the user's", "main",
         framed(other + "/download.html?go=" + query_value(held("x.pdf"))), 2, "x.pdf", untouched},
        {"a frame of another origin goes to a new desktop entry", "main",
         framed(other + "/download.html?go=" + query_value(held("evil.desktop"))), 2,
         "evil.desktop", untouched},
        {"a frame of another origin clicks a download link", "main",
         framed(other + "/download.html?link=" + query_value(held("evil.sh"))), 2, "evil.sh",
         untouched},
        {"a frame of the service origin goes to a file", "main",
         framed(service + "/download.html?go=" + query_value(held("evil.sh"))), 2, "evil.sh",
         untouched},
        {"a page of another origin in window main", "main",
         other + "/download.html?go=" + query_value(held("x.pdf")), 1, "x.pdf", untouched},
        {"the service page in the update window", "cap-nhat",
         service + "/download.html?go=" + query_value(held("x.pdf")), 1, "x.pdf", untouched},
        {"the service page goes to a file named like the user's", "main",
         service + "/download.html?go=" + query_value(served), 1, "", saved_beside},
        {"the service page clicks a download link", "main",
         service + "/download.html?link=" + query_value(served), 1, "", saved_beside},
        {"the service page saves a blob it made", "main", service + "/download.html?blob=x.pdf", 1,
         "", made_here},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, holding just the user's file, so that a file saved by one row
        // cannot change the names or the comparison of the next.
        const auto folder = use_new_download_folder();
        std::ofstream(folder / "x.pdf") << "precious";
        shell->create_window(window(row.label, row.url));
        for (int i = 0; i < row.pages; ++i) {
            // Taken before the outcome, since reports come through one queue and these would
            // otherwise be mistaken for the one about the attachment.
            EXPECT_TRUE(report().contains("loaded"));
        }
        if (!row.abandoned.empty()) {
            // The engine has let go of the connection. A download that went ahead would keep it
            // open, and this report would not arrive.
            EXPECT_EQ(report(), (json{{"abandoned", row.abandoned}}));
        } else {
            // Compares contents as well as names, so a file still being written does not match yet
            // and the wait goes on.
            EXPECT_TRUE(pump_until([&] { return folder_files(folder) == row.folder; }));
        }
        // Nothing else reached the folder, and nothing of the user's left it or changed.
        EXPECT_EQ(folder_files(folder), row.folder);
        // The page that tried is still there, its script with it.
        shell->eval(row.label, "ping('after')");
        // The address is still the row's own: neither a refused nor a saved attachment replaced
        // the page.
        EXPECT_EQ(report(), (json{{"alive", "after"}, {"href", row.url}}));
        close(row.label);
    }
}

// ---------------------------------------------------------------------------------------------
// Drops, made by another X client over the XDND protocol.

// Counts the loads of a view that end, in success or failure, while it lives.
class LoadEnds {
public:
    // Holds a reference to the view, so that the destructor can still disconnect from it after the
    // window has been destroyed.
    explicit LoadEnds(WebKitWebView* view) : m_view(gtk::GObjectPtr<WebKitWebView>::retain(view)) {
        m_handlers[0] =
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                 // A load passes through several stages, and only the last one
                                 // counts here.
                                 static_cast<LoadEnds*>(self)->m_count +=
                                     event == WEBKIT_LOAD_FINISHED ? 1 : 0;
                             }),
                             this);
        m_handlers[1] = g_signal_connect(view, "load-failed",
                                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*,
                                                        GError*, gpointer self) -> gboolean {
                                             ++static_cast<LoadEnds*>(self)->m_count;
                                             // FALSE says that the failure is not dealt with here,
                                             // so the remaining handlers and the engine's default
                                             // still run.
                                             return FALSE;
                                         }),
                                         this);
    }
    // The handlers hold this object's address, so a copy would not be counted for, and its
    // destructor would disconnect handlers it does not own.
    LoadEnds(const LoadEnds&) = delete;
    LoadEnds& operator=(const LoadEnds&) = delete;
    ~LoadEnds() {
        for (const gulong handler : m_handlers) {
            g_signal_handler_disconnect(m_view.get(), handler);
        }
    }
    int count() const { return m_count; }

private:
    gtk::GObjectPtr<WebKitWebView> m_view;
    gulong m_handlers[2] = {};
    int m_count = 0;
};

TEST_F(GtkShellTest, drops_reach_the_page_as_drag_events_and_never_lead_the_window_away) {
    const auto local_file = tls().folder / "dropped.txt";
    std::ofstream(local_file) << "dropped";
    const std::string file_uri = "file://" + local_file.string();
    // How the engine comes to load something in the page's place. A real drop of a file makes
    // the engine load the file in the main frame only now and then, so that load is made here
    // the way the engine makes it: a navigation of the main frame that no page asked for.
    enum class Arrives { Dropped, Loaded };
    // `taken` decides what is awaited after the drop: the page's own report, or with null the end
    // of the load that the engine starts in the page's place.
    struct Row {
        std::string name;
        Arrives arrives;
        std::string page;
        std::string uri;
        json taken; // what the page reports of the drop; null when it leaves it to the engine
    };
    const std::vector<Row> rows = {
        {"a link to another origin, dropped and left to the engine", Arrives::Dropped,
         service + "/drop.html", other + "/drop.html?dropped", nullptr},
        {"a file's address, dropped and taken by the page", Arrives::Dropped,
         service + "/drop.html?take=1", file_uri,
         json{{"dropped", {"text/uri-list", "text/html"}}}},
        {"a local file loaded in the main frame, as a dropped one is", Arrives::Loaded,
         service + "/drop.html", file_uri, nullptr},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell->create_window(window("main", row.page));
        EXPECT_EQ(report(), (json{{"loaded", row.page}}));
        WebKitWebView* view = test_view();
        ASSERT_NE(view, nullptr);
        // Lives until the end of the row, past close("main"); the reference it keeps makes that
        // order possible.
        const LoadEnds loads(view);
        if (row.arrives == Arrives::Dropped) {
            // The window is looked up as another X client would find it, by process and title,
            // because the drag speaks to it over X and not through GTK.
            const auto shown = test::find_top_level(getpid(), "test");
            ASSERT_TRUE(shown);
            // 500 and 350 are the middle of the fixture's 1000 by 700 window. The address ends
            // with CR LF, as each line of text/uri-list does.
            auto drag = test::Drag::enter({.window = shown->id,
                                           .x = 500,
                                           .y = 350,
                                           .type = "text/uri-list",
                                           .data = row.uri + "\r\n"});
            ASSERT_TRUE(drag) << drag.error();
            // The page sees the drag as any page does.
            const json over = server->next_report([&] {
                pump();
                drag->hold();
            });
            EXPECT_EQ(over, (json{{"dragover", true}}));
            // Takes the pump as well: the window can only answer the drop while this thread runs
            // its loop.
            const auto dropped = drag->drop(pump);
            ASSERT_TRUE(dropped) << dropped.error();
            // The window takes the drop, whatever then becomes of it.
            EXPECT_TRUE(dropped->accepted);
            EXPECT_TRUE(dropped->completed);
        } else {
            // Skips the drag and makes the navigation directly, which leaves out the part that
            // happens only now and then.
            webkit_web_view_load_uri(view, row.uri.c_str());
        }
        if (row.taken.is_null()) {
            // The engine goes for the dropped thing in the page's place; that load ends.
            EXPECT_TRUE(pump_until([&] { return loads.count() > 0; }));
        } else {
            EXPECT_EQ(report(), row.taken);
        }
        // Checked after the drop has had its effect: the window is still at its page. The ping
        // then shows that the page's script is alive too, not just its address.
        EXPECT_STREQ(webkit_web_view_get_uri(view), row.page.c_str());
        shell->eval("main", "ping('after the drop')");
        EXPECT_EQ(report(), (json{{"alive", "after the drop"}, {"href", row.page}}));
        close("main");
    }
}

// ---------------------------------------------------------------------------------------------
// Restart. The test runs this same test binary as the program that restarts: the child records
// each start and the final exit event in a file, and restarts once.

TEST(GtkShellRestart, restart_delivers_the_final_exit_event_then_starts_the_same_program) {
    // The variable tells the two roles apart: without it this is the test that starts a child,
    // with it the child itself. It survives exec, so the restarted program takes the child's role
    // again.
    const char* marker = std::getenv("NIMBREL_RESTART_MARKER");
    if (marker != nullptr) {
        // Counts earlier starts before adding its own line. No other line contains an "s", as
        // "exit 0" and the process number have none, so the first run finds 0 and the second 1.
        const auto starts = [&] {
            std::ifstream in(marker);
            return std::count(std::istreambuf_iterator<char>(in), {}, 's');
        }();
        std::ofstream(marker, std::ios::app) << "s " << getpid() << "\n";
        if (starts > 0) {
            return; // the restarted program
        }
        ShellPlan plan;
        // What the restart runs: the same binary, limited to this test. Without the filter the
        // restarted program would go through every test in it.
        plan.args = {"/proc/self/exe", "--gtest_filter=GtkShellRestart.*"};
        plan.state = std::make_unique<TinhHinh>();
        plan.setup = [](App& app) { app.restart(); };
        auto shell = make_shell(std::move(plan));
        ASSERT_TRUE(shell);
        (*shell)->run([marker](App&, const RunEvent& event) {
            // Opened anew and closed for each event, so the line is in the file before exec
            // replaces the process.
            std::ofstream(marker, std::ios::app) << "exit " << static_cast<int>(event.kind) << "\n";
        });
        // Reached only if run() comes back; a restart that works does not return.
        ADD_FAILURE() << "restart returned";
        return;
    }

    // The process number keeps runs that go on at the same time apart.
    const auto folder =
        std::filesystem::temp_directory_path() / ("nimbrel-restart-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "marker";
    test::Child child = test::Child::start({"/proc/self/exe", "--gtest_filter=GtkShellRestart.*"},
                                           {{"NIMBREL_RESTART_MARKER", file.string()}});
    const auto status =
        child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience));
    EXPECT_EQ(status, 0) << child.read_stderr();
    const std::string pid = std::to_string(child.pid());
    // The same process (exec keeps it) started twice, with the exit event between.
    EXPECT_EQ(file_text(file), "s " + pid + "\nexit 0\ns " + pid + "\n");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace nimbrel
