// The facility operations a page can name ("plugin:<facility>|<operation>"), from the one list
// in operations.list.
#pragma once

#include "shell/operation_list.h"

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The operation `command` names; nothing for a name outside the list.
std::optional<Operation> find_operation(std::string_view command);

const OperationEntry& entry(Operation operation);

// "plugin:<facility>|<operation>"
std::string command_name(Operation operation);

} // namespace nimbrel
