// The shell's facilities as pages use them: through window.nimbrel in the real engine under
// Xvfb, each call checked and answered by the shell.
#include "base/config.h"
#include "platform/private_session_bus.h"
#include "shell/gtk_shell_fixture.h"
#include "shell/operations.h"
#include "support/scratch_user.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>

namespace nimbrel {
namespace {

using nlohmann::json;
using namespace shell_test;

// The helpers share one channel: each runs a script in window main and then takes one report. A
// test has to call open_main first, and has to take the reports its own listeners send before it
// calls a helper again, or a listener's report could be taken for the helper's answer.
class GtkFacilitiesTest : public GtkShellTest {
protected:
    // Opens the main window on a page that calls nothing, with the probe.
    void open_main() {
        // The probe script is loaded with the window because the scripts below answer through
        // probe.report; without it no report would come back.
        shell->create_window(window("main", service + "/quiet.html", {"probe.js"}));
        // The window's first script waits for its page; the report says it ran.
        shell->eval("main", "probe.report({ ready: true });");
        // Taking this report here also clears it from the channel, so that the first helper call
        // of a test reads its own answer.
        ASSERT_EQ(report(), (json{{"ready", true}}));
    }

    // What the page's script `expression` (a promise) settles with, as the page reports it.
    json page_value(const std::string& expression) {
        // The expression runs inside a then callback, so one that throws at once becomes a
        // rejection and is still reported, under "error" instead of "value". It is pasted as the
        // body of an arrow function, so an object literal would need parentheses around it.
        shell->eval("main", "Promise.resolve().then(() => " + expression +
                                ").then((value) => probe.report({ value }), (error) => "
                                "probe.report({ error: String(error) }));");
        return report();
    }

    // Calls each [facility, method, args] in order through the page's interface
    // (nimbrel.<facility>.<method>(args)); answers {ok, value} or {ok, error} for each.
    json calls(const json& list) {
        // The calls are awaited one after another, so a later call may use an id that an earlier
        // one was given. A rejection is caught for its own call and the rest still run; all
        // results then come in a single report, in the order of the list.
        shell->eval("main", "(async (list) => { const results = [];"
                            " for (const [facility, method, args] of list) {"
                            "  try { results.push({ ok: true, value: await "
                            "nimbrel[facility][method](args) }); }"
                            "  catch (error) { results.push({ ok: false, error: String(error) }); }"
                            " } probe.report({ results }); })(" +
                                list.dump() + ");");
        // The dumped list is valid as a JavaScript literal, so no parsing is needed on the page.
        // Here at() throws if the report has no "results" key, as a report from elsewhere would
        // not.
        return report().at("results");
    }

    // For an operation with nothing to return, ok(nullptr) expects a "value" key holding null; a
    // result without that key would not compare equal.
    static json ok(json value) { return {{"ok", true}, {"value", std::move(value)}}; }
    // The error is compared as the full text that String(error) gives on the page, so rewording a
    // message in the shell means changing the expectation too.
    static json failed(const std::string& error) { return {{"ok", false}, {"error", error}}; }

    // Each call of `cases` ([facility, method, args], answer) in one round through the page.
    void expect_answers(const std::vector<std::pair<json, json>>& cases) {
        // An explicit array keeps an empty list of cases as [] in the script; a default json would
        // be dumped as null, which the page's loop cannot iterate.
        json list = json::array();
        for (const auto& [call, answer] : cases) {
            list.push_back(call);
        }
        const json results = calls(list);
        // This has to stop the helper when the counts differ, because the loop below indexes
        // results by the position of the case. The loop uses EXPECT, so one wrong answer still
        // lets the later ones be compared, each printed with its call.
        ASSERT_EQ(results.size(), cases.size()) << results;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(results[i], cases[i].second) << cases[i].first;
        }
    }
};

// The two maps are compared whole, so the test fails both when a listed operation has no function
// on the page and when the page offers a function that is not listed. A new entry in kOperations
// needs its page function, and the other way round.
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
    // If the script throws, page_value gives an "error" key instead, and the streamed shape shows
    // its text.
    ASSERT_TRUE(shape.contains("value")) << shape;
    // Names are kept as sets, so the order in which the page or the table lists them does not
    // matter.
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
    // A facility whose entries are all skipped gets no key from this loop. Apart from the three
    // named above, the page must then have no object for it, since even an object without
    // functions would add a key to the offered map.
    for (const auto& e : kOperations) {
        if (e.page_name == "-") {
            continue;
        }
        // The table writes the facility with a hyphen while the page's object has a camel case
        // key, so this one name is translated; the others are used as they stand.
        const std::string facility =
            e.facility == "deep-link" ? "deepLink" : std::string(e.facility);
        // An operation marked on_handle is expected on the object that window.current() returns,
        // not on its facility's object. The page script gathers that object's keys, apart from
        // label, under "handle".
        expected[e.on_handle ? "handle" : facility].insert(std::string(e.page_name));
    }
    EXPECT_EQ(offered, expected);
}

