// Taking a command's arguments out of the call's argument object. A failure is the bridge's
// argument error, naming the argument and the command.
#pragma once

#include "base/command_call.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// A required string argument: missing keys and values of other types fail.
[[nodiscard]] std::expected<std::string, std::string> string_argument(const CommandCall& call,
                                                                      std::string_view key);

// An optional string argument: a missing key and null both give nullopt; other types fail.
[[nodiscard]] std::expected<std::optional<std::string>, std::string>
optional_string_argument(const CommandCall& call, std::string_view key);

} // namespace nimbrel
