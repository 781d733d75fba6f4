// What exec and posix_spawn take: this process's environment with variables added, and arrays
// of C strings ended by a null pointer.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unistd.h> // environ
#include <utility>
#include <vector>

namespace nimbrel::posix {

// This process's environment, with the added variables replacing any of the same name.
inline std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry{*e};
        const auto name = entry.substr(0, entry.find('='));
        if (std::ranges::none_of(added, [&](const auto& v) { return v.first == name; })) {
            env.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : added) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// Pointers to the texts, then a null pointer; valid while `texts` lives unchanged.
inline std::vector<char*> null_terminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace nimbrel::posix