TEST_F(GtkFacilitiesTest, paths_answer_by_the_platforms_rules_and_the_users_folders) {
    open_main();
    // The scratch user is made after the window is open, yet the answers below lie under its root.
    // The folders therefore have to be looked up when a call comes, not once when the shell
    // starts.
    test::ScratchUser user;
    const std::string id(config::kAppIdentifier);
    const auto root = user.root().string();
    // A relative resolve starts from the process's working folder: "x" and "../y" cancel to
    // current/y. An absolute part drops what came before it, so "x", "/etc", "hosts" gives
    // /etc/hosts.
    const auto current = std::filesystem::current_path().string();
    // The resource folder is the one holding the running executable, here the test program, with
    // symbolic links resolved.
    const auto resource = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const auto path = [](const char* method, json args) { return json{"path", method, args}; };
    // The join case skips the empty part and lets ".." cancel "a": a, "", ../b/, c.txt becomes
    // b/c.txt. The cache folder lies two levels below the scratch root, so ../../x from there
    // lands on root/x. Folder names match by exact case, which is why `Home` fails where `home`
    // answers.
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

TEST_F(GtkFacilitiesTest, web_views_are_listed_measured_and_get_their_developer_tools) {
    open_main();
    auto other = window("other", service + "/quiet.html");
    other.title = "other";
    // The size differs from the main window's 1000 by 700, so an answer shows which window was
    // measured: a call without a label gets the caller's numbers, a call with "other" gets 640 by
    // 480.
    other.width = 640;
    other.height = 480;
    shell->create_window(std::move(other));
    WebKitWebView* view = test_view();
    ASSERT_NE(view, nullptr);
    // The inspector belongs to the view and no reference is taken here, so it may be used only
    // while the view lives.
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    const auto webview = [](const char* method, json args = json::object()) {
        return json{"webview", method, args};
    };
    expect_answers({
        {webview("labels"), ok({"main", "other"})},
        {webview("size"), ok({{"width", 1000}, {"height", 700}})},
        {webview("size", {{"label", "other"}}), ok({{"width", 640}, {"height", 480}})},
        // The view fills its window.
        {webview("position"), ok({{"x", 0}, {"y", 0}})},
        {webview("size", {{"label", "none"}}), failed("no window is labelled `none`")},
        {webview("toggleDevtools"), ok(nullptr)},
    });
    // The engine's inspector opens for the calling window's view, and the second toggle closes
    // it.
    EXPECT_TRUE(
        pump_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
    // The toggle's answer is null and says nothing of the inspector's state, so the test pumps the
    // loop until the inspector has a web view. Only then does the second toggle go out; sent
    // earlier, it might not meet an open inspector.
    expect_answers({{webview("toggleDevtools"), ok(nullptr)}});
    EXPECT_TRUE(
        pump_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));
}

// Pixels from their place: distinct values for each channel of each pixel.
std::vector<std::uint8_t> test_pixels(int width, int height) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < width * height; ++i) {
        // The casts wrap at 256. Pixel 0 is (0, 255, 3, 255) and pixel 1 is (13, 254, 10, 129).
        // Alpha is 255 for even pixels and an odd number for odd ones, so it is never zero, and no
        // colour sits under full transparency, where an image encoder might drop it. Up to 256
        // pixels the first three channels do not repeat a value.
        rgba.insert(rgba.end(),
                    {static_cast<std::uint8_t>(i * 13), static_cast<std::uint8_t>(255 - i),
                     static_cast<std::uint8_t>(i * 7 + 3),
                     static_cast<std::uint8_t>(i % 2 == 0 ? 255 : 128 + i)});
    }
    return rgba;
}

// The first widget of `type` under `root`, depth first.
GtkWidget* find_widget(GtkWidget* root, GType type) {
    // The root itself counts as a match, before its children are looked at.
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) {
        return root;
    }
    // A child's whole subtree is searched before its next sibling. The pointer returned is
    // borrowed from the widget tree, so it must not be unreferenced, and it may dangle once the
    // widget is removed.
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = find_widget(child, type)) {
            return found;
        }
    }
    return nullptr;
}

