// The tray facility: the icons' state; showing them is the platform's (FacilityServices).
#include "base/command_call.h"
#include "shell/portable_facilities.h"
#include "shell/tray.h"

#include <algorithm>

namespace nimbrel {
namespace {

using nlohmann::json;
using Answer = PortableFacilities::Answer;

// A text argument that may be null or missing (empty text).
std::expected<std::string, std::string> optional_text(const std::string& command, const json& args,
                                                      std::string_view key) {
    const auto value = args.find(key);
    // In a setter this clears the field: a set-title call without a title empties the title.
    if (value == args.end() || value->is_null()) {
        return std::string();
    }
    if (!value->is_string()) {
        return std::unexpected(argument_error(command, key, "expected a string or null"));
    }
    return value->get<std::string>();
}

} // namespace

// Finds an open tray by its text id. The list holds weak references, so a tray whose last owner
// let go drops out here and its id can be used again.
std::shared_ptr<TrayIcon> PortableFacilities::tray_by_id(std::string_view id) {
    std::erase_if(m_trays, [](const auto& tray) { return tray.expired(); });
    for (const auto& weak : m_trays) {
        if (auto tray = weak.lock(); tray && tray->id == id) {
            return tray;
        }
    }
    return nullptr;
}

// Updates each shown tray, whichever of them the change concerns.
void PortableFacilities::update_trays() {
    std::erase_if(m_trays, [](const auto& tray) { return tray.expired(); });
    for (const auto& weak : m_trays) {
        if (auto tray = weak.lock(); tray && tray->presence) {
            tray->presence->update();
        }
    }
}

// Sets what `args` holds under `key` on `tray`: the icon (an image) or the menu.
std::expected<void, std::string> PortableFacilities::tray_resource(const std::string& command,
                                                                   TrayIcon& tray, const json& args,
                                                                   std::string_view key) {
    // A missing key counts like null and clears the field; it is not an error.
    const auto value = args.find(key);
    const bool none = value == args.end() || value->is_null();
    if (key == "icon") {
        if (none) {
            tray.icon.reset();
            return {};
        }
        const auto id = resource_id_arg(command, args, key);
        // An error in reading the id is carried into the lookup's result type, so the one check
        // below covers a bad argument, an unknown id and a resource of another kind. The tray
        // keeps its old icon on each of these.
        auto image =
            id ? m_resources.find_as<Image>(*id, "an image")
               : std::expected<std::shared_ptr<Image>, std::string>(std::unexpected(id.error()));
        if (!image) {
            return std::unexpected(image.error());
        }
        // The tray shares ownership of the image, so closing the image's own id later does not
        // take the icon away.
        tray.icon = *image;
        return {};
    }
    // Any key other than "icon" is handled as the menu.
    if (none) {
        tray.menu.reset();
        return {};
    }
    const auto id = resource_id_arg(command, args, key);
    auto menu = id ? m_resources.find_as<Menu>(*id, "a menu")
                   : std::expected<std::shared_ptr<Menu>, std::string>(std::unexpected(id.error()));
    if (!menu) {
        return std::unexpected(menu.error());
    }
    tray.menu = *menu;
    return {};
}

// Works in three stages: creation, which has no resource yet; the two operations that name a tray
// by its text id; and the rest, which name it by "rid" and share one lookup, one error exit and
// one update at the end.
std::optional<Answer> PortableFacilities::tray_operation(Operation operation, const json& args) {
    const std::string command = command_name(operation);
    if (operation == Operation::TrayNew) {
        auto tray = std::make_shared<TrayIcon>();
        // Pairs each argument name with the member it fills, so the four texts share one check.
        // The tray is still local here: an early return frees it and leaves no trace in the table.
        for (const auto& [key, field] :
             {std::pair{"tooltip", &TrayIcon::tooltip}, std::pair{"title", &TrayIcon::title},
              std::pair{"tempDirPath", &TrayIcon::temp_dir}, std::pair{"id", &TrayIcon::id}}) {
            auto text = optional_text(command, args, key);
            if (!text) {
                return std::unexpected(text.error());
            }
            (*tray).*field = std::move(*text);
        }
        tray->visible = args.value("visible", true);
        tray->menu_on_left_click = args.value("menuOnLeftClick", true);
        for (const char* key : {"icon", "menu"}) {
            if (auto set = tray_resource(command, *tray, args, key); !set) {
                return std::unexpected(set.error());
            }
        }
        // Only an id the page chose is checked. The new tray is not in m_trays yet, so it cannot
        // match itself.
        if (!tray->id.empty() && tray_by_id(tray->id)) {
            return std::unexpected("a tray icon with the id `" + tray->id + "` exists");
        }
        if (!m_services.show_tray) {
            return std::unexpected(std::string("this shell shows no tray icons"));
        }
        // The tray gets its rid and its id before show_tray runs, so the platform receives it with
        // both set. With no id given, rid 5 makes the id "tray-5".
        tray->rid = m_resources.add(tray);
        if (tray->id.empty()) {
            tray->id = "tray-" + std::to_string(tray->rid);
        }
        auto presence = m_services.show_tray(*tray);
        // On failure the table's hold is undone, so the page is left with no half-made tray under
        // an id it was never told.
        if (!presence) {
            (void)m_resources.close(tray->rid);
            return std::unexpected(presence.error());
        }
        tray->presence = std::move(*presence);
        // Listed only once it is shown, and held weakly: closing the resource must be enough to
        // free the tray, which a strong reference here would prevent.
        m_trays.push_back(tray);
        return json{{"rid", tray->rid}, {"id", tray->id}};
    }
    if (operation == Operation::TrayGetById || operation == Operation::TrayRemoveById) {
        const auto id = args.find("id");
        if (id == args.end() || !id->is_string()) {
            return std::unexpected(argument_error(command, "id", "expected a string"));
        }
        const auto tray = tray_by_id(id->get<std::string>());
        // An unknown id is an ordinary answer (null) when looking up, but an error when removing.
        if (operation == Operation::TrayGetById) {
            return tray ? json(tray->rid) : json(nullptr);
        }
        if (!tray) {
            return std::unexpected("no tray icon has the id `" + id->get<std::string>() + "`");
        }
        // Its presence goes with it.
        (void)m_resources.close(tray->rid);
        return json(nullptr);
    }
    const auto rid = resource_id_arg(command, args);
    if (!rid) {
        return std::unexpected(rid.error());
    }
    auto found = m_resources.find_as<TrayIcon>(*rid, "a tray icon");
    if (!found) {
        return std::unexpected(found.error());
    }
    // The reference stays valid to the end of the function because `found` shares ownership of the
    // tray.
    TrayIcon& tray = **found;
    // Unlike the texts, a flag has no default here: a missing or null value is an error.
    const auto flag = [&](std::string_view key) -> std::expected<bool, std::string> {
        const auto value = args.find(key);
        if (value == args.end() || !value->is_boolean()) {
            return std::unexpected(argument_error(command, key, "expected true or false"));
        }
        return value->get<bool>();
    };
    // Starts out as success. Only the icon and menu cases assign it; the text and flag cases
    // return their errors directly.
    std::expected<void, std::string> done;
    switch (operation) {
    case Operation::TraySetIcon:
        done = tray_resource(command, tray, args, "icon");
        break;
    case Operation::TraySetMenu:
        done = tray_resource(command, tray, args, "menu");
        break;
    case Operation::TraySetTooltip:
    case Operation::TraySetTitle:
    case Operation::TraySetTempDirPath: {
        // The folder is read from "path" here, but from "tempDirPath" when a tray is created. The
        // member assigned below is chosen by the same tests, so the two choices must be kept in
        // step.
        const char* key = operation == Operation::TraySetTooltip ? "tooltip"
                          : operation == Operation::TraySetTitle ? "title"
                                                                 : "path";
        auto text = optional_text(command, args, key);
        if (!text) {
            return std::unexpected(text.error());
        }
        (operation == Operation::TraySetTooltip ? tray.tooltip
         : operation == Operation::TraySetTitle ? tray.title
                                                : tray.temp_dir) = std::move(*text);
        break;
    }
    case Operation::TraySetVisible:
    case Operation::TraySetShowMenuOnLeftClick: {
        const auto value = flag(operation == Operation::TraySetVisible ? "visible" : "enable");
        if (!value) {
            return std::unexpected(value.error());
        }
        (operation == Operation::TraySetVisible ? tray.visible : tray.menu_on_left_click) = *value;
        break;
    }
    case Operation::TraySetIconAsTemplate:
        // A template icon is macOS's (drawn in the menu bar's colour); elsewhere it has no
        // meaning.
        return json(nullptr);
    // Reached only with the rid of an open tray, since the lookup above comes before the switch.
    default:
        return std::unexpected("command `" + command + "` not found");
    }
    // A refused icon or menu returns here, before the update, so the platform is told only of
    // changes that were made.
    if (!done) {
        return std::unexpected(done.error());
    }
    if (tray.presence) {
        tray.presence->update();
    }
    return json(nullptr);
}

} // namespace nimbrel
