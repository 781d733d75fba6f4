#include "shell/bridge.h"

#include "base/config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace nimbrel {
namespace {

using nlohmann::json;

std::string backticked(std::string_view text) {
    return "`" + std::string(text) + "`";
}

std::string not_supported(std::string_view command) {
    return "command " + backticked(command) + " is not supported by this shell";
}

// The application facility needs nothing of the backend.
std::expected<json, std::string> app_operation(std::string_view command,
                                               std::string_view operation) {
    if (operation == "name") {
        return json(config::kProductName);
    }
    if (operation == "version" || operation == "shell_version") {
        return json(config::kVersion);
    }
    if (operation == "identifier") {
        return json(config::kAppIdentifier);
    }
    if (operation == "bundle_type") {
        return json(nullptr);
    }
    if (operation == "supports_multiple_windows") {
        return json(true);
    }
    return std::unexpected(not_supported(command));
}

// Checks the arguments of the event facility before the backend sees them.
std::expected<void, std::string> check_event_args(std::string_view command,
                                                  std::string_view operation, const json& args) {
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
        return std::unexpected(argument_error(command, "event", "expected a string"));
    }
    if (!valid_event_name(event->get_ref<const std::string&>())) {
        return std::unexpected(argument_error(
            command, "event", "event names hold only letters, digits, `-`, `/`, `:` and `_`"));
    }
    if (operation == "listen" || operation == "unlisten") {
        const auto handler = args.find("handler");
        if (handler == args.end() || !handler->is_number_integer()) {
            return std::unexpected(argument_error(command, "handler", "expected an integer"));
        }
    }
    if (operation == "emit_to") {
        const auto target = args.find("target");
        if (target == args.end() || !target->is_string()) {
            return std::unexpected(argument_error(command, "target", "expected a string"));
        }
    }
    return {};
}

} // namespace

bool valid_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

CommandBridge::CommandBridge(PermissionTable permissions, ProgramHandler program,
                             FacilityHandler facilities)
    : m_permissions(std::move(permissions)), m_program(std::move(program)),
      m_facilities(std::move(facilities)) {
}

void CommandBridge::handle(const Caller& caller, std::string_view body, CommandCall call) const {
    // Only the name is read before the permission check; the arguments wait until it passes.
    // The JSON reader ends its input at a NUL: a request holding one is not read at all, so
    // that what is read is always the whole request.
    json request = body.find('\0') == std::string_view::npos ? json::parse(body, nullptr, false)
                                                             : json(json::value_t::discarded);
    const auto name = request.is_object() ? request.find("cmd") : request.end();
    if (!request.is_object() || name == request.end() || !name->is_string()) {
        call.reject("invalid command request: expected {\"cmd\": <name>, \"args\": <object>}");
        return;
    }
    call.name = name->get<std::string>();

    if (auto admitted = m_permissions.admit(caller, call.name); !admitted) {
        call.reject(std::move(admitted.error()));
        return;
    }

    const auto args = request.find("args");
    if (args == request.end() || args->is_null()) {
        call.args = json::object();
    } else if (args->is_object()) {
        call.args = std::move(*args);
    } else {
        call.reject("invalid args for command " + backticked(call.name) + ": expected an object");
        return;
    }

    if (!call.name.starts_with("plugin:")) {
        const std::string name_copy = call.name;
        auto reject = call.reject;
        if (!m_program(call)) {
            reject("command " + backticked(name_copy) + " not found");
        }
        return;
    }

    // The permission table has checked the form "plugin:<facility>|<operation>".
    const std::string_view command = call.name;
    const std::string_view rest = command.substr(7);
    const std::string_view facility = rest.substr(0, rest.find('|'));
    const std::string_view operation = rest.substr(rest.find('|') + 1);
    std::expected<json, std::string> answer;
    if (facility == "app") {
        answer = app_operation(command, operation);
    } else if (facility == "event") {
        if (auto checked = check_event_args(command, operation, call.args); !checked) {
            answer = std::unexpected(std::move(checked.error()));
        } else {
            answer = m_facilities(caller, facility, operation, call.args);
        }
    } else if (facility == "window" || (facility == "webview" && operation != "toggle_devtools")) {
        answer = m_facilities(caller, facility, operation, call.args);
    } else {
        // Tray, menus, images, paths and resources have nothing to act on in this program.
        answer = std::unexpected(not_supported(command));
    }
    if (answer) {
        call.resolve(std::move(*answer));
    } else {
        call.reject(std::move(answer.error()));
    }
}

} // namespace nimbrel
