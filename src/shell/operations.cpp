/*
 * Translates command text to an Operation and back through kOperations, where an operation's
 * numeric value is its index in the table.
 */
#include "shell/operations.h"

#include <algorithm>

namespace nimbrel {

std::optional<Operation> find_operation(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = command.substr(prefix.size());
    // The first "|" splits the name; a further one would stay in the operation part and have to
    // match there.
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view facility = rest.substr(0, bar);
    const std::string_view operation = rest.substr(bar + 1);
    const auto found = std::ranges::find_if(kOperations, [&](const OperationEntry& e) {
        return e.facility == facility && e.operation == operation;
    });
    if (found == kOperations.end()) {
        return std::nullopt;
    }
    // entry() indexes the table with this same number, so the enumerators must follow the table's
    // order, starting from 0.
    return static_cast<Operation>(found - kOperations.begin());
}

const OperationEntry& entry(Operation operation) {
    return kOperations.at(static_cast<std::size_t>(operation));
}

std::string command_name(Operation operation) {
    const auto& e = entry(operation);
    return "plugin:" + std::string(e.facility) + "|" + std::string(e.operation);
}

} // namespace nimbrel
