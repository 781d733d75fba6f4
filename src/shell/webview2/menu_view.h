// The pages' menus shown by Win32: a window's menu bar (SetMenu) and pop-ups
// (TrackPopupMenuEx), made from the shell's menu model. Items are named by command ids from
// kFirstCommand on, which a pick (WM_COMMAND, or the pop-up's answer) maps back to the item.
// Lives on the window thread.
#pragma once

#include "shell/menu_events.h"
#include "shell/menus.h"
#include "shell/webview2/gdi_image.h"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::webview2 {

// Command ids below are left to the system and dialogs (IDOK and the like).
inline constexpr UINT kFirstCommand = 0x100;
inline constexpr UINT kLastCommand = 0xFFFF; // WM_COMMAND carries 16 bits

// The message a window gets to show its pending pop-up, once the call that asked for it is
// answered: TrackPopupMenuEx runs a loop of its own until the menu closes.
inline constexpr UINT kShowPopupMessage = WM_APP + 0x31;

// One built menu: its HMENU (with its submenus), the bitmaps of its items' icons, and which
// command id names which item.
class Win32Menu {
public:
    enum class Kind { Bar, Popup };

    // `container` as a menu bar or a pop-up menu, or the system's reason.
    [[nodiscard]] static std::expected<Win32Menu, std::string> build(const MenuContainer& container,
                                                                     Kind kind);

    // Still this object's when a window shows it: the window must let go of it first.
    HMENU handle() const { return m_menu.get(); }
    std::shared_ptr<MenuEntry> entry(UINT command) const { return m_ids.entry(command); }

    // Shows a pop-up at `screen` for `owner` until it closes: the item picked, or null.
    std::shared_ptr<MenuEntry> track(HWND owner, POINT screen) const;

private:
    Win32Menu() : m_ids(kFirstCommand, kLastCommand) {}
    [[nodiscard]] std::expected<void, std::string> fill(HMENU menu, const MenuContainer& container);

    OwnedMenu m_menu;
    std::vector<OwnedBitmap> m_bitmaps;
    MenuPickIds m_ids;
};

// The modifier keys held with a key.
struct HeldKeys {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool win = false;
};

// Whether the key with the virtual-key code `key`, pressed with `held`, is `accelerator`.
bool accelerator_matches(const Accelerator& accelerator, UINT key, HeldKeys held);

// Told of each pick in `window`'s menus; a check item has not changed yet.
using MenuPicked = std::function<void(HWND window, const std::shared_ptr<MenuEntry>& entry)>;

// The menus of the shell's windows: each window's bar, and the pop-up it is to show.
class WindowMenus {
public:
    explicit WindowMenus(MenuPicked picked) : m_picked(std::move(picked)) {}
    WindowMenus(const WindowMenus&) = delete;
    WindowMenus& operator=(const WindowMenus&) = delete;
    ~WindowMenus();

    // `window` shows `menu` as its menu bar from now on.
    [[nodiscard]] std::expected<void, std::string> set_bar(HWND window, std::shared_ptr<Menu> menu);
    // Pops `menu` up at `at` (the window's client pixels), or at the cursor, once the current
    // message is done.
    [[nodiscard]] std::expected<void, std::string>
    popup(HWND window, std::shared_ptr<MenuContainer> menu, std::optional<POINT> at);
    // The model changed: the bars are made again.
    void refresh();
    // The window is being destroyed: its bar is taken back before the system destroys it.
    void forget(HWND window);

    // The item of `window`'s menu bar that the key pressed picks, if any.
    std::shared_ptr<MenuEntry> accelerator_item(HWND window, UINT key, HeldKeys held) const;

    // From the window's procedure: whether the message was a menu's (WM_COMMAND of an item,
    // kShowPopupMessage), handled.
    bool handle(HWND window, UINT message, WPARAM wparam);

private:
    struct Bar {
        std::shared_ptr<Menu> model;
        std::optional<Win32Menu> shown; // its HMENU is the window's while shown
    };
    struct Popup {
        std::shared_ptr<MenuContainer> model;
        std::optional<POINT> at;
    };
    [[nodiscard]] std::expected<void, std::string> show_bar(HWND window, Bar& bar);

    MenuPicked m_picked;
    std::map<HWND, Bar> m_bars;
    std::map<HWND, Popup> m_popups;
};

} // namespace nimbrel::webview2
