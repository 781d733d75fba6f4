/*
 * Turns the shell's menu model into Win32 menus, and picks from a bar, a pop-up or an accelerator
 * key back into model entries. Building walks the containers recursively and gives each item that
 * can name a command an id; a bar's WM_COMMAND or a pop-up's return value is looked up by that id.
 * Bars are kept per window with their model, and are built anew when it changes. Pop-ups are
 * stored first and built only when the posted message arrives. Picks from both go to m_picked,
 * while an accelerator's entry is only returned to the caller.
 */
#include "platform/win/system_error.h"
#include "platform/win/wide_text.h"
#include "shell/webview2/menu_view.h"

#include <cctype>
#include <string_view>
#include <utility>

namespace nimbrel::webview2 {
namespace {

// The virtual-key code of an accelerator's key, or 0 for one no key of this keyboard makes.
UINT virtual_key(const std::string& key) {
    static constexpr std::pair<std::string_view, UINT> kNamed[] = {
        {"Enter", VK_RETURN},
        {"Escape", VK_ESCAPE},
        {"Space", VK_SPACE},
        {"Tab", VK_TAB},
        {"Backspace", VK_BACK},
        {"Delete", VK_DELETE},
        {"Insert", VK_INSERT},
        {"Home", VK_HOME},
        {"End", VK_END},
        {"PageUp", VK_PRIOR},
        {"PageDown", VK_NEXT},
        {"Up", VK_UP},
        {"Down", VK_DOWN},
        {"Left", VK_LEFT},
        {"Right", VK_RIGHT},
        // The keys that carry them, whichever character the shift key makes of them.
        {"+", VK_OEM_PLUS},
        {"-", VK_OEM_MINUS},
    };
    // Names are compared exactly, case included, and come first: "+" and "-" must not reach the
    // layout lookup below.
    for (const auto& [name, code] : kNamed) {
        if (key == name) {
            return code;
        }
    }
    // The F keys' codes are consecutive: "F5" gives VK_F1 + (5 - 1), which is VK_F5. A lone "F" is
    // too short and goes on as a single character.
    if (key.size() >= 2 && key[0] == 'F') {
        return VK_F1 + static_cast<UINT>(std::stoi(key.substr(1)) - 1);
    }
    if (key.size() != 1) {
        return 0;
    }
    const char c = key[0];
    // Letters and digits have their upper-case ASCII code as virtual key: 'a' becomes 0x41.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return static_cast<UINT>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Other characters are where the keyboard's layout puts them.
    const SHORT scan = ::VkKeyScanW(static_cast<wchar_t>(c));
    // The low byte is the key, the high byte the shift state the character needs. On a US layout
    // '?' gives 0x01BF, of which 0xBF is kept; the shift key is compared separately, from the
    // accelerator's own flag.
    return scan == -1 ? 0 : static_cast<UINT>(scan & 0xFF);
}

// Searches depth first in menu order, so the first pickable entry with a matching accelerator wins
// over later duplicates. An entry that is not pickable does not block a later one with the same
// key.
std::shared_ptr<MenuEntry> find_accelerator(const MenuContainer& container, UINT key,
                                            HeldKeys held) {
    for (const auto& entry : container.entries()) {
        if (entry->accelerator && pickable(*entry) &&
            accelerator_matches(*entry->accelerator, key, held)) {
            return entry;
        }
        // A disabled submenu's items are out of reach.
        if (entry->entry_kind() == MenuEntryKind::Submenu && entry->enabled) {
            if (auto found = find_accelerator(*entry, key, held)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

bool accelerator_matches(const Accelerator& accelerator, UINT key, HeldKeys held) {
    // Modifiers must match exactly: Ctrl+S is not picked while Shift is held too.
    if (accelerator.control != held.control || accelerator.shift != held.shift ||
        accelerator.alt != held.alt || accelerator.super != held.win) {
        return false;
    }
    const UINT wanted = virtual_key(accelerator.key);
    if (wanted == 0) {
        return false;
    }
    // The number pad's plus and minus are the same keys to a page.
    return key == wanted || (wanted == VK_OEM_PLUS && key == VK_ADD) ||
           (wanted == VK_OEM_MINUS && key == VK_SUBTRACT);
}

std::expected<Win32Menu, std::string> Win32Menu::build(const MenuContainer& container, Kind kind) {
    Win32Menu built;
    built.m_menu = OwnedMenu(kind == Kind::Bar ? ::CreateMenu() : ::CreatePopupMenu());
    if (!built.m_menu) {
        return std::unexpected("cannot make a menu: " + last_error_text());
    }
    // The root menu already has its owner here, so a failure partway destroys it together with the
    // submenus inserted so far.
    if (auto filled = built.fill(built.m_menu.get(), container); !filled) {
        return std::unexpected(filled.error());
    }
    return built;
}

// Appends the container's entries to `menu`, calling itself for submenus. All levels share m_ids,
// so ids are unique across the whole menu: 0xFFFF - 0x100 + 1 = 65280 at most. Separators and
// submenus use none.
std::expected<void, std::string> Win32Menu::fill(HMENU menu, const MenuContainer& container) {
    // Icons the size of the check mark, beside the text.
    const int icon_side = ::GetSystemMetrics(SM_CXMENUCHECK);
    for (const auto& entry : container.entries()) {
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        // Declared outside the branches because item.dwTypeData points into it until
        // InsertMenuItemW has copied the text.
        std::wstring text;
        OwnedMenu submenu;
        if (entry->entry_kind() == MenuEntryKind::Separator) {
            item.fMask = MIIM_FTYPE;
            item.fType = MFT_SEPARATOR;
        } else {
            text = widen(mnemonic_text(entry->text, '&'));
            item.fMask = MIIM_STRING | MIIM_STATE;
            item.fState = entry->enabled ? MFS_ENABLED : MFS_GRAYED;
            if (entry->entry_kind() == MenuEntryKind::Submenu) {
                submenu = OwnedMenu(::CreatePopupMenu());
                if (!submenu) {
                    return std::unexpected("cannot make a menu: " + last_error_text());
                }
                // Filled before it is attached: on failure `submenu` still owns the menu and
                // destroys it.
                if (auto filled = fill(submenu.get(), *entry); !filled) {
                    return filled;
                }
                item.fMask |= MIIM_SUBMENU;
                item.hSubMenu = submenu.get();
            } else {
                const auto id = m_ids.add(entry);
                if (!id) {
                    return std::unexpected(std::string("the menu has more items than Win32 "
                                                       "menus can name"));
                }
                item.fMask |= MIIM_ID;
                item.wID = *id;
                if (entry->entry_kind() == MenuEntryKind::Check && entry->checked) {
                    item.fState |= MFS_CHECKED;
                }
                // Win32 puts what follows a tab at the menu's right edge.
                if (entry->accelerator) {
                    text += L"\t" + widen(accelerator_label(*entry->accelerator));
                }
                if (entry->icon) {
                    // An icon that cannot be turned into a bitmap is left out, and the item still
                    // appears.
                    if (auto bitmap = bitmap_of(*entry->icon, icon_side, Alpha::Premultiplied)) {
                        item.fMask |= MIIM_BITMAP;
                        item.hbmpItem = bitmap.get();
                        // A menu does not own its items' bitmaps, so they are kept here for as
                        // long as the menu may be drawn.
                        m_bitmaps.push_back(std::move(bitmap));
                    }
                }
            }
            item.dwTypeData = text.data();
        }
        // With TRUE the second argument is a position, and the current count means the end.
        if (!::InsertMenuItemW(menu, ::GetMenuItemCount(menu), TRUE, &item)) {
            return std::unexpected("cannot make a menu: " + last_error_text());
        }
        // The parent menu destroys it from now on.
        (void)submenu.release();
    }
    return {};
}

std::shared_ptr<MenuEntry> Win32Menu::track(HWND owner, POINT screen) const {
    // The owner must be in the foreground for the menu to close when the user clicks
    // elsewhere, and must get a message after it (a known quirk of pop-ups from the
    // notification area).
    ::SetForegroundWindow(owner);
    // TPM_RETURNCMD makes the result the picked command id instead of a success flag, and
    // TPM_NONOTIFY keeps the owner from hearing of the pick as well. Zero means nothing was picked
    // or the call failed; ids start at 0x100, so none is mistaken for it.
    const BOOL command =
        ::TrackPopupMenuEx(m_menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, screen.x,
                           screen.y, owner, nullptr);
    ::PostMessageW(owner, WM_NULL, 0, 0);
    return command > 0 ? entry(static_cast<UINT>(command)) : nullptr;
}

WindowMenus::~WindowMenus() {
    // Each forget() erases the entry it is given, so the loop starts from the beginning again.
    // Every window lets go of its bar before the HMENU is destroyed.
    while (!m_bars.empty()) {
        forget(m_bars.begin()->first);
    }
}

std::expected<void, std::string> WindowMenus::show_bar(HWND window, Bar& bar) {
    auto built = Win32Menu::build(*bar.model, Win32Menu::Kind::Bar);
    if (!built) {
        return std::unexpected(built.error());
    }
    // SetMenu does not destroy the menu it replaces. The old bar must live until this succeeds; on
    // failure the window keeps it and bar.shown is unchanged.
    if (!::SetMenu(window, built->handle())) {
        return std::unexpected("cannot show the menu bar: " + last_error_text());
    }
    ::DrawMenuBar(window);
    // The old bar is no longer the window's: it goes.
    bar.shown = std::move(*built);
    return {};
}

std::expected<void, std::string> WindowMenus::set_bar(HWND window, std::shared_ptr<Menu> menu) {
    Bar& bar = m_bars[window];
    // `menu` must not be null: show_bar and accelerator_item dereference the model.
    bar.model = std::move(menu);
    return show_bar(window, bar);
}

std::expected<void, std::string>
WindowMenus::popup(HWND window, std::shared_ptr<MenuContainer> menu, std::optional<POINT> at) {
    // A later call replaces a pop-up not yet shown.
    const bool queued = m_popups.contains(window);
    m_popups[window] = Popup{.model = std::move(menu), .at = at};
    // One message shows whatever is pending when it arrives: two calls before then show the second
    // menu, once.
    if (!queued && !::PostMessageW(window, kShowPopupMessage, 0, 0)) {
        // Left in place, the entry would make later calls believe a message is on its way, and no
        // pop-up would be shown.
        m_popups.erase(window);
        return std::unexpected("cannot show the menu: " + last_error_text());
    }
    return {};
}

void WindowMenus::refresh() {
    for (auto& [window, bar] : m_bars) {
        // A bar that cannot be made again keeps what it showed.
        (void)show_bar(window, bar);
    }
}

void WindowMenus::forget(HWND window) {
    // A message already posted for this pop-up then finds no entry, and handle() ignores it.
    m_popups.erase(window);
    const auto found = m_bars.find(window);
    if (found == m_bars.end()) {
        return;
    }
    ::SetMenu(window, nullptr);
    m_bars.erase(found);
}

std::shared_ptr<MenuEntry> WindowMenus::accelerator_item(HWND window, UINT key,
                                                         HeldKeys held) const {
    const auto bar = m_bars.find(window);
    // Searches the model rather than the built menu.
    return bar == m_bars.end() ? nullptr : find_accelerator(*bar->second.model, key, held);
}

bool WindowMenus::handle(HWND window, UINT message, WPARAM wparam) {
    // For a menu pick the high word is 0 and the low word is the command id.
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        const auto bar = m_bars.find(window);
        if (bar == m_bars.end() || !bar->second.shown) {
            return false;
        }
        // The local pointer keeps the entry alive while the callback runs, even if that rebuilds
        // the bar and its id table. A known item that is not pickable still counts as handled; an
        // unknown id is left to the caller.
        if (auto entry = bar->second.shown->entry(LOWORD(wparam))) {
            if (pickable(*entry)) {
                m_picked(window, entry);
            }
            return true;
        }
        return false;
    }
    if (message != kShowPopupMessage) {
        return false;
    }
    const auto found = m_popups.find(window);
    if (found == m_popups.end()) {
        return true;
    }
    const Popup popup = std::move(found->second);
    // Removed before tracking, which runs its own message loop: a popup() call made meanwhile
    // stores a new entry and posts its own message.
    m_popups.erase(found);
    auto built = Win32Menu::build(*popup.model, Win32Menu::Kind::Popup);
    // popup() has already reported success, so a failure here just shows nothing.
    if (!built) {
        return true;
    }
    POINT screen{};
    if (popup.at) {
        screen = *popup.at;
        ::ClientToScreen(window, &screen);
    } else {
        ::GetCursorPos(&screen);
    }
    // The menu has closed by now, and the model may have changed while it was open, so the entry
    // is checked before it is reported.
    if (auto entry = built->track(window, screen); entry && pickable(*entry)) {
        m_picked(window, entry);
    }
    return true;
}

} // namespace nimbrel::webview2