// A menu model as the tests compare it: each item's label, action, accelerator and whether it
// has an icon, and its sections and submenus.
json model_json(GMenuModel* model) {
    // An empty model gives [] and not null. A missing attribute leaves its key out altogether, so
    // an expected item must not name an accelerator or an icon it does not have.
    json out = json::array();
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        json item = json::object();
        for (const char* name : {"label", "action", "accel"}) {
            gchar* value = nullptr;
            // The lookup succeeds only for an attribute of string type, and then hands over a copy
            // that has to be freed here.
            if (g_menu_model_get_item_attribute(model, i, name, "s", &value)) {
                item[name] = value;
                g_free(value);
            }
        }
        // Only the icon's presence is recorded, not its pixels. The returned variant is owned by
        // this function, hence the unref.
        if (GVariant* icon = g_menu_model_get_item_attribute_value(model, i, "icon", nullptr)) {
            item["icon"] = true;
            g_variant_unref(icon);
        }
        for (const char* link : {"section", "submenu"}) {
            // The link comes with a reference of its own, which is dropped once the nested model
            // has been turned into JSON. Sections and submenus nest in the result as they do in
            // the model.
            if (GMenuModel* linked = g_menu_model_get_item_link(model, i, link)) {
                item[link] = model_json(linked);
                g_object_unref(linked);
            }
        }
        out.push_back(item);
    }
    return out;
}

