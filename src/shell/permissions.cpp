/*
 * Decides whether a call may go ahead by three tests in turn: the window's label, the frame's
 * origin, and then the permission for the command itself. The first failure ends the check with a
 * text naming the command. The two accepted origins are parsed once at construction, while the
 * caller's is parsed on each call; the rest comes from the configured capability.
 */
#include "shell/permissions.h"

#include "base/config.h"
#include "shell/operations.h"

#include <algorithm>

namespace nimbrel {
namespace {

template <typename Range>
bool contains(const Range& range, std::string_view value) {
    return std::ranges::find(range, value) != std::ranges::end(range);
}

std::string backticked(std::string_view command) {
    return "`" + std::string(command) + "`";
}

// Facility commands and the program's own commands are granted through different lists; a name
// found in neither stays refused because `granted` starts false.
std::expected<void, std::string> check_granted(std::string_view command) {
    const auto& capability = config::kServiceCapability;
    bool granted = false;
    if (command.starts_with("plugin:")) {
        // The update client, the deep-link facility and the process-shell facility have no
        // operation in a default set: no page may use them.
        if (const auto operation = find_operation(command)) {
            const auto& e = entry(*operation);
            // Both conditions must hold: the operation belongs to its facility's default set, and
            // that set is granted. For the facility "path" the set looked up is "path:default".
            granted = e.in_default_set &&
                      contains(capability.granted_core_sets, std::string(e.facility) + ":default");
        }
    } else {
        const auto permission = std::ranges::find(config::kCommandPermissions, command,
                                                  &config::CommandPermission::command);
        // The end test must come first, since `permission` may only be dereferenced when the
        // command was found.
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

// An origin that does not parse leaves its member empty, and admit() then matches no page against
// it.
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
    // Opaque origins, "null" or empty, have no "://" and so fail to parse here.
    const auto origin = parse_origin(caller.origin);
    if (!origin) {
        return std::unexpected("command " + backticked(command) +
                               " not allowed from a page without an origin of its own");
    }
    // Origins are compared in parsed form, so letter case and a written default port make no
    // difference. The optional is tested before it is dereferenced.
    const bool from_service = m_service && *origin == *m_service;
    const bool from_builtin = capability.builtin_pages && m_builtin && *origin == *m_builtin;
    if (!from_service && !from_builtin) {
        return std::unexpected("command " + backticked(command) + " not allowed from origin `" +
                               std::string(caller.origin) + "`");
    }
    return check_granted(command);
}

} // namespace nimbrel
