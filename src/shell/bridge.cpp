/*
 * Turns a JSON command request into one call and routes it by name, after the permission table has
 * admitted the caller. Names without the "plugin:" prefix go to the program's handler, which
 * answers through the call itself. The others map to an operation whose facility decides who
 * answers: this code, the portable services or the backend handler. Those answers gather in one
 * result, which resolves or rejects the call at the end. The permission check must come first, as
 * the operation lookup relies on it.
 */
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

// The application facility needs nothing of the backend.
std::expected<json, std::string> app_operation(Operation operation) {
    switch (operation) {
    case Operation::AppName:
        return json(config::kProductName);
    case Operation::AppVersion:
    case Operation::AppShellVersion:
        return json(config::kVersion);
    case Operation::AppIdentifier:
        return json(config::kAppIdentifier);
    case Operation::AppBundleType:
        return json(nullptr);
    case Operation::AppSupportsMultipleWindows:
        return json(true);
    default:
        return std::unexpected(not_supported(command_name(operation)));
    }
}

// Checks the arguments of the event facility before the backend sees them.
std::expected<void, std::string> check_event_args(Operation operation, const json& args) {
    // Checks run in a fixed order and the first failure is the one reported: with both "event" and
    // "handler" missing, the error names "event".
    const std::string command = command_name(operation);
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
        return std::unexpected(argument_error(command, "event", "expected a string"));
    }
    if (!valid_event_name(event->get_ref<const std::string&>())) {
        return std::unexpected(argument_error(
            command, "event", "event names hold only letters, digits, `-`, `/`, `:` and `_`"));
    }
    if (operation == Operation::EventListen || operation == Operation::EventUnlisten) {
        const auto handler = args.find("handler");
        // An integer here is a matter of how the number is written: 7 passes, while 7.0 is parsed
        // as a floating-point value and refused.
        if (handler == args.end() || !handler->is_number_integer()) {
            return std::unexpected(argument_error(command, "handler", "expected an integer"));
        }
    }
    if (operation == Operation::EventEmitTo) {
        const auto target = args.find("target");
        if (target == args.end() || !target->is_string()) {
            return std::unexpected(argument_error(command, "target", "expected a string"));
        }
    }
    return {};
}

} // namespace

std::string not_supported(std::string_view command) {
    return "command " + backticked(command) + " is not supported by this shell";
}

std::expected<std::string, std::string> target_label(const Caller& caller, Operation operation,
                                                     const json& args) {
    const auto named = args.find("label");
    // An absent or null label means the caller's own window; a label of another type is an error
    // and does not fall back to it.
    if (named == args.end() || named->is_null()) {
        return std::string(caller.window);
    }
    if (!named->is_string()) {
        return std::unexpected(
            argument_error(command_name(operation), "label", "expected a string"));
    }
    return named->get<std::string>();
}

std::optional<std::string> broadcast_payload(std::string_view event,
                                             std::string_view json_payload) {
    // Parsing with exceptions off gives a discarded value for malformed text, an empty payload
    // included, and nullopt then tells the caller there is nothing to send.
    const auto payload = json::parse(json_payload, nullptr, false);
    if (payload.is_discarded() || !valid_event_name(event)) {
        return std::nullopt;
    }
    // Writes the payload anew in compact form, so { "a": 1 } becomes {"a":1}; the replace handler
    // keeps dump from throwing on text that is not UTF-8.
    return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool valid_event_name(std::string_view name) {
    // The unsigned char parameter matters: isalnum is undefined for negative values, which bytes
    // above 0x7F would give as a signed char. The name "may-chay-doi" passes; "" and "a b" do not.
    return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

CommandBridge::CommandBridge(PermissionTable permissions, ProgramHandler program,
                             FacilityHandler facilities, FacilityServices services)
    : m_permissions(std::move(permissions)), m_program(std::move(program)),
      m_facilities(std::move(facilities)), m_portable(std::move(services)) {
}

void CommandBridge::handle(const Caller& caller, std::string_view body, CommandCall call) {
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

    // A caller that is not admitted gets this error even when its arguments are malformed too.
    if (auto admitted = m_permissions.admit(caller, call.name); !admitted) {
        call.reject(std::move(admitted.error()));
        return;
    }

    const auto args = request.find("args");
    if (args == request.end() || args->is_null()) {
        // Later checks can thus look up arguments in an object whether or not the request carried
        // any.
        call.args = json::object();
    } else if (args->is_object()) {
        call.args = std::move(*args);
    } else {
        call.reject("invalid args for command " + backticked(call.name) + ": expected an object");
        return;
    }

    if (!call.name.starts_with("plugin:")) {
        // The name and the reject callback are copied before the handler receives the call, so the
        // "not found" answer does not depend on what the handler leaves in it.
        const std::string name_copy = call.name;
        auto reject = call.reject;
        if (!m_program(call)) {
            reject("command " + backticked(name_copy) + " not found");
        }
        return;
    }

    // Admitted facility calls name an operation of the list.
    const Operation operation = *find_operation(call.name);
    const std::string_view facility = entry(operation).facility;
    // Starts out as a successful null, so each branch below has to assign it.
    std::expected<json, std::string> answer;
    if (facility == "app") {
        answer = app_operation(operation);
    } else if (facility == "event") {
        if (auto checked = check_event_args(operation, call.args); !checked) {
            answer = std::unexpected(std::move(checked.error()));
        } else {
            answer = m_facilities(caller, operation, call.args);
        }
    } else if (auto portable = m_portable.handle(operation, call.args)) {
        // The portable services are asked before the backend: an operation they answer, even with
        // an error, does not reach m_facilities, and an empty optional passes it on to the
        // branches below.
        answer = std::move(*portable);
    } else if (facility == "window" || facility == "webview" || facility == "menu") {
        answer = m_facilities(caller, operation, call.args);
    } else {
        // Not built yet on this shell.
        answer = std::unexpected(not_supported(call.name));
    }
    if (answer) {
        call.resolve(std::move(*answer));
    } else {
        call.reject(std::move(answer.error()));
    }
}

} // namespace nimbrel
