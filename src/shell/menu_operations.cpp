// The menu facility's model operations; showing menus is the backend's (popup,
// set_as_window_menu, set_as_app_menu).
#include "base/command_call.h"
#include "shell/menus.h"
#include "shell/portable_facilities.h"

#include <algorithm>
#include <functional>

namespace nimbrel {
namespace {

using nlohmann::json;
using Answer = PortableFacilities::Answer;

// Carries an error from an expected of one value type into a function that returns another. Call
// it only on a failed result, as error() on one that holds a value is undefined.
template <typename T>
std::unexpected<std::string> failure(const std::expected<T, std::string>& failed) {
    return std::unexpected(failed.error());
}

// A missing key, null and a value of another type all give the same error; an empty string is
// accepted.
std::expected<std::string, std::string> text_arg(const std::string& command, const json& args,
                                                 std::string_view key) {
    const auto value = args.find(key);
    if (value == args.end() || !value->is_string()) {
        return std::unexpected(argument_error(command, key, "expected a string"));
    }
    return value->get<std::string>();
}

// Takes JSON booleans only, so 1 or "true" is an error and not a truthy value.
std::expected<bool, std::string> flag_arg(const std::string& command, const json& args,
                                          std::string_view key) {
    const auto value = args.find(key);
    if (value == args.end() || !value->is_boolean()) {
        return std::unexpected(argument_error(command, key, "expected true or false"));
    }
    return value->get<bool>();
}

// Whether `container` is `entry` or holds it at any depth.
bool holds(const MenuContainer* container, const MenuEntry* entry) {
    // `entry` may be null, which is what add_entries passes when the target is a top-level Menu.
    // Nothing in the tree then equals it, so the answer is false and a Menu can take any entry.
    if (container == entry) {
        return true;
    }
    return std::ranges::any_of(container->entries(), [&](const auto& child) {
        return child.get() == entry || holds(child.get(), entry);
    });
}

json describe(const MenuEntry& entry) {
    static constexpr std::string_view kKinds[] = {"item", "check", "separator", "submenu"};
    // The kind's numeric value indexes the table, so the names must stay in the order of the
    // MenuEntryKind enumerators, and a new kind needs a name here.
    json out = {{"rid", entry.rid}, {"kind", kKinds[static_cast<int>(entry.entry_kind())]}};
    // A separator is described by its rid and kind alone.
    if (entry.entry_kind() != MenuEntryKind::Separator) {
        out["id"] = entry.id;
        out["text"] = entry.text;
        out["enabled"] = entry.enabled;
    }
    if (entry.entry_kind() == MenuEntryKind::Check) {
        out["checked"] = entry.checked;
    }
    if (entry.entry_kind() == MenuEntryKind::Item || entry.entry_kind() == MenuEntryKind::Check) {
        // The accelerator goes out as the text it was set from, not rebuilt from the parsed form.
        // The icon is reported only as present or not.
        out["accelerator"] = entry.accelerator ? json(entry.accelerator_text) : json(nullptr);
        out["icon"] = entry.icon != nullptr;
    }
    return out;
}

// Depth first, so with duplicate ids the first in menu order wins, a submenu's children coming
// before its next sibling. Separators are passed over, which keeps them from matching a search for
// an empty id. The pointer is borrowed and holds only while the entry stays alive.
const MenuEntry* find_by_id(const MenuContainer& container, const std::string& id) {
    for (const auto& entry : container.entries()) {
        if (entry->entry_kind() != MenuEntryKind::Separator && entry->id == id) {
            return entry.get();
        }
        if (const MenuEntry* found = find_by_id(*entry, id)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

std::expected<std::shared_ptr<MenuContainer>, std::string>
menu_container_arg(const ResourceTable& resources, const std::string& command, const json& args) {
    const auto id = resource_id_arg(command, args);
    if (!id) {
        return failure(id);
    }
    const auto found = resources.find(*id);
    if (!found) {
        return failure(found);
    }
    if (auto menu = std::dynamic_pointer_cast<Menu>(*found)) {
        return menu;
    }
    // Items and check items are menu entries as well, so the cast alone does not suffice: only the
    // submenu kind may act as a container. Other resources fall through to the error, which names
    // what was found.
    if (auto entry = std::dynamic_pointer_cast<MenuEntry>(*found);
        entry && entry->entry_kind() == MenuEntryKind::Submenu) {
        return entry;
    }
    return std::unexpected("resource " + std::to_string(*id) + " is " +
                           std::string((*found)->kind()) + ", not a menu or a submenu");
}

// Narrows a container already found by menu_container_arg. A submenu passes that lookup but fails
// the cast here, because a bar needs a whole menu.
std::expected<std::shared_ptr<Menu>, std::string>
bar_menu_arg(const std::shared_ptr<MenuContainer>& container, const std::string& command) {
    if (auto menu = std::dynamic_pointer_cast<Menu>(container)) {
        return menu;
    }
    return std::unexpected(argument_error(command, "rid", "expected a menu, not a submenu"));
}

// `key` names the argument that holds the id, such as "rid" for the entry acted on or "item" for
// one to remove. The id is read first and then looked up as a MenuEntry, so a resource of another
// type is an error. The shared pointer keeps the entry alive while the caller works on it.
std::expected<std::shared_ptr<MenuEntry>, std::string>
PortableFacilities::entry_arg(const std::string& command, const json& args,
                              std::string_view key) const {
    const auto id = resource_id_arg(command, args, key);
    if (!id) {
        return failure(id);
    }
    return m_resources.find_as<MenuEntry>(*id, "a menu entry");
}

// Makes a menu or a single entry from a page's arguments, registers it and returns its id.
// Top-level menus take an early path because they are a separate type; the other kinds share
// MenuEntry and differ in which arguments are read.
std::expected<ResourceId, std::string> PortableFacilities::make_entry(const std::string& command,
                                                                      const json& args) {
    const auto kind = args.find("kind");
    static constexpr std::pair<std::string_view, MenuEntryKind> kKinds[] = {
        {"item", MenuEntryKind::Item},
        {"check", MenuEntryKind::Check},
        {"separator", MenuEntryKind::Separator},
        {"submenu", MenuEntryKind::Submenu},
    };
    // A missing or null "kind" means a menu, the same as asking for "menu".
    if (kind == args.end() || kind->is_null() || *kind == "menu") {
        auto menu = std::make_shared<Menu>();
        menu->rid = m_resources.add(menu);
        if (auto added = add_entries(command, *menu, args, menu->entries().size()); !added) {
            return failure(added);
        }
        return menu->rid;
    }
    // Compares the JSON value itself with each name, so a "kind" that is not a string matches none
    // and gets the same error as an unknown name.
    const auto known =
        std::ranges::find_if(kKinds, [&](const auto& k) { return *kind == k.first; });
    if (known == std::end(kKinds)) {
        return std::unexpected(
            argument_error(command, "kind",
                           "expected \"menu\", \"item\", \"check\", \"separator\" or \"submenu\""));
    }
    auto entry = std::make_shared<MenuEntry>(known->second);
    // A separator keeps its default fields whatever the page passed; for the other kinds, missing
    // arguments mean empty text, an empty id and enabled.
    if (known->second != MenuEntryKind::Separator) {
        entry->text = args.value("text", "");
        entry->id = args.value("id", "");
        entry->enabled = args.value("enabled", true);
        // "checked" is read for check items only, so other kinds start unchecked even when the
        // page sends it.
        entry->checked = known->second == MenuEntryKind::Check && args.value("checked", false);
    }
    // The accelerator and icon are settled before the entry is registered, so an error in either
    // returns without adding it to the resource table.
    if (const auto accel = args.find("accelerator"); accel != args.end() && !accel->is_null()) {
        if (auto set = set_accelerator(command, *entry, *accel); !set) {
            return failure(set);
        }
    }
    if (const auto icon = args.find("icon"); icon != args.end() && !icon->is_null()) {
        auto image = resource_id_arg(command, args, "icon");
        if (!image) {
            return failure(image);
        }
        auto found = m_resources.find_as<Image>(*image, "an image");
        if (!found) {
            return failure(found);
        }
        entry->icon = *found;
    }
    entry->rid = m_resources.add(entry);
    // Only a submenu takes "items"; for the other entry kinds the argument is ignored. Position 0
    // is also the end here, as the new submenu is still empty.
    if (known->second == MenuEntryKind::Submenu) {
        if (auto added = add_entries(command, *entry, args, 0); !added) {
            return failure(added);
        }
    }
    return entry->rid;
}

// Keeps the parsed accelerator and its text in step: null clears both and a valid string sets
// both. Parsing comes before either is written, so a string that does not parse leaves the old
// accelerator in place.
std::expected<void, std::string> PortableFacilities::set_accelerator(const std::string& command,
                                                                     MenuEntry& entry,
                                                                     const json& value) {
    if (value.is_null()) {
        entry.accelerator.reset();
        entry.accelerator_text.clear();
        return {};
    }
    if (!value.is_string()) {
        return std::unexpected(argument_error(command, "accelerator", "expected a string or null"));
    }
    auto parsed = parse_accelerator(value.get<std::string>());
    if (!parsed) {
        return std::unexpected(argument_error(command, "accelerator", parsed.error()));
    }
    entry.accelerator = std::move(*parsed);
    entry.accelerator_text = value.get<std::string>();
    return {};
}

// Inserts the entries listed in "items" at `position`, in the order given. It works in two passes:
// each id is resolved and checked first, and the container is touched only once all have passed,
// so one bad id leaves it as it was. A missing or null "items" is a success that adds nothing.
std::expected<void, std::string> PortableFacilities::add_entries(const std::string& command,
                                                                 MenuContainer& container,
                                                                 const json& args,
                                                                 std::size_t position) {
    const auto items = args.find("items");
    if (items == args.end() || items->is_null()) {
        return {};
    }
    if (!items->is_array()) {
        return std::unexpected(
            argument_error(command, "items", "expected an array of resource ids"));
    }
    std::vector<std::shared_ptr<MenuEntry>> adding;
    for (const auto& item : *items) {
        // Wraps the bare id in an object of its own, because entry_arg reads ids by key; an error
        // then names "items", the argument the page sent.
        auto entry = entry_arg(command, json{{"items", item}}, "items");
        if (!entry) {
            return failure(entry);
        }
        // A submenu inside itself would never end.
        if (holds(entry->get(), dynamic_cast<const MenuEntry*>(&container))) {
            return std::unexpected(
                argument_error(command, "items", "a submenu cannot hold itself"));
        }
        adding.push_back(std::move(*entry));
    }
    auto& entries = container.entries();
    // A position past the end means append: 9 in a menu of three entries becomes 3. Without the
    // clamp the iterator below would point outside the vector.
    position = std::min(position, entries.size());
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position), adding.begin(),
                   adding.end());
    return {};
}

// Runs the operations that only read or change the menu model. The answer has three forms: a JSON
// value on success, an error text, or an empty optional for an operation that is not handled here.
// Cases that change an existing menu or entry return through `changed`; queries and newly made
// menus do not.
std::optional<Answer> PortableFacilities::menu_operation(Operation operation, const json& args) {
    const std::string command = command_name(operation);
    // Call this only after the model has been changed, since it tells listeners and trays to pick
    // up the new state. The menus_changed callback is optional, but the trays are updated either
    // way.
    const auto changed = [this](json answer) -> Answer {
        if (m_services.menus_changed) {
            m_services.menus_changed();
        }
        update_trays();
        return answer;
    };
    switch (operation) {
    case Operation::MenuNew: {
        auto made = make_entry(command, args);
        if (!made) {
            return failure(made);
        }
        return json(*made);
    }
    case Operation::MenuCreateDefault:
        return json(default_menu());
    case Operation::MenuAppend:
    case Operation::MenuPrepend:
    case Operation::MenuInsert: {
        auto container = menu_container_arg(m_resources, command, args);
        if (!container) {
            return failure(container);
        }
        // Append starts at the current size and prepend at 0; insert replaces the 0 with the
        // page's own position below.
        std::size_t position =
            operation == Operation::MenuAppend ? (*container)->entries().size() : 0;
        if (operation == Operation::MenuInsert) {
            const auto at = args.find("position");
            // A missing position is an error and not a default. One beyond the end is let through
            // here, as add_entries clamps it.
            const auto number = at != args.end() ? whole_number(*at) : std::nullopt;
            if (!number) {
                return std::unexpected(
                    argument_error(command, "position", "expected a whole number"));
            }
            position = static_cast<std::size_t>(*number);
        }
        if (auto added = add_entries(command, **container, args, position); !added) {
            return failure(added);
        }
        return changed(nullptr);
    }
    case Operation::MenuRemove:
    case Operation::MenuRemoveAt: {
        auto container = menu_container_arg(m_resources, command, args);
        if (!container) {
            return failure(container);
        }
        auto& entries = (*container)->entries();
        auto at = entries.end();
        if (operation == Operation::MenuRemove) {
            auto entry = entry_arg(command, args, "item");
            if (!entry) {
                return failure(entry);
            }
            // Compares shared pointers among the direct children only, so an entry inside a nested
            // submenu is reported as not in this menu. If the same entry appears twice, the first
            // one is taken.
            at = std::ranges::find(entries, *entry);
            if (at == entries.end()) {
                return std::unexpected("resource " + std::to_string((*entry)->rid) +
                                       " is not in this menu");
            }
        } else {
            const auto position = args.find("position");
            const auto number = position != args.end() ? whole_number(*position) : std::nullopt;
            // Unlike insert, the position must name an existing entry: in a menu of three, 2 is
            // the last accepted. An empty menu refuses every position, with "below 0" in the
            // message.
            if (!number || *number >= entries.size()) {
                return std::unexpected(argument_error(command, "position",
                                                      "expected a whole number below " +
                                                          std::to_string(entries.size())));
            }
            at = entries.begin() + static_cast<std::ptrdiff_t>(*number);
        }
        // Read before the erase, which invalidates `at` and may drop a reference to the entry.
        // Erasing takes the entry out of this container only; its registration in m_resources is
        // not touched here.
        const ResourceId removed = (*at)->rid;
        entries.erase(at);
        // remove_at answers what it took out; remove was told.
        return changed(operation == Operation::MenuRemoveAt ? json(removed) : json(nullptr));
    }
    case Operation::MenuItems: {
        auto container = menu_container_arg(m_resources, command, args);
        if (!container) {
            return failure(container);
        }
        json out = json::array();
        // Lists direct children only. A submenu shows up as one entry without its contents, which
        // a page gets by asking again with that submenu's rid.
        for (const auto& entry : (*container)->entries()) {
            out.push_back(describe(*entry));
        }
        return out;
    }
    case Operation::MenuGet: {
        auto container = menu_container_arg(m_resources, command, args);
        const auto id = text_arg(command, args, "id");
        // Both arguments are read before either is judged; when both are bad, the container's
        // error is the one reported.
        if (!container || !id) {
            return std::unexpected(!container ? container.error() : id.error());
        }
        const MenuEntry* found = find_by_id(**container, *id);
        // An id that matches nothing answers null and is not an error.
        return found ? describe(*found) : json(nullptr);
    }
    case Operation::MenuText:
    case Operation::MenuIsEnabled:
    case Operation::MenuIsChecked: {
        auto entry = entry_arg(command, args, "rid");
        if (!entry) {
            return failure(entry);
        }
        if (operation == Operation::MenuText) {
            return json((*entry)->text);
        }
        if (operation == Operation::MenuIsEnabled) {
            return json((*entry)->enabled);
        }
        // Text and enabled can be asked of any entry, but a checked state is answered for check
        // items only; for other kinds the page gets an error, not false.
        if ((*entry)->entry_kind() != MenuEntryKind::Check) {
            return std::unexpected("resource " + std::to_string((*entry)->rid) + " is " +
                                   std::string((*entry)->kind()) + ", not a check menu item");
        }
        return json((*entry)->checked);
    }
    case Operation::MenuSetText:
    case Operation::MenuSetEnabled:
    case Operation::MenuSetChecked:
    case Operation::MenuSetAccelerator:
    case Operation::MenuSetIcon: {
        auto entry = entry_arg(command, args, "rid");
        if (!entry) {
            return failure(entry);
        }
        // Each branch below checks its argument before it writes to the target, and a failure
        // returns early. A failed call therefore leaves the entry as it was and notifies nobody.
        MenuEntry& target = **entry;
        if (operation == Operation::MenuSetText) {
            const auto text = text_arg(command, args, "text");
            if (!text) {
                return failure(text);
            }
            target.text = *text;
        } else if (operation == Operation::MenuSetEnabled) {
            const auto enabled = flag_arg(command, args, "enabled");
            if (!enabled) {
                return failure(enabled);
            }
            target.enabled = *enabled;
        } else if (operation == Operation::MenuSetChecked) {
            const auto checked = flag_arg(command, args, "checked");
            if (!checked) {
                return failure(checked);
            }
            // Tested after the flag has been read, so a call with both a bad flag and a wrong kind
            // of entry hears about the flag.
            if (target.entry_kind() != MenuEntryKind::Check) {
                return std::unexpected("resource " + std::to_string(target.rid) + " is " +
                                       std::string(target.kind()) + ", not a check menu item");
            }
            target.checked = *checked;
        } else if (operation == Operation::MenuSetAccelerator) {
            const auto value = args.find("accelerator");
            // A missing "accelerator" is passed on as null, which makes set_accelerator clear the
            // current one.
            if (auto set =
                    set_accelerator(command, target, value == args.end() ? json(nullptr) : *value);
                !set) {
                return failure(set);
            }
        } else {
            const auto icon = args.find("icon");
            // Missing and null both take the icon away. Otherwise the id must name an Image
            // resource, and the entry then shares ownership of it.
            if (icon == args.end() || icon->is_null()) {
                target.icon.reset();
            } else {
                auto image = resource_id_arg(command, args, "icon");
                if (!image) {
                    return failure(image);
                }
                auto found = m_resources.find_as<Image>(*image, "an image");
                if (!found) {
                    return failure(found);
                }
                target.icon = *found;
            }
        }
        return changed(nullptr);
    }
    case Operation::MenuSetAsHelpMenu:
    case Operation::MenuSetAsWindowsMenu: {
        // The help and window-list roles are macOS's; elsewhere a submenu keeps its place.
        auto container = menu_container_arg(m_resources, command, args);
        // The container is looked up only to report a bad id; nothing changes, so listeners are
        // not notified.
        if (!container) {
            return failure(container);
        }
        return json(nullptr);
    }
    default:
        // Showing a menu is the backend's.
        return std::nullopt;
    }
}

// Builds the standard menu from the top down and returns the id of its root. Submenus are attached
// while still empty and filled afterwards through the reference that `add` returns. The
// activatable items carry a NativeAction, while submenus and the separator carry None.
ResourceId PortableFacilities::default_menu() {
    // Makes one entry, registers it so that it has a resource id like those a page makes, and
    // appends it to `to`; the order of the calls below is thus the order in the menu.
    const auto add = [this](MenuContainer& to, MenuEntryKind kind, std::string text,
                            NativeAction action, std::string_view accelerator = {}) -> MenuEntry& {
        auto entry = std::make_shared<MenuEntry>(kind);
        entry->text = std::move(text);
        entry->action = action;
        if (!accelerator.empty()) {
            // value() throws if the text does not parse, so each accelerator written below must be
            // one that parse_accelerator accepts.
            entry->accelerator = parse_accelerator(accelerator).value();
            entry->accelerator_text = accelerator;
        }
        entry->rid = m_resources.add(entry);
        to.entries().push_back(entry);
        // The reference is to the entry itself, which shared pointers own, and not to a slot in
        // the vector. It stays good when later calls append to the same container and its storage
        // moves.
        return *entry;
    };
    auto menu = std::make_shared<Menu>();
    menu->rid = m_resources.add(menu);
    MenuEntry& file = add(*menu, MenuEntryKind::Submenu, "_File", NativeAction::None);
    add(file, MenuEntryKind::Item, "_Close Window", NativeAction::CloseWindow);
    MenuEntry& edit = add(*menu, MenuEntryKind::Submenu, "_Edit", NativeAction::None);
    add(edit, MenuEntryKind::Item, "Cu_t", NativeAction::Cut, "CmdOrCtrl+X");
    add(edit, MenuEntryKind::Item, "_Copy", NativeAction::Copy, "CmdOrCtrl+C");
    add(edit, MenuEntryKind::Item, "_Paste", NativeAction::Paste, "CmdOrCtrl+V");
    add(edit, MenuEntryKind::Separator, "", NativeAction::None);
    add(edit, MenuEntryKind::Item, "Select _All", NativeAction::SelectAll, "CmdOrCtrl+A");
    MenuEntry& view = add(*menu, MenuEntryKind::Submenu, "_View", NativeAction::None);
    add(view, MenuEntryKind::Item, "_Fullscreen", NativeAction::Fullscreen, "F11");
    MenuEntry& window = add(*menu, MenuEntryKind::Submenu, "_Window", NativeAction::None);
    add(window, MenuEntryKind::Item, "Mi_nimize", NativeAction::Minimize);
    add(window, MenuEntryKind::Item, "_Maximize", NativeAction::Maximize);
    return menu->rid;
}

} // namespace nimbrel
