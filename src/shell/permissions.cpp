#include "shell/permissions.h"

#include "base/config.h"

#include <algorithm>
#include <array>
#include <span>

namespace nimbrel {
namespace {

struct FacilitySet {
    std::string_view facility;
    std::span<const std::string_view> operations;
};

// The operations in each core facility's default permission set. The update client, the
// deep-link facility and the process-shell facility have none: no page may use them.
constexpr std::array<std::string_view, 8> kAppOps = {"name",
                                                     "version",
                                                     "identifier",
                                                     "bundle_type",
                                                     "shell_version",
                                                     "supports_multiple_windows",
                                                     "register_listener",
                                                     "remove_listener"};
constexpr std::array<std::string_view, 4> kEventOps = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::array<std::string_view, 5> kImageOps = {"new", "from_bytes", "from_path", "rgba",
                                                       "size"};
constexpr std::array<std::string_view, 22> kMenuOps = {"new",
                                                       "create_default",
                                                       "append",
                                                       "prepend",
                                                       "insert",
                                                       "remove",
                                                       "remove_at",
                                                       "items",
                                                       "get",
                                                       "popup",
                                                       "set_as_app_menu",
                                                       "set_as_window_menu",
                                                       "text",
                                                       "set_text",
                                                       "is_enabled",
                                                       "set_enabled",
                                                       "set_accelerator",
                                                       "is_checked",
                                                       "set_checked",
                                                       "set_icon",
                                                       "set_as_help_menu",
                                                       "set_as_windows_menu"};
constexpr std::array<std::string_view, 8> kPathOps = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};
constexpr std::array<std::string_view, 1> kResourcesOps = {"close"};
constexpr std::array<std::string_view, 11> kTrayOps = {"new",
                                                       "get_by_id",
                                                       "remove_by_id",
                                                       "set_icon",
                                                       "set_menu",
                                                       "set_tooltip",
                                                       "set_title",
                                                       "set_visible",
                                                       "set_temp_dir_path",
                                                       "set_icon_as_template",
                                                       "set_show_menu_on_left_click"};
constexpr std::array<std::string_view, 4> kWebviewOps = {"labels", "position", "size",
                                                         "toggle_devtools"};
constexpr std::array<std::string_view, 24> kWindowOps = {
    "labels",          "title",           "inner_size",
    "outer_size",      "inner_position",  "outer_position",
    "scale_factor",    "theme",           "is_maximized",
    "is_minimized",    "is_fullscreen",   "is_focused",
    "is_decorated",    "is_resizable",    "is_maximizable",
    "is_minimizable",  "is_closable",     "is_visible",
    "current_monitor", "primary_monitor", "available_monitors",
    "cursor_position", "start_dragging",  "toggle_maximize"};

constexpr std::array<FacilitySet, 9> kDefaultSets = {{
    {"app", kAppOps},
    {"event", kEventOps},
    {"image", kImageOps},
    {"menu", kMenuOps},
    {"path", kPathOps},
    {"resources", kResourcesOps},
    {"tray", kTrayOps},
    {"webview", kWebviewOps},
    {"window", kWindowOps},
}};

template <typename Range>
bool contains(const Range& range, std::string_view value) {
    return std::ranges::find(range, value) != std::ranges::end(range);
}

std::string backticked(std::string_view command) {
    return "`" + std::string(command) + "`";
}

std::expected<void, std::string> check_granted(std::string_view command) {
    const auto& capability = config::kServiceCapability;
    bool granted = false;
    if (command.starts_with("plugin:")) {
        const std::string_view rest = command.substr(7);
        const auto bar = rest.find('|');
        if (bar != std::string_view::npos) {
            const std::string_view facility = rest.substr(0, bar);
            const std::string_view operation = rest.substr(bar + 1);
            const auto set = std::ranges::find(kDefaultSets, facility, &FacilitySet::facility);
            granted = set != kDefaultSets.end() && contains(set->operations, operation) &&
                      contains(capability.granted_core_sets, std::string(facility) + ":default");
        }
    } else {
        const auto permission = std::ranges::find(config::kCommandPermissions, command,
                                                  &config::CommandPermission::command);
        granted = permission != config::kCommandPermissions.end() &&
                  contains(capability.granted_commands, permission->allow);
    }
    if (!granted) {
        return std::unexpected("command " + backticked(command) +
                               " not allowed: no permission grants it");
    }
    return {};
}

} // namespace

std::string facility_command(std::string_view facility, std::string_view operation) {
    return "plugin:" + std::string(facility) + "|" + std::string(operation);
}

PermissionTable::PermissionTable(std::string_view service_origin, std::string_view builtin_origin)
    : m_service(parse_origin(service_origin)), m_builtin(parse_origin(builtin_origin)) {
}

std::expected<void, std::string> PermissionTable::admit(const Caller& caller,
                                                        std::string_view command) const {
    const auto& capability = config::kServiceCapability;
    if (!contains(capability.windows, caller.window)) {
        return std::unexpected("command " + backticked(command) + " not allowed from window `" +
                               std::string(caller.window) + "`");
    }
    const auto origin = parse_origin(caller.origin);
    if (!origin) {
        return std::unexpected("command " + backticked(command) +
                               " not allowed from a page without an origin of its own");
    }
    const bool from_service = m_service && *origin == *m_service;
    const bool from_builtin = capability.builtin_pages && m_builtin && *origin == *m_builtin;
    if (!from_service && !from_builtin) {
        return std::unexpected("command " + backticked(command) + " not allowed from origin `" +
                               std::string(caller.origin) + "`");
    }
    return check_granted(command);
}

} // namespace nimbrel
