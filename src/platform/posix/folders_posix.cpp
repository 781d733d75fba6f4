#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace nimbrel {

namespace {

// The XDG rule: the variable when it holds an absolute path (a relative one is ignored), else
// `fallback` under the home folder.
std::optional<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
    if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / fallback;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return std::filesystem::path(pw->pw_dir) / fallback;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> roaming_config_home() {
    return xdg_home("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_data_home() {
    return xdg_home("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> cache_home() {
    return xdg_home("XDG_CACHE_HOME", ".cache");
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