TEST_F(GtkFacilitiesTest, menus_show_in_the_window_and_their_activations_reach_the_page) {
    open_main();
    GtkWidget* window = top_level("test");
    ASSERT_NE(window, nullptr);
    WebKitWebView* view = test_view();
    // The answer comes only after listen has settled, so the listener is in place before the first
    // activation below; an event sent earlier could be missed.
    ASSERT_EQ(page_value("nimbrel.listen('menu://activated', (e) => probe.report({ menu: "
                         "e.payload })).then(() => 'listening')"),
              (json{{"value", "listening"}}));
    // The calls that follow depend on their order. Menus and images draw ids from one count, so
    // the submenu can name items 1 to 4, the menu can name 5, and the image gets 7. The icon is
    // set on item 1 after the submenu was built, so the bar's model shows that a built menu takes
    // later changes.
    const auto menu = [](const char* method, json args) { return json{"menu", method, args}; };
    expect_answers({
        {menu("new",
              {{"kind", "item"}, {"id", "open"}, {"text", "_Open"}, {"accelerator", "Ctrl+O"}}),
         ok(1)},
        {menu("new", {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}}), ok(2)},
        {menu("new", {{"kind", "separator"}}), ok(3)},
        {menu("new", {{"kind", "item"}, {"id", "off"}, {"text", "Off"}, {"enabled", false}}),
         ok(4)},
        {menu("new", {{"kind", "submenu"}, {"text", "_File"}, {"items", {1, 2, 3, 4}}}), ok(5)},
        {menu("new", {{"items", {5}}}), ok(6)},
        {{"image", "new", {{"rgba", test_pixels(2, 2)}, {"width", 2}, {"height", 2}}}, ok(7)},
        {menu("setIcon", {{"rid", 1}, {"icon", 7}}), ok(nullptr)},
        {menu("setAsWindowMenu", {{"rid", 6}}), ok(nullptr)},
        {menu("setAsWindowMenu", {{"rid", 5}}),
         failed("invalid args `rid` for command `plugin:menu|set_as_window_menu`: expected a menu, "
                "not a submenu")},
        {menu("setAsWindowMenu", {{"rid", 6}, {"window", "none"}}),
         failed("no window is labelled `none`")},
    });
    GtkWidget* bar = find_widget(window, GTK_TYPE_POPOVER_MENU_BAR);
    ASSERT_NE(bar, nullptr);
    // The model is read anew at each call, but the bar widget is looked up once. The test
    // therefore counts on the shell keeping this widget in use through later changes, including
    // the switch to the default menu at the end.
    const auto bar_model = [&] {
        return model_json(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar)));
    };
    // The action is named after the item's id, and the accelerator is turned into GTK's form:
    // "Ctrl+O" becomes "<Control>o".
    const json open = {{"label", "_Open"},
                       {"action", "nimbrel-menu.item-1"},
                       {"accel", "<Control>o"},
                       {"icon", true}};
    const json wrap = {{"label", "Wrap"}, {"action", "nimbrel-menu.item-2"}};
    // The number follows the id and not the position: the separator took id 3, so the third
    // visible item is item-4.
    const json off = {{"label", "Off"}, {"action", "nimbrel-menu.item-4"}};
    // The top level of the bar is itself one section, and the submenu sits inside it.
    const auto file = [](json items) {
        return json::array(
            {{{"section", json::array({{{"label", "_File"}, {"submenu", items}}})}}});
    };
    // The separator does not appear as an item. It ends one section and starts the next, so open
    // and wrap stand in the first and off in the second.
    EXPECT_EQ(bar_model(), file(json::array({{{"section", {open, wrap}}}, {{"section", {off}}}})));
    // The view stays in the window, under the bar.
    EXPECT_EQ(find_widget(window, WEBKIT_TYPE_WEB_VIEW), GTK_WIDGET(view));

    // As a click on an item does: the disabled one does nothing, the check item turns on.
    gtk_widget_activate_action(window, "nimbrel-menu.item-4", nullptr);
    // Both activations are sent before a report is read. Had the disabled item 4 sent an event, it
    // would be expected ahead of this one, and the comparison below would fail. The payload
    // carries the check state after the change, and only check items have that key.
    gtk_widget_activate_action(window, "nimbrel-menu.item-2", nullptr);
    EXPECT_EQ(
        report(),
        (json{{"menu", {{"rid", 2}, {"id", "wrap"}, {"window", "main"}, {"checked", true}}}}));
    gtk_widget_activate_action(window, "nimbrel-menu.item-1", nullptr);
    EXPECT_EQ(report(), (json{{"menu", {{"rid", 1}, {"id", "open"}, {"window", "main"}}}}));

    // Changes show at once.
    expect_answers({
        {menu("isChecked", {{"rid", 2}}), ok(true)},
        {menu("setEnabled", {{"rid", 4}, {"enabled", true}}), ok(nullptr)},
        {menu("setText", {{"rid", 1}, {"text", "_Open..."}}), ok(nullptr)},
        {menu("setAccelerator", {{"rid", 1}, {"accelerator", "Shift+Alt+F4"}}), ok(nullptr)},
    });
    // Only the label and the accelerator are replaced; the action and the icon are expected to
    // survive both changes.
    json renamed = open;
    renamed["label"] = "_Open...";
    renamed["accel"] = "<Shift><Alt>F4";
    EXPECT_EQ(bar_model(),
              file(json::array({{{"section", {renamed, wrap}}}, {{"section", {off}}}})));
    // This is the same activation that did nothing before setEnabled, so the report shows that the
    // action itself was switched on, not just the look of the item.
    gtk_widget_activate_action(window, "nimbrel-menu.item-4", nullptr);
    EXPECT_EQ(report(), (json{{"menu", {{"rid", 4}, {"id", "off"}, {"window", "main"}}}}));

    // A pop-up at a place in the view, with the same items and actions.
    expect_answers({
        {menu("popup", {{"rid", 5}, {"at", {{"x", 100}, {"y", 50}}}}), ok(nullptr)},
        {menu("popup", {{"rid", 1}}), failed("resource 1 is a menu item, not a menu or a submenu")},
        {menu("popup", {{"rid", 5}, {"at", {{"x", "left"}}}}),
         failed("invalid args `at` for command `plugin:menu|popup`: expected {\"x\": <number>, "
                "\"y\": <number>}")},
    });
    // The pop-up is attached to the web view, not to the window, so the search starts at the view
    // and cannot find the bar's own popovers.
    GtkWidget* popup = find_widget(GTK_WIDGET(view), GTK_TYPE_POPOVER_MENU);
    ASSERT_NE(popup, nullptr);
    // The answer to the call may come before the pop-up is on screen, so its visibility is
    // awaited.
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_visible(popup) != FALSE; }));
    EXPECT_EQ(model_json(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(popup))),
              json::array({{{"section", {renamed, wrap}}}, {{"section", {off}}}}));
    // The rectangle is in the coordinates of the widget the popover is attached to, here the view,
    // so the page's x and y come back unchanged.
    GdkRectangle pointed{};
    gtk_popover_get_pointing_to(GTK_POPOVER(popup), &pointed);
    EXPECT_EQ((std::pair{pointed.x, pointed.y}), (std::pair{100, 50}));
    // The check item was turned on through the bar and now goes off through the pop-up, so both
    // surfaces share one state per item.
    gtk_widget_activate_action(popup, "nimbrel-menu.item-2", nullptr);
    EXPECT_EQ(
        report(),
        (json{{"menu", {{"rid", 2}, {"id", "wrap"}, {"window", "main"}, {"checked", false}}}}));

    // Without a place, at the pointer: put over the view, below the bar.
    const auto shown_window = test::find_top_level(getpid(), "test");
    // The pointer is moved by window id on the display, so the window has to be found there first,
    // by this process and its title.
    ASSERT_TRUE(shown_window);
    double surface_x = 0;
    double surface_y = 0;
    // The window's content may start away from the corner of its surface, for instance where a
    // shadow is drawn. This offset is added to the view's place in the window, which already takes
    // in the height of the bar.
    gtk_native_get_surface_transform(GTK_NATIVE(window), &surface_x, &surface_y);
    graphene_point_t view_origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t in_window = GRAPHENE_POINT_INIT(0, 0);
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view), window, &view_origin, &in_window));
    // Adding 300 and 200 to the view's corner puts the pointer at (300, 200) within the view,
    // which is where the pop-up has to point when no place is given.
    test::warp_pointer(shown_window->id, static_cast<int>(surface_x + in_window.x) + 300,
                       static_cast<int>(surface_y + in_window.y) + 200);
    expect_answers({{menu("popup", {{"rid", 5}}), ok(nullptr)}});
    // The pop-up is looked up again, because the new call need not reuse the widget of the earlier
    // one.
    popup = find_widget(GTK_WIDGET(view), GTK_TYPE_POPOVER_MENU);
    ASSERT_NE(popup, nullptr);
    gtk_popover_get_pointing_to(GTK_POPOVER(popup), &pointed);
    EXPECT_EQ((std::pair{pointed.x, pointed.y}), (std::pair{300, 200}));

    // The default menu, as every window's menu.
    const json made = calls(json::array({menu("createDefault", json::object())}));
    ASSERT_TRUE(made[0].value("ok", false)) << made;
    // The id is taken from the answer instead of written out, since the test does not assume how
    // many ids the default menu's own items use.
    expect_answers({{menu("setAsAppMenu", {{"rid", made[0]["value"]}}), ok(nullptr)}});
    std::vector<std::string> submenus;
    // The model is kept in a variable because the loop refers to a part of it; looping over a part
    // of a temporary could leave that reference dangling.
    const json shown = bar_model();
    for (const auto& item : shown[0]["section"]) {
        submenus.push_back(item.value("label", ""));
    }
    EXPECT_EQ(submenus, (std::vector<std::string>{"_File", "_Edit", "_View", "_Window"}));
}

