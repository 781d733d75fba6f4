/*
 * Builds the JSON payloads of menu and tray events, checks the arguments of calls that show a
 * menu, and numbers the entries of a shown menu. menu_request runs the argument readers in turn
 * and stops at the first failure. MenuPickIds works in two steps: add hands out a number for an
 * entry, and entry turns a picked number back into it.
 */
#include "shell/menu_events.h"

#include "base/command_call.h"

namespace nimbrel {

using nlohmann::json;

// The enabled flag alone is not enough: a submenu or separator is refused even when enabled.
bool pickable(const MenuEntry& entry) {
    return entry.enabled && (entry.entry_kind() == MenuEntryKind::Item ||
                             entry.entry_kind() == MenuEntryKind::Check);
}

json menu_event(const MenuEntry& entry, const std::string* window, const std::string* tray) {
    // "window" is present even when null, whereas "tray" and "checked" are left out when they do
    // not apply.
    json payload = {
        {"rid", entry.rid}, {"id", entry.id}, {"window", window ? json(*window) : json(nullptr)}};
    if (tray != nullptr) {
        payload["tray"] = *tray;
    }
    if (entry.entry_kind() == MenuEntryKind::Check) {
        payload["checked"] = entry.checked;
    }
    return payload;
}

json tray_event(const TrayIcon& tray, std::string_view kind, int x, int y) {
    return {{"rid", tray.rid}, {"id", tray.id}, {"kind", kind}, {"x", x}, {"y", y}};
}

// Depth first: an entry is tested before its own children, and those before its next sibling. Null
// when nothing matches.
std::shared_ptr<MenuEntry> find_entry(const MenuContainer& container, ResourceId rid) {
    for (const auto& entry : container.entries()) {
        if (entry->rid == rid) {
            return entry;
        }
        if (auto found = find_entry(*entry, rid)) {
            return found;
        }
    }
    return nullptr;
}

std::expected<MenuPlace, std::string>
menu_place_arg(const std::string& command, std::string_view caller_window, const json& args) {
    MenuPlace place{.window = std::string(caller_window), .at = std::nullopt};
    // A missing or null "window" keeps the caller's label set above; any other non-string is an
    // error.
    if (const auto named = args.find("window"); named != args.end() && !named->is_null()) {
        if (!named->is_string()) {
            return std::unexpected(argument_error(command, "window", "expected a string"));
        }
        place.window = named->get<std::string>();
    }
    if (const auto position = args.find("at"); position != args.end() && !position->is_null()) {
        const auto x = position->is_object() ? position->find("x") : position->end();
        const auto y = position->is_object() ? position->find("y") : position->end();
        // The tests against end come before x and y are read. {"x": 12} fails for want of y, while
        // {"x": 3, "y": 4.5} gives 3.0 and 4.5.
        if (!position->is_object() || x == position->end() || y == position->end() ||
            !x->is_number() || !y->is_number()) {
            return std::unexpected(
                argument_error(command, "at", "expected {\"x\": <number>, \"y\": <number>}"));
        }
        place.at = std::pair{x->get<double>(), y->get<double>()};
    }
    return place;
}

std::expected<MenuRequest, std::string> menu_request(const ResourceTable& resources,
                                                     Operation operation,
                                                     std::string_view caller_window,
                                                     const json& args) {
    const std::string command = command_name(operation);
    auto place = menu_place_arg(command, caller_window, args);
    if (!place) {
        return std::unexpected(place.error());
    }
    auto container = menu_container_arg(resources, command, args);
    if (!container) {
        return std::unexpected(container.error());
    }
    MenuRequest request{.place = std::move(*place),
                        .container = std::move(*container),
                        .bar = nullptr,
                        .every_window = false};
    if (operation == Operation::MenuSetAsWindowMenu || operation == Operation::MenuSetAsAppMenu) {
        auto bar = bar_menu_arg(request.container, command);
        if (!bar) {
            return std::unexpected(bar.error());
        }
        request.bar = std::move(*bar);
        request.every_window = operation == Operation::MenuSetAsAppMenu;
    } else if (operation != Operation::MenuPopup) {
        return std::unexpected("command `" + command + "` not found");
    }
    return request;
}

std::optional<std::uint32_t> MenuPickIds::add(const std::shared_ptr<MenuEntry>& entry) {
    // Both ends of the range are usable: with first 100 and last 102, sizes 0 to 2 give 100, 101
    // and 102, and at size 3 the range is full.
    if (m_entries.size() > m_last - m_first) {
        return std::nullopt;
    }
    m_entries.push_back(entry);
    return m_first + static_cast<std::uint32_t>(m_entries.size() - 1);
}

std::shared_ptr<MenuEntry> MenuPickIds::entry(std::uint32_t id) const {
    // Testing against m_first first keeps the unsigned subtraction from wrapping. A number in
    // range still gives null once its entry has been destroyed, since only weak pointers are kept.
    if (id < m_first || id - m_first >= m_entries.size()) {
        return nullptr;
    }
    return m_entries[id - m_first].lock();
}

} // namespace nimbrel
