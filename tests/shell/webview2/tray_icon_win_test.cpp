// Tray icons in Wine's notification area (with Xvfb's display): added, changed and removed
// with Shell_NotifyIconW, their clicks and menu picks told to the pages as on Linux, and the
// icon added again when the notification area announces itself anew.
#include "shell/menu_events.h"
#include "shell/portable_facilities.h"
#include "shell/webview2/tray_icon.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

namespace nimbrel::webview2 {
namespace {

using nlohmann::json;

// Whether the notification area holds the icon of `window`: only an icon it has can change.
bool shown(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

class TrayIconTest : public ::testing::Test {
protected:
    json call(Operation operation, const json& args) {
        auto answer = m_facilities.handle(operation, args);
        if (!answer) {
            return "not handled";
        }
        return *answer ? **answer : json{{"error", answer->error()}};
    }
    std::shared_ptr<TrayIcon> tray(const json& made) {
        return m_facilities.resources()
            .find_as<TrayIcon>(made.at("rid").get<ResourceId>(), "")
            .value();
    }
    HWND window_of(const json& made) {
        auto* icon = dynamic_cast<NotifyIcon*>(tray(made)->presence.get());
        return icon != nullptr ? icon->window() : nullptr;
    }

    std::vector<std::pair<std::string, json>> m_events;
    PortableFacilities m_facilities{FacilityServices{
        .path_style = PathStyle::Windows,
        .resource_dir = {},
        .decode_image = {},
        .menus_changed = {},
        .show_tray =
            [this](TrayIcon& icon) -> std::expected<std::unique_ptr<TrayPresence>, std::string> {
            auto shown =
                NotifyIcon::show(icon, [this](std::string_view event, const json& payload) {
                    m_events.emplace_back(std::string(event), payload);
                });
            if (!shown) {
                return std::unexpected(shown.error());
            }
            return std::move(*shown);
        }}};
};

TEST_F(TrayIconTest, an_icon_is_added_changed_and_removed_in_the_notification_area) {
    const json image =
        call(Operation::ImageNew,
             {{"rgba", std::vector<int>(16 * 16 * 4, 90)}, {"width", 16}, {"height", 16}});
    const json made = call(Operation::TrayNew, {{"id", "main-tray"},
                                                {"icon", image},
                                                {"tooltip", std::string(300, 'x')},
                                                {"title", "Nimbrel"}});
    ASSERT_TRUE(made.contains("rid")) << made;
    EXPECT_EQ(made["id"], "main-tray");
    HWND window = window_of(made);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(shown(window));
    // Every change is shown again; the title is kept though Windows shows none.
    for (const auto& [operation, args] : std::vector<std::pair<Operation, json>>{
             {Operation::TraySetTooltip, {{"tooltip", "Nimbrel runs"}}},
             {Operation::TraySetIcon, {{"icon", nullptr}}},
             {Operation::TraySetVisible, {{"visible", false}}},
             {Operation::TraySetVisible, {{"visible", true}}},
             {Operation::TraySetTitle, {{"title", "Nimbrel 2"}}}}) {
        json with = args;
        with["rid"] = made["rid"];
        EXPECT_EQ(call(operation, with), nullptr) << with;
        EXPECT_TRUE(shown(window)) << with;
    }
    EXPECT_EQ(tray(made)->title, "Nimbrel 2");
    // Removed with its resource.
    EXPECT_EQ(call(Operation::TrayRemoveById, {{"id", "main-tray"}}), nullptr);
    EXPECT_FALSE(shown(window));
    EXPECT_FALSE(::IsWindow(window));
}

TEST_F(TrayIconTest, clicks_on_the_icon_reach_the_page_as_tray_events) {
    const json made = call(Operation::TrayNew, {{"id", "clicks"}});
    ASSERT_TRUE(made.contains("rid")) << made;
    HWND window = window_of(made);
    ASSERT_NE(window, nullptr);
    // As the notification area reports them (NOTIFYICON_VERSION_4: the event and the icon's
    // number in lparam, the position in wparam).
    struct Case {
        UINT event;
        const char* kind; // none: not a click the page hears of
    } cases[] = {
        {NIN_SELECT, "activate"},
        {NIN_KEYSELECT, "activate"},
        {WM_CONTEXTMENU, "context"},
        {WM_MBUTTONUP, "secondary"},
        {WM_LBUTTONDBLCLK, "double-click"},
        {WM_MOUSEMOVE, nullptr},
        {WM_LBUTTONUP, nullptr},
    };
    const ResourceId rid = made["rid"];
    for (const auto& c : cases) {
        m_events.clear();
        ::SendMessageW(window, kTrayCallbackMessage, MAKEWPARAM(12, 34), MAKELPARAM(c.event, 1));
        if (c.kind == nullptr) {
            EXPECT_TRUE(m_events.empty()) << c.event;
            continue;
        }
        ASSERT_EQ(m_events.size(), 1U) << c.kind;
        EXPECT_EQ(m_events[0].first, kTrayEvent);
        EXPECT_EQ(m_events[0].second,
                  (json{{"rid", rid}, {"id", "clicks"}, {"kind", c.kind}, {"x", 12}, {"y", 34}}));
    }
}

TEST_F(TrayIconTest, the_icons_menu_shows_on_a_click_and_its_picks_reach_the_page) {
    const json item =
        call(Operation::MenuNew, {{"kind", "check"}, {"id", "pause"}, {"text", "Pause"}});
    const json menu = call(Operation::MenuNew, {{"items", {item}}});
    const json made = call(Operation::TrayNew, {{"id", "menu-tray"}, {"menu", menu}});
    ASSERT_TRUE(made.contains("rid")) << made;
    HWND window = window_of(made);
    ASSERT_NE(window, nullptr);
    const ResourceId item_rid = item;
    // A left click shows the menu (menuOnLeftClick by default), a right click too; each time
    // the item is picked with the keyboard, which the menu's loop reads as it shows.
    const test::MenuTimeLimit limit;
    for (UINT click : {static_cast<UINT>(NIN_SELECT), static_cast<UINT>(WM_CONTEXTMENU)}) {
        ::PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
        ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
        ::SendMessageW(window, kTrayCallbackMessage, MAKEWPARAM(5, 5), MAKELPARAM(click, 1));
    }
    ASSERT_EQ(m_events.size(), 2U);
    EXPECT_EQ(m_events[0], (std::pair<std::string, json>{std::string(kMenuEvent),
                                                         {{"rid", item_rid},
                                                          {"id", "pause"},
                                                          {"window", nullptr},
                                                          {"tray", "menu-tray"},
                                                          {"checked", true}}}));
    EXPECT_EQ(m_events[1].second["checked"], false);
    // Without the menu on a left click, the left click is the page's.
    m_events.clear();
    EXPECT_EQ(
        call(Operation::TraySetShowMenuOnLeftClick, {{"rid", made["rid"]}, {"enable", false}}),
        nullptr);
    ::SendMessageW(window, kTrayCallbackMessage, MAKEWPARAM(5, 6), MAKELPARAM(NIN_SELECT, 1));
    ASSERT_EQ(m_events.size(), 1U);
    EXPECT_EQ(m_events[0].second["kind"], "activate");
}

TEST_F(TrayIconTest, the_icon_comes_back_when_the_notification_area_starts_again) {
    const json made = call(Operation::TrayNew, {{"id", "again"}, {"tooltip", "back"}});
    ASSERT_TRUE(made.contains("rid")) << made;
    HWND window = window_of(made);
    ASSERT_NE(window, nullptr);
    // As a restarted explorer has lost it...
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof gone;
    gone.hWnd = window;
    gone.uID = 1;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
    EXPECT_FALSE(shown(window));
    // ...and then announces itself to every top-level window.
    ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(shown(window));
}

} // namespace
} // namespace nimbrel::webview2