// A desktop's StatusNotifierItem host, as small as the tests need: it owns the watcher's name
// on the session bus and records the items that register. Its calls to the items are made
// while the shell's loop runs, as a desktop's come.
class TrayHost {
public:
    // The session bus address is read here, once, so the bus has to be running before a host is
    // made. The host opens its own connection instead of the process's shared one, which gives it
    // a name on the bus separate from the shell's.
    TrayHost() {
        OwnedText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        // The connection is made as a message bus client, so it gets a unique name and may ask for
        // a well-known one. The smart pointer adopts the reference the call returns and does not
        // add another.
        m_bus = gtk::GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        // The handler captures nothing, so it can serve as a plain C callback; the host reaches it
        // as the user data given at registration. That pointer is `this`, so a host must stay
        // where it was built and not be copied or moved.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                const gchar* service = nullptr;
                // The "&s" format borrows the text from the message, so it is copied into the
                // vector's strings before the handler returns. The empty reply is needed as well,
                // or the registering side would wait until its call timed out.
                g_variant_get(parameters, "(&s)", &service);
                static_cast<TrayHost*>(self)->registered.emplace_back(sender, service);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // The object is registered before the name is requested. In the other order the shell
        // could see the name owned and call a watcher that has no such object yet.
        g_dbus_connection_register_object(m_bus.get(), "/StatusNotifierWatcher",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration holds its own reference to the interface description, so the parsed
        // tree can be let go here.
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // The result stays 0 when the request itself fails, so the check below covers both a
        // failed call and a name that was not granted.
        guint32 result = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        EXPECT_EQ(result, 1u) << "the watcher's name was not ours";
    }

    // The reply of a call, pumping the shell's loop until it comes; null on an error.
    GVariant* call(const std::string& destination, const char* path, const char* interface,
                   const char* method, GVariant* parameters) {
        struct Pending {
            GVariant* reply = nullptr;
            bool done = false;
        } pending;
        // The call is asynchronous because the item that must answer runs on the same main loop as
        // the test. A blocking call would stop that loop, and the reply could not be produced.
        g_dbus_connection_call(
            m_bus.get(), destination.c_str(), path, interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                // The error is not kept, so a failed call shows as done with a null reply, unlike
                // a call that ran out of time. A reply that is not null belongs to the caller, who
                // has to unref it.
                p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
                p->done = true;
            },
            &pending);
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        while (!pending.done && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, TRUE);
        }
        EXPECT_TRUE(pending.done) << method;
        return pending.reply;
    }

    // The item's property, printed as GVariant text.
    std::string property(const std::string& item, const char* name) {
        // The Get reply is a tuple around a variant. Unpacking it leaves the bare value, so Status
        // reads as 'Active' with no wrapper. A missing reply becomes a text that matches no
        // expected value, and the test fails with something readable.
        GVariant* reply = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (reply == nullptr) {
            return "(no reply)";
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        gchar* text = g_variant_print(value, FALSE);
        std::string out(text);
        g_free(text);
        // Unpacking gave a second reference, so the value and the reply are each released.
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }

    std::vector<std::pair<std::string, std::string>> registered; // sender, service

private:
    using OwnedText = gtk::OwnedText;
    gtk::GObjectPtr<GDBusConnection> m_bus;
};

