// The pages' menus as Win32 menus, under Wine (with Xvfb's display): the model built into a
// menu and read back with the system's own functions, a window's menu bar and its WM_COMMAND
// picks, and a pop-up picked with the keyboard.
#include "shell/portable_facilities.h"
#include "shell/webview2/menu_view.h"
#include "shell/webview2/window_frame.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

namespace nimbrel::webview2 {
namespace {

using nlohmann::json;

// Drives the menu code through real Win32 calls. The fixture makes menu models through the
// facilities, which hand back resource ids, and keeps a real window whose procedure gives each
// message to the menus under test first. Picks come back through a callback into one list, which
// the tests compare by entry id. Built menus are read back item by item into plain values, so a
// test states a whole menu as one expected list. The accelerator table test needs neither window
// nor model.
constexpr wchar_t kClass[] = L"NimbrelMenuViewTest";
// Lies in the range from WM_APP up that Windows leaves to programs. The pop-up test posts it so
// that the window procedure measures the pop-up while the menu's own loop is dispatching.
constexpr UINT kWherePopupMessage = WM_APP + 0x70;

// One item as the system reads it back.
struct ReadItem {
    std::string text;
    UINT type = 0;  // MFT_*
    UINT state = 0; // MFS_*
    bool submenu = false;
    bool bitmap = false;
    // Compares all five fields, so a field left out of an expected item is still checked, against
    // its default. {.text = "Go\tAlt+F4"} also demands type 0 (a plain string), state 0 (enabled,
    // unchecked), no submenu and no bitmap.
    friend bool operator==(const ReadItem&, const ReadItem&) = default;
};

// GoogleTest finds this through the type's namespace and prints both lists readably when a
// comparison fails; without it the items would show as raw bytes.
std::ostream& operator<<(std::ostream& out, const ReadItem& item) {
    return out << "{\"" << item.text << "\", type " << item.type << ", state " << item.state
               << (item.submenu ? ", submenu" : "") << (item.bitmap ? ", bitmap" : "") << "}";
}

// Reads by position, not by command id, since separators and submenus have no command that finds
// them. Callers that need the command id or the submenu's handle pass a pointer for it; null skips
// it.
ReadItem read_item(HMENU menu, UINT position, UINT* id = nullptr, HMENU* submenu = nullptr) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU | MIIM_ID | MIIM_BITMAP;
    info.dwTypeData = text;
    // On input this is the buffer's capacity in characters, so a text is cut at 255 plus its
    // terminating null.
    info.cch = std::size(text);
    // The TRUE makes the number a position. A failed read marks the test but doesn't stop it: the
    // zeroed structure then gives an empty text, id 0 and a null submenu.
    EXPECT_TRUE(::GetMenuItemInfoW(menu, position, TRUE, &info)) << position;
    if (id != nullptr) {
        *id = info.wID;
    }
    if (submenu != nullptr) {
        *submenu = info.hSubMenu;
    }
    return {.text = test::to_utf8(text),
            .type = info.fType,
            .state = info.fState,
            .submenu = info.hSubMenu != nullptr,
            .bitmap = info.hbmpItem != nullptr};
}

std::vector<ReadItem> read_menu(HMENU menu) {
    std::vector<ReadItem> out;
    // The count is -1 for an invalid handle, so the loop doesn't run and the list comes back
    // empty.
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        out.push_back(read_item(menu, static_cast<UINT>(i)));
    }
    return out;
}

class MenuViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW windows{};
        windows.cbSize = sizeof windows;
        windows.lpfnWndProc = &MenuViewTest::procedure;
        windows.hInstance = ::GetModuleHandleW(nullptr);
        windows.lpszClassName = kClass;
        // The class is never unregistered, so from the second test on in the same process
        // registering fails with "already exists", which is fine: the procedure is static and
        // finds its fixture through each window.
        ASSERT_TRUE(::RegisterClassExW(&windows) != 0 ||
                    ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
        m_window = ::CreateWindowExW(0, kClass, L"menus", WS_OVERLAPPEDWINDOW, 100, 100, 640, 480,
                                     nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
        ASSERT_NE(m_window, nullptr) << "no window: Wine needs an X display (make test-windows "
                                        "runs the suite under Xvfb)";
        ::ShowWindow(m_window, SW_SHOWNORMAL);
    }
    // Runs even after SetUp failed, hence the null check. The bar is taken off before the window
    // goes, because DestroyWindow also destroys a menu still attached to it. The window must go
    // here, while the fixture's members live, since its procedure uses them. Some tests have
    // already called forget; the second call does no harm.
    void TearDown() override {
        if (m_window != nullptr) {
            m_menus.forget(m_window);
            ::DestroyWindow(m_window);
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(
                                    reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        }
        // Null for messages that come before WM_NCCREATE has stored the fixture, such as
        // WM_GETMINMAXINFO; those fall through to the default procedure.
        auto* self = reinterpret_cast<MenuViewTest*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && self->m_menus.handle(window, message, wparam)) {
            return 0;
        }
        // Dispatched by the pop-up's own loop while it shows: where it is.
        if (self != nullptr && message == kWherePopupMessage) {
            // "#32768" is the system's window class for menus. If no pop-up is showing, the
            // rectangle keeps its zeros and the test's position checks fail.
            if (HWND popup = ::FindWindowW(L"#32768", nullptr)) {
                ::GetWindowRect(popup, &self->m_popup_place);
            }
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    // The answer has two layers: the outer is empty if no facility handles the operation, the
    // inner holds either the result or an error text. Either failure marks the test and yields a
    // null json, so the caller goes on.
    json call(Operation operation, const json& args) {
        auto answer = m_facilities.handle(operation, args);
        EXPECT_TRUE(answer && *answer) << (answer ? answer->error() : "not handled");
        return answer && *answer ? **answer : json();
    }
    // Gives the live object behind a resource id, not a copy, so tests can change the model
    // through it. A wrong id or type makes value() throw, which GoogleTest reports as a failure.
    template <typename T>
    std::shared_ptr<T> resource(const json& rid) {
        return m_facilities.resources().find_as<T>(rid.get<ResourceId>(), "").value();
    }

    // The model of the menus the tests show: "_File" holding "_Open..." (Ctrl+O, an icon), a
    // checked "Wrap", a separator and a disabled "Quit && leave" (Ctrl+Q); then "Go" (Alt+F4).
    json model() {
        // 4 by 4 pixels with 4 bytes each: 64 values.
        const json icon =
            call(Operation::ImageNew,
                 {{"rgba", std::vector<int>(4 * 4 * 4, 200)}, {"width", 4}, {"height", 4}});
        const json open = call(Operation::MenuNew, {{"kind", "item"},
                                                    {"id", "open"},
                                                    {"text", "_Open..."},
                                                    {"accelerator", "CmdOrCtrl+O"},
                                                    {"icon", icon}});
        const json wrap =
            call(Operation::MenuNew,
                 {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}});
        const json line = call(Operation::MenuNew, {{"kind", "separator"}});
        const json quit = call(Operation::MenuNew, {{"kind", "item"},
                                                    {"id", "quit"},
                                                    {"text", "Quit & leave"},
                                                    {"accelerator", "Ctrl+Q"},
                                                    {"enabled", false}});
        // Children are named by the ids their own calls returned, so they have to be made before
        // the submenu, and the submenu before the menu that holds it.
        const json file =
            call(Operation::MenuNew,
                 {{"kind", "submenu"}, {"text", "_File"}, {"items", {open, wrap, line, quit}}});
        const json go =
            call(Operation::MenuNew,
                 {{"kind", "item"}, {"id", "go"}, {"text", "Go"}, {"accelerator", "Alt+F4"}});
        return call(Operation::MenuNew, {{"items", {file, go}}});
    }

    PortableFacilities m_facilities{FacilityServices{.path_style = PathStyle::Windows,
                                                     .resource_dir = {},
                                                     .decode_image = {},
                                                     .menus_changed = {},
                                                     .show_tray = {}}};
    // Declared before the menus whose callback fills it: members are destroyed in reverse order,
    // so the list outlives the callback.
    std::vector<std::pair<HWND, std::shared_ptr<MenuEntry>>> m_picked;
    WindowMenus m_menus{[this](HWND window, const std::shared_ptr<MenuEntry>& entry) {
        m_picked.emplace_back(window, entry);
    }};
    HWND m_window = nullptr;
    RECT m_popup_place{};
};

TEST_F(MenuViewTest, the_model_becomes_a_win32_menu_with_its_texts_states_and_submenus) {
    const json menu = model();
    auto built = Win32Menu::build(*resource<Menu>(menu), Win32Menu::Kind::Popup);
    ASSERT_TRUE(built) << built.error();
    // An underscore in the model marks the mnemonic, which Win32 writes as an ampersand: "_File"
    // becomes "&File". The accelerator follows a tab, which Win32 sets in a column of its own.
    EXPECT_EQ(read_menu(built->handle()),
              (std::vector<ReadItem>{{.text = "&File", .submenu = true}, {.text = "Go\tAlt+F4"}}));
    HMENU file = nullptr;
    UINT go = 0;
    read_item(built->handle(), 0, nullptr, &file);
    read_item(built->handle(), 1, &go);
    ASSERT_NE(file, nullptr);
    // "CmdOrCtrl+O" reads as "Ctrl+O" here. The model's "Quit & leave" has its ampersand doubled,
    // as a single one would be taken for a mnemonic mark and not drawn.
    EXPECT_EQ(read_menu(file),
              (std::vector<ReadItem>{{.text = "&Open...\tCtrl+O", .bitmap = true},
                                     {.text = "Wrap", .state = MFS_CHECKED},
                                     {.text = "", .type = MFT_SEPARATOR},
                                     {.text = "Quit && leave\tCtrl+Q", .state = MFS_GRAYED}}));
    // The same states as GetMenuState reports them, by position.
    EXPECT_EQ(::GetMenuState(file, 1, MF_BYPOSITION) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(::GetMenuState(file, 3, MF_BYPOSITION) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(::GetMenuState(file, 0, MF_BYPOSITION) & (MF_CHECKED | MF_GRAYED), 0U);
    // Each item's command id finds it; a separator, a submenu and other numbers find nothing.
    std::vector<std::string> found;
    for (UINT position = 0; position < 4; ++position) {
        UINT id = 0;
        read_item(file, position, &id);
        const auto entry = built->entry(id);
        found.push_back(entry ? entry->id : "-");
    }
    EXPECT_EQ(found, (std::vector<std::string>{"open", "wrap", "-", "quit"}));
    EXPECT_EQ(built->entry(go)->id, "go");
    EXPECT_EQ(built->entry(0), nullptr);
    EXPECT_EQ(built->entry(kLastCommand), nullptr);
}

TEST_F(MenuViewTest, a_window_menu_bar_reports_picks_by_wm_command_and_shows_changes) {
    const json menu = model();
    ASSERT_TRUE(m_menus.set_bar(m_window, resource<Menu>(menu)));
    HMENU bar = ::GetMenu(m_window);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(read_menu(bar).size(), 2U);
    HMENU file = nullptr;
    read_item(bar, 0, nullptr, &file);
    const auto command_of = [&](HMENU in, UINT position) {
        UINT id = 0;
        read_item(in, position, &id);
        return id;
    };
    // As a click on each: the disabled item tells nothing.
    for (UINT position : {0U, 1U, 3U}) {
        ::SendMessageW(m_window, WM_COMMAND, MAKEWPARAM(command_of(file, position), 0), 0);
    }
    ::SendMessageW(m_window, WM_COMMAND, MAKEWPARAM(command_of(bar, 1), 0), 0);
    // SendMessageW returns only once the procedure has run, so the picks are complete here. A
    // message sent directly passes by the system's own greying, so the missing "quit" shows that
    // the menus check the entry themselves.
    std::vector<std::string> picked;
    for (const auto& [window, entry] : m_picked) {
        EXPECT_EQ(window, m_window);
        picked.push_back(entry->id);
    }
    EXPECT_EQ(picked, (std::vector<std::string>{"open", "wrap", "go"}));

    // A changed model shows once refreshed; the window never shows a menu the shell dropped.
    const auto file_entry = resource<Menu>(menu)->entries()[0];
    file_entry->entries()[3]->enabled = true;
    file_entry->entries()[0]->text = "_Open now";
    m_menus.refresh();
    // The handles read before the refresh may belong to a menu that is gone, so the bar and its
    // submenu are fetched again, and the command id below is read from the new one.
    bar = ::GetMenu(m_window);
    read_item(bar, 0, nullptr, &file);
    EXPECT_EQ(read_item(file, 0).text, "&Open now\tCtrl+O");
    EXPECT_EQ(read_item(file, 3).state, static_cast<UINT>(MFS_ENABLED));
    m_picked.clear();
    ::SendMessageW(m_window, WM_COMMAND, MAKEWPARAM(command_of(file, 3), 0), 0);
    ASSERT_EQ(m_picked.size(), 1U);
    EXPECT_EQ(m_picked[0].second->id, "quit");

    m_menus.forget(m_window);
    EXPECT_EQ(::GetMenu(m_window), nullptr);
}

TEST(MenuKeys, a_key_pressed_with_its_modifiers_is_the_accelerator_pages_wrote) {
    struct Case {
        const char* accelerator;
        UINT key;
        // Modifiers left out are false, and the match is exact in both directions: Ctrl+Shift+S is
        // not "CmdOrCtrl+S", and neither is S alone.
        HeldKeys held;
        bool matches;
    } cases[] = {
        {"CmdOrCtrl+S", 'S', {.control = true}, true},
        {"CmdOrCtrl+S", 'S', {.control = true, .shift = true}, false},
        {"CmdOrCtrl+S", 'S', {}, false},
        {"CmdOrCtrl+Shift+S", 'S', {.control = true, .shift = true}, true},
        {"Alt+F4", VK_F4, {.alt = true}, true},
        {"F11", VK_F11, {}, true},
        {"F11", VK_F12, {}, false},
        {"Ctrl+1", '1', {.control = true}, true},
        {"Super+Space", VK_SPACE, {.win = true}, true},
        {"Ctrl+PageDown", VK_NEXT, {.control = true}, true},
        {"Ctrl+Plus", VK_OEM_PLUS, {.control = true}, true},
        {"Ctrl+Plus", VK_ADD, {.control = true}, true},
        {"Ctrl+-", VK_SUBTRACT, {.control = true}, true},
        {"Delete", VK_DELETE, {}, true},
        {"Escape", VK_RETURN, {}, false},
    };
    for (const auto& c : cases) {
        // Keys are virtual-key codes, where letters and digits equal their capital ASCII
        // characters. One accelerator may match several keys: "Ctrl+Plus" takes both VK_OEM_PLUS
        // and the number pad's VK_ADD.
        EXPECT_EQ(accelerator_matches(parse_accelerator(c.accelerator).value(), c.key, c.held),
                  c.matches)
            << c.accelerator << " and key " << c.key;
    }
}

TEST_F(MenuViewTest, the_keys_of_a_menu_bars_items_find_them_and_only_while_they_can_be_picked) {
    const json menu = model();
    ASSERT_TRUE(m_menus.set_bar(m_window, resource<Menu>(menu)));
    const auto id_of = [&](UINT key, HeldKeys held) {
        const auto entry = m_menus.accelerator_item(m_window, key, held);
        return entry ? entry->id : std::string("-");
    };
    EXPECT_EQ(id_of('O', {.control = true}), "open");
    EXPECT_EQ(id_of(VK_F4, {.alt = true}), "go");
    EXPECT_EQ(id_of('Q', {.control = true}), "-"); // disabled
    EXPECT_EQ(id_of('O', {}), "-");
    // No refresh follows, so the lookup has to read the model itself and not the built menu.
    // "open" is still enabled on its own; its disabled parent is what rules it out, while "go"
    // lies outside that submenu.
    resource<Menu>(menu)->entries()[0]->enabled = false; // the whole "File" submenu
    EXPECT_EQ(id_of('O', {.control = true}), "-");
    EXPECT_EQ(id_of(VK_F4, {.alt = true}), "go");
    m_menus.forget(m_window);
    EXPECT_EQ(id_of(VK_F4, {.alt = true}), "-");
}

TEST_F(MenuViewTest, a_popup_shows_at_its_point_and_reports_the_item_picked) {
    const json menu = model();
    const auto file = std::shared_ptr<MenuContainer>(resource<Menu>(menu)->entries()[0]);
    // Two pop-ups, each measured and picked with the keyboard the moment it shows: the first
    // item, then the second (the menu's loop reads the messages already queued, in order).
    for (int downs : {1, 2}) {
        // Cleared each round, so that the first pop-up's place can't pass for the second's; the
        // point moves as well, from x 20 to x 40.
        m_popup_place = {};
        const POINT at{20 * downs, 30};
        ASSERT_TRUE(m_menus.popup(m_window, file, at));
        ::PostMessageW(m_window, kWherePopupMessage, 0, 0);
        // A fresh pop-up has nothing selected: one Down reaches "open", two reach "wrap".
        for (int i = 0; i < downs; ++i) {
            ::PostMessageW(m_window, WM_KEYDOWN, VK_DOWN, 0);
        }
        ::PostMessageW(m_window, WM_KEYDOWN, VK_RETURN, 0);
        // Until the pop-up has shown and closed.
        const test::MenuTimeLimit limit;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            // Dispatching this message runs the menu's own loop and returns only when the pop-up
            // has closed. No messages are pumped for this round afterwards, so its place and its
            // pick must both be recorded by now.
            if (message.message == kShowPopupMessage) {
                break;
            }
        }
        // Its top left corner at the point in the window's client area.
        POINT screen = at;
        ::ClientToScreen(m_window, &screen);
        // The point was given in client coordinates and GetWindowRect answers in screen
        // coordinates, hence the conversion.
        EXPECT_EQ(m_popup_place.left, screen.x) << downs;
        EXPECT_EQ(m_popup_place.top, screen.y) << downs;
    }
    ASSERT_EQ(m_picked.size(), 2U);
    EXPECT_EQ(m_picked[0].second->id, "open");
    EXPECT_EQ(m_picked[1].second->id, "wrap");
}

} // namespace
} // namespace nimbrel::webview2
