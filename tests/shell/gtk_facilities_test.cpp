// The shell's facilities as pages use them: through window.nimbrel in the real engine under
// Xvfb, each call checked and answered by the shell.
#include "base/config.h"
#include "runner/scratch_user.h"
#include "shell/gtk_shell_fixture.h"
#include "shell/operations.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace nimbrel {
namespace {

using nlohmann::json;
using namespace shell_test;

class GtkFacilitiesTest : public GtkShellTest {
protected:
    // Opens the main window on a page that calls nothing, with the probe.
    void open_main() {
        shell->create_window(window("main", service + "/quiet.html", {"probe.js"}));
        // The window's first script waits for its page; the report says it ran.
        shell->eval("main", "probe.report({ ready: true });");
        ASSERT_EQ(report(), (json{{"ready", true}}));
    }

    // What the page's script `expression` (a promise) settles with, as the page reports it.
    json page_value(const std::string& expression) {
        shell->eval("main", "Promise.resolve().then(() => " + expression +
                                ").then((value) => probe.report({ value }), (error) => "
                                "probe.report({ error: String(error) }));");
        return report();
    }

    // Calls each [facility, method, args] in order through the page's interface
    // (nimbrel.<facility>.<method>(args)); answers {ok, value} or {ok, error} for each.
    json calls(const json& list) {
        shell->eval("main", "(async (list) => { const results = [];"
                            " for (const [facility, method, args] of list) {"
                            "  try { results.push({ ok: true, value: await "
                            "nimbrel[facility][method](args) }); }"
                            "  catch (error) { results.push({ ok: false, error: String(error) }); }"
                            " } probe.report({ results }); })(" +
                                list.dump() + ");");
        return report().at("results");
    }

    static json ok(json value) { return {{"ok", true}, {"value", std::move(value)}}; }
    static json failed(const std::string& error) { return {{"ok", false}, {"error", error}}; }

    // Each call of `cases` ([facility, method, args], answer) in one round through the page.
    void expect_answers(const std::vector<std::pair<json, json>>& cases) {
        json list = json::array();
        for (const auto& [call, answer] : cases) {
            list.push_back(call);
        }
        const json results = calls(list);
        ASSERT_EQ(results.size(), cases.size()) << results;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(results[i], cases[i].second) << cases[i].first;
        }
    }
};

TEST_F(GtkFacilitiesTest, page_interface_offers_every_listed_operation_by_its_name) {
    open_main();
    // Every facility object's own functions, and those of a window handle.
    const json shape = page_value(R"((() => {
        const out = {};
        for (const [name, value] of Object.entries(nimbrel)) {
            if (typeof value === "object") {
                out[name] = Object.keys(value).filter((k) => typeof value[k] === "function");
            }
        }
        out.handle = Object.keys(nimbrel.window.current()).filter((k) => k !== "label");
        return out;
    })())");
    ASSERT_TRUE(shape.contains("value")) << shape;
    std::map<std::string, std::set<std::string>> offered;
    for (const auto& [facility, names] : shape["value"].items()) {
        offered[facility] = names.get<std::set<std::string>>();
    }
    // What the list says, and the interface's own functions beside it.
    std::map<std::string, std::set<std::string>> expected = {
        {"event", {"listen", "once", "emit", "emitTo"}},
        {"window", {"current", "byLabel"}},
        {"deepLink", {"onOpenUrl"}},
    };
    for (const auto& e : kOperations) {
        if (e.page_name == "-") {
            continue;
        }
        const std::string facility =
            e.facility == "deep-link" ? "deepLink" : std::string(e.facility);
        expected[e.on_handle ? "handle" : facility].insert(std::string(e.page_name));
    }
    EXPECT_EQ(offered, expected);
}

TEST_F(GtkFacilitiesTest, paths_answer_by_the_platforms_rules_and_the_users_folders) {
    open_main();
    test::ScratchUser user;
    const std::string id(config::kAppIdentifier);
    const auto root = user.root().string();
    const auto current = std::filesystem::current_path().string();
    const auto resource = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const auto path = [](const char* method, json args) { return json{"path", method, args}; };
    expect_answers({
        {path("join", {{"paths", {"a", "", "../b/", "c.txt"}}}), ok("b/c.txt")},
        {path("normalize", {{"path", "/a/./b//../c/"}}), ok("/a/c")},
        {path("resolve", {{"paths", {"x", "../y"}}}), ok(current + "/y")},
        {path("resolve", {{"paths", {"x", "/etc", "hosts"}}}), ok("/etc/hosts")},
        {path("dirname", {{"path", "/a/b/c.tar.gz"}}), ok("/a/b")},
        {path("basename", {{"path", "/a/b/c.tar.gz"}}), ok("c.tar.gz")},
        {path("basename", {{"path", "/a/b/c.tar.gz"}, {"ext", ".gz"}}), ok("c.tar")},
        {path("extname", {{"path", "/a/b/c.tar.gz"}}), ok(".gz")},
        {path("isAbsolute", {{"path", "/a"}}), ok(true)},
        {path("isAbsolute", {{"path", "C:\\a"}}), ok(false)},
        {path("resolveDirectory", {{"directory", "appConfig"}}), ok(root + "/config/" + id)},
        {path("resolveDirectory", {{"directory", "appLog"}, {"path", "today.log"}}),
         ok(root + "/data/" + id + "/logs/today.log")},
        {path("resolveDirectory", {{"directory", "appCache"}, {"path", "../../x"}}),
         ok(root + "/x")},
        {path("resolveDirectory", {{"directory", "home"}}), ok(root + "/home")},
        {path("resolveDirectory", {{"directory", "runtime"}}), ok(root + "/run")},
        {path("resolveDirectory", {{"directory", "resource"}}), ok(resource)},
        {path("resolveDirectory", {{"directory", "document"}}),
         failed("this user has no documents folder")},
        {path("resolveDirectory", {{"directory", "Home"}}),
         failed("invalid args `directory` for command `plugin:path|resolve_directory`: no base "
                "folder is called `Home`")},
        {path("join", {{"paths", "a/b"}}),
         failed("invalid args `paths` for command `plugin:path|join`: expected an array of "
                "strings")},
        {path("dirname", json::object()),
         failed("invalid args `path` for command `plugin:path|dirname`: expected a string")},
    });
}

} // namespace
} // namespace nimbrel
