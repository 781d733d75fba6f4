// Menus as pages build them (the menu facility): a menu holds items, separators and submenus,
// each a resource of its own, so that a page can change an item it keeps while the menu is
// shown. The model is the same everywhere; the backend shows it (a window's menu bar, a
// pop-up) and reports activations. Lives on the event-loop thread only.
#pragma once

#include "shell/image.h"
#include "shell/resources.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// A key combination as pages write it: modifiers and a key joined by "+", such as
// "CmdOrCtrl+Shift+S" or "Alt+F4". "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control" and
// "Cmd" stand for the control key off macOS.
struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string
        key; // one character in lower case ("s", "1", "/"), or a key's name ("F4", "Delete")

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

[[nodiscard]] std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The combination as a menu shows it beside its item: "Ctrl+Shift+S", "Alt+F4", "Win+Space".
std::string accelerator_label(const Accelerator& accelerator);

// An item's text (where "_" marks the mnemonic and "__" is an underscore) for menus that mark it
// with `marker` instead, such as Win32's "&": "_Save && quit" is "&Save &&&& quit" there.
std::string mnemonic_text(std::string_view text, char marker);

enum class MenuEntryKind { Item, Check, Separator, Submenu };

// What an item does besides telling the page: the default menu's native items.
enum class NativeAction {
    None,
    CloseWindow,
    Minimize,
    Maximize,
    Fullscreen,
    Cut,
    Copy,
    Paste,
    SelectAll
};

class MenuEntry;

// What holds entries: a menu or a submenu.
class MenuContainer {
public:
    MenuContainer() = default;
    MenuContainer(const MenuContainer&) = delete;
    MenuContainer& operator=(const MenuContainer&) = delete;
    virtual ~MenuContainer() = default;
    std::vector<std::shared_ptr<MenuEntry>>& entries() { return m_entries; }
    const std::vector<std::shared_ptr<MenuEntry>>& entries() const { return m_entries; }

private:
    std::vector<std::shared_ptr<MenuEntry>> m_entries;
};

class MenuEntry : public Resource, public MenuContainer {
public:
    explicit MenuEntry(MenuEntryKind kind) : m_kind(kind) {}
    std::string_view kind() const override;
    MenuEntryKind entry_kind() const { return m_kind; }

    ResourceId rid = 0;
    std::string id;   // the page's own name for it, in activation events; may be empty
    std::string text; // may hold "_" before the mnemonic
    bool enabled = true;
    bool checked = false; // check items
    std::optional<Accelerator> accelerator;
    std::string accelerator_text; // as the page wrote it
    std::shared_ptr<Image> icon;
    NativeAction action = NativeAction::None;

private:
    MenuEntryKind m_kind;
};

class Menu final : public Resource, public MenuContainer {
public:
    std::string_view kind() const override { return "a menu"; }
    ResourceId rid = 0;
};

// The menu or submenu the argument "rid" of `command` names.
[[nodiscard]] std::expected<std::shared_ptr<MenuContainer>, std::string>
menu_container_arg(const ResourceTable& resources, const std::string& command,
                   const nlohmann::json& args);

// The menu a window's or the application's menu bar is set to: `container` (what
// menu_container_arg found) must be a menu, not a submenu.
[[nodiscard]] std::expected<std::shared_ptr<Menu>, std::string>
bar_menu_arg(const std::shared_ptr<MenuContainer>& container, const std::string& command);

} // namespace nimbrel
