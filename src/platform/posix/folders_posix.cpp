#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace nimbrel {

namespace {

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home);
    }
    // Used when HOME is unset, empty or relative. A later getpwuid may overwrite the storage it
    // returns, so the text is copied into a path at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return std::filesystem::path(pw->pw_dir);
    }
    return std::nullopt;
}

// The XDG rule: the variable when it holds an absolute path (a relative one is ignored), else
// `fallback` under the home folder.
std::optional<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
    if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (auto home = home_folder()) {
        return *home / fallback;
    }
    return std::nullopt;
}

// The folder user-dirs.dirs names with `key` (XDG_DESKTOP_DIR="$HOME/Desktop"): a value under
// "$HOME" or an absolute one, as xdg-user-dirs writes them.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view key) {
    const auto config = xdg_home("XDG_CONFIG_HOME", ".config");
    const auto home = home_folder();
    // Without a home folder there is no answer, even if the file holds an absolute path.
    if (!config || !home) {
        return std::nullopt;
    }
    // If the file cannot be opened, the first getline fails and the result is nullopt.
    std::ifstream in(*config / "user-dirs.dirs");
    std::optional<std::filesystem::path> found;
    for (std::string line; std::getline(in, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        std::string_view entry = std::string_view(line).substr(start);
        // The =" must follow the key directly, which keeps out longer names that begin with the
        // key and lines with spaces around the equals sign.
        if (!entry.starts_with(key) || entry.substr(key.size(), 2) != "=\"") {
            continue;
        }
        entry.remove_prefix(key.size() + 2);
        const auto end = entry.find('"');
        if (end == std::string_view::npos) {
            continue;
        }
        // For XDG_MUSIC_DIR="$HOME/Audio" the value is $HOME/Audio; substr(6) drops "$HOME/" and
        // leaves Audio, which is put under the home folder. Any other relative value leaves
        // `found` as it was, and of several usable lines the last wins.
        const std::string_view value = entry.substr(0, end);
        if (value == "$HOME") {
            found = *home;
        } else if (value.starts_with("$HOME/")) {
            found = *home / std::string(value.substr(6));
        } else if (value.starts_with('/')) {
            found = std::filesystem::path(std::string(value));
        }
    }
    return found;
}

std::string unknown(std::string_view what) {
    return "this user has no " + std::string(what) + " folder";
}

} // namespace

std::expected<std::filesystem::path, std::string> user_folder(UserFolder folder) {
    const auto answer =
        [](std::optional<std::filesystem::path> found,
           std::string_view what) -> std::expected<std::filesystem::path, std::string> {
        if (!found) {
            return std::unexpected(unknown(what));
        }
        return *found;
    };
    switch (folder) {
    case UserFolder::Home:
        return answer(home_folder(), "home");
    case UserFolder::Config:
        return answer(xdg_home("XDG_CONFIG_HOME", ".config"), "configuration");
    case UserFolder::Data:
    case UserFolder::LocalData:
        return answer(xdg_home("XDG_DATA_HOME", ".local/share"), "data");
    case UserFolder::Cache:
        return answer(xdg_home("XDG_CACHE_HOME", ".cache"), "cache");
    // There is no fallback here: an unset or relative variable is reported as an error.
    case UserFolder::Runtime: {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return answer(runtime && runtime[0] == '/' ? std::optional(std::filesystem::path(runtime))
                                                   : std::nullopt,
                      "runtime");
    }
    // This case cannot fail, since /tmp stands in for an unset or relative TMPDIR.
    case UserFolder::Temp: {
        const char* temp = std::getenv("TMPDIR");
        return std::filesystem::path(temp && temp[0] == '/' ? temp : "/tmp");
    }
    case UserFolder::Executable:
        return answer(xdg_home("XDG_BIN_HOME", ".local/bin"), "program");
    case UserFolder::Font: {
        auto data = xdg_home("XDG_DATA_HOME", ".local/share");
        return answer(data ? std::optional(*data / "fonts") : std::nullopt, "font");
    }
    case UserFolder::Desktop: {
        // The one of these that xdg-user-dirs gives a default.
        auto desktop = user_dirs_entry("XDG_DESKTOP_DIR");
        if (!desktop) {
            if (auto home = home_folder()) {
                desktop = *home / "Desktop";
            }
        }
        return answer(desktop, "desktop");
    }
    case UserFolder::Document:
        return answer(user_dirs_entry("XDG_DOCUMENTS_DIR"), "documents");
    case UserFolder::Download:
        return answer(user_dirs_entry("XDG_DOWNLOAD_DIR"), "download");
    case UserFolder::Music:
        return answer(user_dirs_entry("XDG_MUSIC_DIR"), "music");
    case UserFolder::Picture:
        return answer(user_dirs_entry("XDG_PICTURES_DIR"), "pictures");
    case UserFolder::Public:
        return answer(user_dirs_entry("XDG_PUBLICSHARE_DIR"), "public");
    case UserFolder::Template:
        return answer(user_dirs_entry("XDG_TEMPLATES_DIR"), "templates");
    case UserFolder::Video:
        return answer(user_dirs_entry("XDG_VIDEOS_DIR"), "videos");
    }
    // Reached only with a value that is none of the enumerators above.
    return std::unexpected(std::string("unknown folder"));
}

std::optional<std::filesystem::path> roaming_config_home() {
    return xdg_home("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_data_home() {
    return xdg_home("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> state_home() {
    return xdg_home("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> cache_home() {
    return xdg_home("XDG_CACHE_HOME", ".cache");
}

// The kernel keeps this link. Once the running program's file has been deleted or replaced by a
// rename, its text ends in " (deleted)" and is returned like that.
std::expected<std::filesystem::path, std::string> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    return path;
}

} // namespace nimbrel
