/*
 * Looks up one argument by key, checks its JSON type and returns a copy of the string, or an error
 * text ready for rejecting the call. Both readers share the lookup and the wording of type errors;
 * they differ in how they take a missing key and null.
 */
#include "commands/command_args.h"

namespace nimbrel {
namespace {

const nlohmann::json* find_argument(const CommandCall& call, std::string_view key) {
    // Arguments that are not an object count as having no keys, so a required one is reported as
    // missing.
    if (!call.args.is_object()) {
        return nullptr;
    }
    auto it = call.args.find(key);
    // The pointer leads into call.args and holds only while that object is unchanged.
    return it == call.args.end() ? nullptr : &*it;
}

std::string invalid_type(const CommandCall& call, std::string_view key, const nlohmann::json& value,
                         std::string_view expected) {
    return argument_error(call.name, key,
                          "invalid type: " + std::string(value.type_name()) + ", expected " +
                              std::string(expected));
}

} // namespace

std::expected<std::string, std::string> string_argument(const CommandCall& call,
                                                        std::string_view key) {
    const nlohmann::json* value = find_argument(call, key);
    if (!value) {
        return std::unexpected(
            argument_error(call.name, key, "missing required key " + std::string(key)));
    }
    // Null is a type error here, not a missing key.
    if (!value->is_string()) {
        return std::unexpected(invalid_type(call, key, *value, "a string"));
    }
    return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string>
optional_string_argument(const CommandCall& call, std::string_view key) {
    const nlohmann::json* value = find_argument(call, key);
    if (!value || value->is_null()) {
        // Success with no value: the outer expected holds an empty optional, so callers must test
        // both layers.
        return std::optional<std::string>{};
    }
    if (!value->is_string()) {
        return std::unexpected(invalid_type(call, key, *value, "a string or null"));
    }
    return std::optional<std::string>{value->get<std::string>()};
}

} // namespace nimbrel
