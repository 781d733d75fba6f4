// The command bridge: decodes a call from a page, checks it against the permission table and
// hands it to the shell's own facilities or to the program's command handler.
#pragma once

#include "base/command_call.h"
#include "shell/operations.h"
#include "shell/permissions.h"
#include "shell/portable_facilities.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The operations of the shell's facilities that need the backend (windows, web views, events).
// Answers a JSON value or an error text. `caller` is the calling window and frame origin, as
// the engine told them.
using FacilityHandler = std::function<std::expected<nlohmann::json, std::string>(
    const Caller& caller, Operation operation, const nlohmann::json& args)>;

// The program's command handler: true when it took the call (and settles it itself).
using ProgramHandler = std::function<bool(CommandCall&)>;

class CommandBridge {
public:
    CommandBridge(PermissionTable permissions, ProgramHandler program, FacilityHandler facilities,
                  FacilityServices services);

    // One call: `body` is the page's request, {"cmd": <name>, "args": <object>}. The caller
    // comes from the engine. `call.resolve`/`call.reject` must be set; exactly one of them is
    // called once, except for program commands that never answer (a restart).
    void handle(const Caller& caller, std::string_view body, CommandCall call);

    // The resources pages hold, for the backend's own facilities.
    ResourceTable& resources() { return m_portable.resources(); }

private:
    PermissionTable m_permissions;
    ProgramHandler m_program;
    FacilityHandler m_facilities;
    PortableFacilities m_portable;
};

// Event names pages may use: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// The answer to a call this shell does not carry out.
std::string not_supported(std::string_view command);

// The window a window or web-view operation acts on: the one named by the optional "label"
// argument, else the caller's own; an error when "label" is not a string.
[[nodiscard]] std::expected<std::string, std::string>
target_label(const Caller& caller, Operation operation, const nlohmann::json& args);

// What a broadcast delivers: the payload re-serialised by the library, or nothing when the
// event name is not one pages may use or the payload is not JSON.
std::optional<std::string> broadcast_payload(std::string_view event, std::string_view json_payload);

} // namespace nimbrel
