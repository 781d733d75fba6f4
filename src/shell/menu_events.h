// What pages hear of their menus and tray icons, the same from every backend: the events'
// names and payloads, and the numbers by which platforms that name menu items by number
// (Win32's command ids) find the item again. Lives on the event-loop thread only.
#pragma once

#include "shell/menus.h"
#include "shell/operations.h"
#include "shell/tray.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

// An item was activated: {"rid", "id", "window", "checked" (check items), "tray" (an icon's
// menu)}. "window" is the label of the window whose menu it was, null for a tray icon's.
inline constexpr std::string_view kMenuEvent = "menu://activated";

// The icon itself was activated: {"rid", "id", "kind", "x", "y"}, with "kind" "activate" (a
// click), "secondary" (a middle click), "context" (a right click), "double-click" (Windows'
// second click of a double click) or "scroll" (with "delta" and "orientation" instead of the
// position).
inline constexpr std::string_view kTrayEvent = "tray://event";

// Whether picking `entry` does anything: an enabled item or check item.
bool pickable(const MenuEntry& entry);

// The payload of kMenuEvent for `entry`, picked in a menu of the window labelled `window` or
// (null) of the tray icon `tray`, once a check item has taken its new state.
nlohmann::json menu_event(const MenuEntry& entry, const std::string* window,
                          const std::string* tray);

nlohmann::json tray_event(const TrayIcon& tray, std::string_view kind, int x, int y);

// The entry whose resource id is `rid` in `container`, at any depth.
std::shared_ptr<MenuEntry> find_entry(const MenuContainer& container, ResourceId rid);

// Where a page asks for its menu to show: the window (the caller's unless `window` names
// another) and, for a pop-up, the point `at` in the window's content (else the cursor), in the
// page's pixels.
struct MenuPlace {
    std::string window;
    std::optional<std::pair<double, double>> at;
};
[[nodiscard]] std::expected<MenuPlace, std::string> menu_place_arg(const std::string& command,
                                                                   std::string_view caller_window,
                                                                   const nlohmann::json& args);

// A page's call to show a menu, read and checked alike on every backend: where (`place`),
// which menu or submenu (`container`), and for the menu-bar operations the bar's menu (`bar`,
// null for a pop-up), shown in every window when `every_window` (the application's menu, which
// no desktop here keeps apart from the windows'). The first failing argument is the one
// reported: the place, the menu, then the bar; any other operation is "not found". Finding
// the window is the backend's.
struct MenuRequest {
    MenuPlace place;
    std::shared_ptr<MenuContainer> container;
    std::shared_ptr<Menu> bar;
    bool every_window = false;
};
[[nodiscard]] std::expected<MenuRequest, std::string> menu_request(const ResourceTable& resources,
                                                                   Operation operation,
                                                                   std::string_view caller_window,
                                                                   const nlohmann::json& args);

// Small numbers for the items of one shown menu, from `first` on, for as long as it is shown:
// Win32 names a picked item by a 16-bit command id, where resource ids can be any size.
class MenuPickIds {
public:
    MenuPickIds(std::uint32_t first, std::uint32_t last) : m_first(first), m_last(last) {}

    // The number for `entry`, or nothing when every number of the range is given.
    std::optional<std::uint32_t> add(const std::shared_ptr<MenuEntry>& entry);
    // The entry of `id`, while it lives.
    std::shared_ptr<MenuEntry> entry(std::uint32_t id) const;
    void clear() { m_entries.clear(); }

private:
    std::uint32_t m_first;
    std::uint32_t m_last;
    std::vector<std::weak_ptr<MenuEntry>> m_entries;
};

} // namespace nimbrel