std::string printed(GVariant* value) {
    // Null is accepted because call answers it on an error. Otherwise the function takes over the
    // reply and releases it, so a result of call can be passed straight in. Unlike property it
    // prints the whole tuple: a method without results gives "()".
    if (value == nullptr) {
        return "(no reply)";
    }
    gchar* text = g_variant_print(value, FALSE);
    std::string out(text);
    g_free(text);
    g_variant_unref(value);
    return out;
}

TEST_F(GtkFacilitiesTest, tray_icons_are_status_notifier_items_whose_activations_reach_the_page) {
    open_main();
    // The first attempt expects the connection to fail, so it must run before the private bus
    // starts. The test goes through three states in order: no bus, a bus without a host, and a bus
    // with one.
    test::ScratchUser user;
    const auto tray = [](const char* method, json args) { return json{"tray", method, args}; };
    // Without a host, as on a plain X server.
    expect_answers(
        {{tray("new", {{"id", "main-tray"}}),
          failed("no tray icon can be shown: the session bus cannot be reached: Could not "
                 "connect: No such file or directory")}});
    test::PrivateSessionBus bus(user.root(), test::PrivateSessionBus::SecretService::No);
    expect_answers({{tray("new", {{"id", "main-tray"}}),
                     failed("no tray icon can be shown: no StatusNotifierItem host runs on this "
                            "desktop (nothing owns org.kde.StatusNotifierWatcher on the session "
                            "bus)")}});

    // The host is declared after the bus because its constructor connects at once. Locals are
    // destroyed in reverse, so its connection is also released before the bus is torn down.
    TrayHost host;
    // Promise.all settles only when both listeners are in place, so neither the click nor the menu
    // pick below can come too early. The two use different keys, which tells their reports apart.
    ASSERT_EQ(page_value("Promise.all([nimbrel.listen('tray://event', (e) => probe.report({ tray: "
                         "e.payload })), nimbrel.listen('menu://activated', (e) => probe.report({ "
                         "menu: e.payload }))]).then(() => 'listening')"),
              (json{{"value", "listening"}}));
    const auto menu = [](const char* method, json args) { return json{"menu", method, args}; };
    // Rids: the two no-host attempts took 1 and 2.
    expect_answers({
        {{"image",
          "new",
          {{"rgba", {255, 0, 0, 255, 0, 0, 255, 128}}, {"width", 2}, {"height", 1}}},
         ok(3)},
        {menu("new",
              {{"kind", "item"}, {"id", "show"}, {"text", "_Show"}, {"accelerator", "Ctrl+S"}}),
         ok(4)},
        {menu("new", {{"kind", "check"}, {"id", "watch"}, {"text", "Watch"}}), ok(5)},
        {menu("new", {{"items", {4, 5}}}), ok(6)},
        {tray("new", {{"id", "main-tray"},
                      {"icon", 3},
                      {"tooltip", "Nimbrel runs"},
                      {"title", "Nimbrel"},
                      {"menu", 6}}),
         ok({{"rid", 7}, {"id", "main-tray"}})},
        {tray("getById", {{"id", "main-tray"}}), ok(7)},
        {tray("getById", {{"id", "other"}}), ok(nullptr)},
        {tray("new", {{"id", "main-tray"}}), failed("a tray icon with the id `main-tray` exists")},
    });
    // The item registers with the watcher through a bus message, which is handled only while the
    // loop runs, so the test waits for it before it reads the list.
    ASSERT_TRUE(pump_until([&] { return !host.registered.empty(); }));
    // The sender is the unique bus name of the item's connection. It serves as the destination of
    // the calls below, and the item is expected to register under that same name.
    const std::string item = host.registered.front().first;
    EXPECT_EQ(host.registered.front().second, item);
    EXPECT_EQ(host.property(item, "Id"), "'main-tray'");
    EXPECT_EQ(host.property(item, "Title"), "'Nimbrel'");
    EXPECT_EQ(host.property(item, "Status"), "'Active'");
    // The title stands third and the tooltip text fourth, so clearing the tooltip later empties
    // only the last field.
    EXPECT_EQ(host.property(item, "ToolTip"), "('', [], 'Nimbrel', 'Nimbrel runs')");
    // ARGB in network byte order.
    EXPECT_EQ(host.property(item, "IconPixmap"),
              "[(2, 1, [0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]");
    // The icon was made with a menu and nothing was said about the left click, so the host is told
    // to open the menu; setShowMenuOnLeftClick turns this off further down.
    EXPECT_EQ(host.property(item, "ItemIsMenu"), "true");
    EXPECT_EQ(host.property(item, "Menu"), "'/MenuBar'");

    // A click on the icon, and the menu as the host reads it.
    EXPECT_EQ(printed(host.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "Activate", g_variant_new("(ii)", 10, 20))),
              "()");
    EXPECT_EQ(
        report(),
        (json{{"tray",
               {{"rid", 7}, {"id", "main-tray"}, {"kind", "activate"}, {"x", 10}, {"y", 20}}}}));
    // The request asks for the root, to any depth, with all properties. The layout uses the
    // resource ids 4 and 5 as item ids, keeps the underscore that marks the mnemonic, and splits
    // "Ctrl+S" into 'Control' and 's'. Only the check item has toggle keys.
    EXPECT_EQ(printed(host.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))),
              "(1, (0, {'children-display': <'submenu'>}, [<(4, {'label': <'_Show'>, "
              "'enabled': <true>, 'shortcut': <[['Control', 's']]>}, @av [])>, <(5, {'label': "
              "<'Watch'>, 'enabled': <true>, 'toggle-type': <'checkmark'>, 'toggle-state': <0>}, "
              "@av [])>]))");
    // A pick in that menu.
    EXPECT_EQ(printed(host.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", 5, "clicked", g_variant_new_int32(0), 0u))),
              "()");
    // A pick in a tray menu belongs to no window, so "window" is null and "tray" names the icon.
    // The 5 sent in the event is the item's id, and its toggle state goes from 0 to checked.
    EXPECT_EQ(report(), (json{{"menu",
                               {{"rid", 5},
                                {"id", "watch"},
                                {"window", nullptr},
                                {"tray", "main-tray"},
                                {"checked", true}}}}));

    // Changes reach the host.
    expect_answers({
        {tray("setVisible", {{"rid", 7}, {"visible", false}}), ok(nullptr)},
        {tray("setTooltip", {{"rid", 7}, {"tooltip", nullptr}}), ok(nullptr)},
        {tray("setShowMenuOnLeftClick", {{"rid", 7}, {"enable", false}}), ok(nullptr)},
        {tray("setIcon", {{"rid", 7}, {"icon", 6}}), failed("resource 6 is a menu, not an image")},
    });
    // Hiding the icon leaves it registered and readable, with the status Passive; it still answers
    // on the same connection.
    EXPECT_EQ(host.property(item, "Status"), "'Passive'");
    EXPECT_EQ(host.property(item, "ToolTip"), "('', [], 'Nimbrel', '')");
    EXPECT_EQ(host.property(item, "ItemIsMenu"), "false");

    // Removed: its connection goes, and the host sees its name go.
    expect_answers({
        {tray("removeById", {{"id", "main-tray"}}), ok(nullptr)},
        {tray("getById", {{"id", "main-tray"}}), ok(nullptr)},
        {tray("setTitle", {{"rid", 7}, {"title", "x"}}), failed("resource 7 is already closed")},
        {tray("removeById", {{"id", "main-tray"}}), failed("no tray icon has the id `main-tray`")},
    });
    // The question goes to the bus itself, since the item can no longer answer. A unique name
    // lasts exactly as long as its connection, so false means that the connection was closed.
    EXPECT_EQ(
        printed(host.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", item.c_str()))),
        "(false,)");
}

// `rgba` written by ImageMagick as `file` (its extension names the format).
void make_image(const std::filesystem::path& file, int width, int height,
                const std::vector<std::uint8_t>& rgba) {
    const auto raw = file.string() + ".rgba";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the command below reads the file.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(rgba.data()),
               static_cast<std::streamsize>(rgba.size()));
    // Raw pixels carry no header, so width, height and depth are given on the command line, and
    // the "rgba:" prefix names the input's layout.
    const std::string command = "convert -size " + std::to_string(width) + "x" +
                                std::to_string(height) + " -depth 8 'rgba:" + raw + "' '" +
                                file.string() + "'";
    // A missing tool or a failed conversion shows here as a status other than zero, with the
    // command printed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& file) {
    // Going from char to an unsigned byte matters for the JSON sent to the page: a PNG begins with
    // 0x89, which has to be sent as 137 and not as the negative number a signed char would give.
    const std::string text = file_text(file);
    return {text.begin(), text.end()};
}

