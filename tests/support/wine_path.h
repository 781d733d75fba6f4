// The Windows path by which a program under Wine reaches a file of the host: through Wine's Z:
// drive, which maps the host's root.
#pragma once

#include <filesystem>
#include <string>

namespace nimbrel::test {

inline std::string wine_path(const std::filesystem::path& path) {
    auto text = "Z:" + std::filesystem::absolute(path).string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

} // namespace nimbrel::test
