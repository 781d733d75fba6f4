#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace nimbrel {

std::optional<std::filesystem::path> roaming_config_home() {
    // The XDG rule: an absolute $XDG_CONFIG_HOME, else ~/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return std::filesystem::path(pw->pw_dir) / ".config";
    }
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    return path;
}

} // namespace nimbrel