TEST_F(GtkFacilitiesTest, images_are_made_from_files_bytes_and_pixels_and_freed_by_their_id) {
    const auto folder = make_private_folder(tls().folder, "images-").value();
    // Six pixels make 24 bytes. The same bytes are later passed as 2 by 3, which needs 24 as well,
    // so only the size shows that the given width and height were used.
    const auto pixels = test_pixels(3, 2);
    const auto icon_pixels = test_pixels(16, 16);
    // Opaque, for JPEG, which keeps no alpha and only about the colours.
    std::vector<std::uint8_t> red;
    for (int i = 0; i < 8 * 4; ++i) {
        red.insert(red.end(), {250, 10, 20, 255});
    }
    make_image(folder / "small.png", 3, 2, pixels);
    make_image(folder / "icon.ico", 16, 16, icon_pixels);
    make_image(folder / "red.jpg", 8, 4, red);
    // The name says PNG but the content is plain text, so the failure expected below comes from
    // reading the bytes, not from the extension.
    std::ofstream(folder / "text.png") << "not an image";
    open_main();

    const auto image = [](const char* method, json args) { return json{"image", method, args}; };
    // Closing id 1 does not free the number: the next image gets 6, and later uses of 1 are told
    // it is closed, while 99, never given, gets a different message. In the argument checks, 1 by
    // 1 needs 4 bytes and gets 3. A width of 0 would agree with an empty array, 0 * 1 * 4 being 0,
    // so that case rests on the range check alone.
    const auto rid = [](int id) { return json{{"rid", id}}; };
    // Ids count from 1 in this shell; each made image takes the next.
    expect_answers({
        {image("fromPath", {{"path", (folder / "small.png").string()}}), ok(1)},
        {image("size", rid(1)), ok({{"width", 3}, {"height", 2}})},
        {image("rgba", rid(1)), ok(pixels)},
        {image("fromBytes", {{"bytes", bytes_of(folder / "icon.ico")}}), ok(2)},
        {image("size", rid(2)), ok({{"width", 16}, {"height", 16}})},
        {image("rgba", rid(2)), ok(icon_pixels)},
        {image("fromBytes", {{"bytes", bytes_of(folder / "small.png")}}), ok(3)},
        {image("rgba", rid(3)), ok(pixels)},
        {image("new", {{"rgba", pixels}, {"width", 2}, {"height", 3}}), ok(4)},
        {image("size", rid(4)), ok({{"width", 2}, {"height", 3}})},
        {image("rgba", rid(4)), ok(pixels)},
        {image("fromPath", {{"path", (folder / "red.jpg").string()}}), ok(5)},
        {image("size", rid(5)), ok({{"width", 8}, {"height", 4}})},
        // Freed by its id, once; the id is not given again.
        {{"resources", "close", rid(1)}, ok(nullptr)},
        {image("size", rid(1)), failed("resource 1 is already closed")},
        {{"resources", "close", rid(1)}, failed("resource 1 is already closed")},
        {image("new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}), ok(6)},
        {{"resources", "close", rid(99)}, failed("no resource has the id 99")},
        // What is not an image, and arguments that are not what the operation takes.
        {image("fromPath", {{"path", (folder / "text.png").string()}}),
         failed("the bytes are not an image this shell reads: Unrecognized image file format")},
        {image("fromBytes", {{"bytes", json::array()}}),
         failed("the bytes are not an image this shell reads: there are none")},
        {image("fromPath", {{"path", (folder / "none.png").string()}}),
         failed("cannot read the image `" + (folder / "none.png").string() +
                "`: No such file or directory (os error 2)")},
        {image("fromBytes", {{"bytes", {1, 256}}}),
         failed("invalid args `bytes` for command `plugin:image|from_bytes`: expected an array of "
                "bytes (0 to 255)")},
        {image("new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}),
         failed("invalid args `rgba` for command `plugin:image|new`: expected 4 bytes (width * "
                "height * 4), got 3")},
        {image("new", {{"rgba", json::array()}, {"width", 0}, {"height", 1}}),
         failed("invalid args `width` for command `plugin:image|new`: expected a whole number "
                "from 1 to 65535")},
        {image("size", {{"rid", "2"}}),
         failed("invalid args `rid` for command `plugin:image|size`: expected a resource id")},
    });
}

} // namespace
} // namespace nimbrel
