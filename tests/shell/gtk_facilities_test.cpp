// The shell's facilities as pages use them: through window.nimbrel in the real engine under
// Xvfb, each call checked and answered by the shell.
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

    // Calls each [command, args] through the page's interface; {cmd, ok, value|error} each.
    json calls(const json& list) {
        shell->eval("main", "probe.calls(" + list.dump() +
                                ").then((results) => probe.report({ results }));");
        return report().at("results");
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

} // namespace
} // namespace nimbrel
