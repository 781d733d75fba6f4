// The menu model as pages build it, through the portable facilities.
#include "shell/menu_events.h"
#include "shell/menus.h"
#include "shell/portable_facilities.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using nlohmann::json;

// Reading ignores letter case in modifier names and accepts several spellings for one:
// `CmdOrCtrl`, `commandorcontrol` and `Ctrl` all set control, and `Option` sets alt. A letter key
// is kept in lower case, so `S` becomes `s`, while a named key keeps its canonical spelling. The
// plus sign both separates and names a key: `Ctrl++` and `Ctrl+Plus` give the same result, but
// `Ctrl+` has no key and is refused. Also refused are a modifier given twice, an unknown modifier,
// a blank key and names outside the known keys, such as `F25` or `Sx`.
TEST(Accelerator, reads_key_combinations_as_pages_write_them) {
    struct Case {
        const char* text;
        // Modifiers not set in a row stay false, so the comparison also catches one the parser
        // sets by mistake. An empty optional marks text that must be refused.
        std::optional<Accelerator> parsed;
    } cases[] = {
        {"CmdOrCtrl+Shift+S", Accelerator{.control = true, .shift = true, .key = "s"}},
        {"commandorcontrol+q", Accelerator{.control = true, .key = "q"}},
        {"Alt+F4", Accelerator{.alt = true, .key = "F4"}},
        {"Super+Space", Accelerator{.super = true, .key = "Space"}},
        {"Ctrl++", Accelerator{.control = true, .key = "+"}},
        {"Ctrl+Plus", Accelerator{.control = true, .key = "+"}},
        {"F11", Accelerator{.key = "F11"}},
        {"Option+PageDown", Accelerator{.alt = true, .key = "PageDown"}},
        {"Ctrl+/", Accelerator{.control = true, .key = "/"}},
        {"", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl+Ctrl+S", std::nullopt},
        {"Hyper+S", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+Sx", std::nullopt},
        {"Ctrl+ ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_accelerator(c.text);
        if (c.parsed) {
            EXPECT_EQ(parsed, *c.parsed) << c.text;
        } else {
            // Ends the test if the text was parsed after all, so that the next line reads error()
            // only from a refusal.
            ASSERT_FALSE(parsed) << c.text;
            // The message quotes the text exactly as given, even when it is empty. A menu command
            // puts its own prefix before this same sentence, as the `Ctrl+Nope` step further down
            // shows.
            EXPECT_EQ(parsed.error(), "`" + std::string(c.text) + "` is not a key combination");
        }
    }
}

// The label is built from the parsed fields, not from the page's text, so the order and case typed
// by the page are lost. Modifiers come out as Ctrl, Shift, Alt, Win:
// `Shift+Alt+Ctrl+Super+PageDown` prints as `Ctrl+Shift+Alt+Win+PageDown`. A letter stored in
// lower case is shown in upper case, and the key stored as `+` gives `Ctrl++`.
TEST(Accelerator, shows_as_menus_print_it_beside_the_item) {
    struct Case {
        const char* text;
        const char* label;
    } cases[] = {
        {"CmdOrCtrl+Shift+S", "Ctrl+Shift+S"},
        {"alt+f4", "Alt+F4"},
        {"Super+Space", "Win+Space"},
        {"Shift+Alt+Ctrl+Super+PageDown", "Ctrl+Shift+Alt+Win+PageDown"},
        {"Ctrl+Plus", "Ctrl++"},
        {"Ctrl+/", "Ctrl+/"},
        {"Delete", "Delete"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accelerator_label(parse_accelerator(c.text).value()), c.label) << c.text;
    }
}

// Pages mark the mnemonic with an underscore, and the second argument is the platform's marker. A
// doubled underscore stands for a literal one, and one at the very end has nothing to mark and
// stays. A marker character already in the text must be doubled, or the platform would take it for
// a mnemonic: in `R&_D` the `&` becomes `&&` and `_D` becomes `&D`, which gives `R&&&D`.
TEST(MenuText, marks_the_mnemonic_as_the_platform_does) {
    struct Case {
        const char* text;
        const char* marked;
    } cases[] = {
        {"_File", "&File"},
        {"Cu_t", "Cu&t"},
        {"Save __all", "Save _all"},
        {"Fish && chips", "Fish &&&& chips"},
        {"R&_D", "R&&&D"},
        {"trailing_", "trailing_"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mnemonic_text(c.text, '&'), c.marked) << c.text;
    }
}

// Resource ids are 64 bits wide and may not fit a menu command, so each shown entry borrows a
// number from a small range. The test follows that number from handing out to lookup, then checks
// which entries can be picked and what event a pick sends.
TEST(MenuPicks, small_numbers_find_their_items_while_they_live) {
    auto item = std::make_shared<MenuEntry>(MenuEntryKind::Item);
    item->rid = 7;
    item->id = "open";
    auto check = std::make_shared<MenuEntry>(MenuEntryKind::Check);
    check->rid = 1ULL << 40; // larger than any command id
    check->id = "wrap";
    check->checked = true;
    auto off = std::make_shared<MenuEntry>(MenuEntryKind::Item);
    off->enabled = false;
    // Both ends belong to the range, so 100 to 101 has room for exactly two entries.
    MenuPickIds ids(100, 101);
    EXPECT_EQ(ids.add(item), 100U);
    EXPECT_EQ(ids.add(check), 101U);
    EXPECT_EQ(ids.add(off), std::nullopt); // the range is full
    EXPECT_EQ(ids.entry(100), item);
    EXPECT_EQ(ids.entry(101), check);
    // Zero, the number just below the range and the one just above it must find nothing. 102 is
    // what the refused third entry would have got had the range not ended.
    for (std::uint32_t none : {0U, 99U, 102U}) {
        EXPECT_EQ(ids.entry(none), nullptr) << none;
    }
    // This was the last owner of the check entry. The lookup coming back null shows that the table
    // does not keep entries alive, so callers must test the result even for a number it handed
    // out.
    check.reset();
    EXPECT_EQ(ids.entry(101), nullptr); // gone with its menu
    // `item` is still owned here, so the null that follows comes from clearing the table and not
    // from the entry's end.
    ids.clear();
    EXPECT_EQ(ids.entry(100), nullptr);

    // An entry can be picked when its kind is one that acts and it is enabled. Separators and
    // submenus never qualify, though both are enabled by default here.
    EXPECT_TRUE(pickable(*item));
    EXPECT_FALSE(pickable(*off));
    EXPECT_FALSE(pickable(MenuEntry(MenuEntryKind::Separator)));
    EXPECT_FALSE(pickable(MenuEntry(MenuEntryKind::Submenu)));
    // The window and tray names go in by pointer because either may be absent.
    const std::string window = "main";
    const std::string tray = "main-tray";
    MenuEntry wrap(MenuEntryKind::Check);
    wrap.rid = 3;
    wrap.id = "wrap";
    // Without a tray the event has no `tray` key at all, and a plain item has no `checked` key.
    EXPECT_EQ(menu_event(*item, &window, nullptr),
              (json{{"rid", 7}, {"id", "open"}, {"window", "main"}}));
    // A missing window is different: its key stays, with null as the value. A check entry also
    // reports its state, even when that is false.
    EXPECT_EQ(menu_event(wrap, nullptr, &tray), (json{{"rid", 3},
                                                      {"id", "wrap"},
                                                      {"window", nullptr},
                                                      {"tray", "main-tray"},
                                                      {"checked", false}}));
}

// Each test gets a new fixture, so resource ids start again at 1 and the change count at 0. The
// expected ids in the tests rely on that.
class MenuModel : public ::testing::Test {
protected:
    // Counts the calls of `menus_changed`. It is declared before `facilities` because the callback
    // writes to it: members are built in this order and destroyed in reverse, so the counter
    // outlives the object that calls back. Creating a menu, closing a resource and calls that end
    // in an error leave the count as it was.
    int changes = 0;
    // Only the change callback is supplied. No image decoder is needed, since the image in the
    // steps below is given as raw RGBA values with its size.
    PortableFacilities facilities{FacilityServices{.path_style = PathStyle::Posix,
                                                   .resource_dir = {},
                                                   .decode_image = {},
                                                   .menus_changed = [this] { ++changes; },
                                                   .show_tray = {}}};

    // The answer of one call: its value, or {"error": text}.
    json call(Operation operation, const json& args) {
        // The answer has two layers. The outer one is empty when these facilities leave the
        // operation to someone else; the inner one holds either the value or the error text.
        // Flattening both into one json lets a table row state any outcome.
        auto answer = facilities.handle(operation, args);
        if (!answer) {
            return "not handled";
        }
        return *answer ? **answer : json{{"error", answer->error()}};
    }
};

// The steps share one set of facilities, so their order matters and ids follow creation, images
// included. Menu 5 starts as 2, 3, 4. Prepending 6 gives 6, 2, 3, 4; inserting 1 at position 2
// gives 6, 2, 1, 3, 4; removing position 0 and then entry 3 leaves 2, 1, 4, as the second listing
// shows. Entry 1 sits in submenu 4 as well, so one entry may have several parents, and the first
// lookup of `open` finds it through that submenu. Submenu 8 holds 4, so appending 8 to 4 would
// close a loop and is refused.
TEST_F(MenuModel, builds_changes_and_describes_menus_by_resource_id) {
    using O = Operation;
    // Each step in order: the call, and its answer.
    const std::vector<std::tuple<O, json, json>> steps = {
        {O::MenuNew,
         {{"kind", "item"}, {"id", "open"}, {"text", "_Open"}, {"accelerator", "Ctrl+O"}},
         1},
        {O::MenuNew, {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}, 2},
        {O::MenuNew, {{"kind", "separator"}}, 3},
        {O::MenuNew, {{"kind", "submenu"}, {"id", "more"}, {"text", "More"}, {"items", {1}}}, 4},
        {O::MenuNew, {{"items", {2, 3, 4}}}, 5},
        {O::MenuItems,
         {{"rid", 5}},
         {{{"rid", 2},
           {"kind", "check"},
           {"id", "wrap"},
           {"text", "Wrap"},
           {"enabled", true},
           {"checked", true},
           {"accelerator", nullptr},
           {"icon", false}},
          {{"rid", 3}, {"kind", "separator"}},
          {{"rid", 4}, {"kind", "submenu"}, {"id", "more"}, {"text", "More"}, {"enabled", true}}}},
        {O::MenuGet,
         {{"rid", 5}, {"id", "open"}},
         {{"rid", 1},
          {"kind", "item"},
          {"id", "open"},
          {"text", "_Open"},
          {"enabled", true},
          {"accelerator", "Ctrl+O"},
          {"icon", false}}},
        {O::MenuGet, {{"rid", 5}, {"id", "none"}}, nullptr},
        {O::MenuNew, {{"kind", "item"}, {"id", "first"}, {"text", "First"}}, 6},
        {O::MenuPrepend, {{"rid", 5}, {"items", {6}}}, nullptr},
        {O::MenuInsert, {{"rid", 5}, {"items", {1}}, {"position", 2}}, nullptr},
        {O::MenuRemoveAt, {{"rid", 5}, {"position", 0}}, 6},
        {O::MenuRemove, {{"rid", 5}, {"item", 3}}, nullptr},
        {O::MenuRemove, {{"rid", 5}, {"item", 3}}, {{"error", "resource 3 is not in this menu"}}},
        {O::MenuSetText, {{"rid", 2}, {"text", "Wrap lines"}}, nullptr},
        {O::MenuText, {{"rid", 2}}, "Wrap lines"},
        {O::MenuSetEnabled, {{"rid", 1}, {"enabled", false}}, nullptr},
        {O::MenuIsEnabled, {{"rid", 1}}, false},
        {O::MenuSetChecked, {{"rid", 2}, {"checked", false}}, nullptr},
        {O::MenuIsChecked, {{"rid", 2}}, false},
        {O::MenuIsChecked,
         {{"rid", 1}},
         {{"error", "resource 1 is a menu item, not a check menu item"}}},
        {O::MenuSetAccelerator, {{"rid", 1}, {"accelerator", nullptr}}, nullptr},
        {O::MenuSetAccelerator,
         {{"rid", 1}, {"accelerator", "Ctrl+Nope"}},
         {{"error", "invalid args `accelerator` for command `plugin:menu|set_accelerator`: "
                    "`Ctrl+Nope` is not a key combination"}}},
        {O::ImageNew, {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}, 7},
        {O::MenuSetIcon, {{"rid", 1}, {"icon", 7}}, nullptr},
        {O::MenuSetIcon,
         {{"rid", 1}, {"icon", 5}},
         {{"error", "resource 5 is a menu, not an image"}}},
        {O::MenuItems,
         {{"rid", 5}},
         {{{"rid", 2},
           {"kind", "check"},
           {"id", "wrap"},
           {"text", "Wrap lines"},
           {"enabled", true},
           {"checked", false},
           {"accelerator", nullptr},
           {"icon", false}},
          {{"rid", 1},
           {"kind", "item"},
           {"id", "open"},
           {"text", "_Open"},
           {"enabled", false},
           {"accelerator", nullptr},
           {"icon", true}},
          {{"rid", 4}, {"kind", "submenu"}, {"id", "more"}, {"text", "More"}, {"enabled", true}}}},
        // A submenu inside itself, directly or through another.
        {O::MenuAppend,
         {{"rid", 4}, {"items", {4}}},
         {{"error", "invalid args `items` for command `plugin:menu|append`: a submenu cannot hold "
                    "itself"}}},
        {O::MenuNew, {{"kind", "submenu"}, {"text", "Inner"}, {"items", {4}}}, 8},
        {O::MenuAppend,
         {{"rid", 4}, {"items", {8}}},
         {{"error", "invalid args `items` for command `plugin:menu|append`: a submenu cannot hold "
                    "itself"}}},
        {O::MenuAppend,
         {{"rid", 1}, {"items", {2}}},
         {{"error", "resource 1 is a menu item, not a menu or a submenu"}}},
        {O::MenuAppend,
         {{"rid", 5}, {"items", {5}}},
         {{"error", "resource 5 is a menu, not a menu entry"}}},
        {O::MenuNew,
         {{"kind", "button"}},
         {{"error", "invalid args `kind` for command `plugin:menu|new`: expected \"menu\", "
                    "\"item\", \"check\", \"separator\" or \"submenu\""}}},
        {O::ResourcesClose, {{"rid", 2}}, nullptr},
        {O::MenuText, {{"rid", 2}}, {{"error", "resource 2 is already closed"}}},
        {O::MenuSetAsHelpMenu, {{"rid", 4}}, nullptr},
        // Showing menus is the backend's.
        {O::MenuPopup, {{"rid", 5}}, "not handled"},
        {O::MenuSetAsWindowMenu, {{"rid", 5}}, "not handled"},
    };
    int step = 0;
    for (const auto& [operation, args, answer] : steps) {
        // A mismatch does not stop the run, and later steps build on earlier ones, so look at the
        // first failing step. The printed number counts from 0.
        EXPECT_EQ(call(operation, args), answer)
            << "step " << step << ": " << command_name(operation) << " " << args;
        ++step;
    }
    // Every change that a shown menu would show told the backend: prepend, insert, remove_at,
    // remove, set_text, set_enabled, set_checked, set_accelerator, set_icon.
    EXPECT_EQ(changes, 9);
}

// The default menu is read back through the same calls a page would use, one level at a time.
TEST_F(MenuModel, the_default_menu_holds_the_usual_submenus_with_native_items) {
    const json menu = call(Operation::MenuCreateDefault, json::object());
    // A failed call would give an object or a string here, and the calls below need a real
    // resource id.
    ASSERT_TRUE(menu.is_number()) << menu;
    std::vector<std::string> submenus;
    for (const auto& entry : call(Operation::MenuItems, {{"rid", menu}})) {
        EXPECT_EQ(entry["kind"], "submenu");
        submenus.push_back(entry["text"]);
    }
    EXPECT_EQ(submenus, (std::vector<std::string>{"_File", "_Edit", "_View", "_Window"}));
    // Index 1 is the `_Edit` submenu in the order checked above. Submenus are resources too, so
    // the id from the listing can itself be listed.
    const json edit = call(Operation::MenuItems,
                           {{"rid", call(Operation::MenuItems, {{"rid", menu}})[1]["rid"]}});
    // Must stop the test on a wrong size: indexing a const json array past its end is undefined
    // behaviour.
    ASSERT_EQ(edit.size(), 5u);
    EXPECT_EQ(edit[1]["text"], "_Copy");
    // The accelerator comes back in the form pages write, not as the printed label, which would be
    // `Ctrl+C`.
    EXPECT_EQ(edit[1]["accelerator"], "CmdOrCtrl+C");
    EXPECT_EQ(edit[3]["kind"], "separator");
}

} // namespace
} // namespace nimbrel
