// One call from a page through the command bridge.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nimbrel {

struct CommandCall {
    std::string name;
    nlohmann::json args; // always an object
    // Settle the call once: with a JSON value, or with an error text.
    std::function<void(nlohmann::json)> resolve;
    std::function<void(std::string)> reject;
};

// The bridge's argument error: names the argument and the command.
inline std::string argument_error(std::string_view command, std::string_view key,
                                  std::string_view problem) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(problem);
}

} // namespace nimbrel
