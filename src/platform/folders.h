// Per-user folders and the running executable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel {

// Windows: the RoamingAppData known folder. Linux: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_config_home();

// Data that stays on this machine. Windows: the LocalAppData known folder. Linux:
// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_data_home();

// State that stays on this machine and is no user data (logs). Windows: the LocalAppData known
// folder. Linux: $XDG_STATE_HOME, else ~/.local/state.
std::optional<std::filesystem::path> state_home();

// Data that may be thrown away. Windows: the LocalAppData known folder. Linux: $XDG_CACHE_HOME,
// else ~/.cache.
std::optional<std::filesystem::path> cache_home();

// The user's folders a page may ask for by name (the path facility's base folders).
enum class UserFolder {
    Home,
    Config,    // Linux: $XDG_CONFIG_HOME. Windows: RoamingAppData
    Data,      // Linux: $XDG_DATA_HOME. Windows: RoamingAppData
    LocalData, // Linux: $XDG_DATA_HOME. Windows: LocalAppData
    Cache,     // Linux: $XDG_CACHE_HOME. Windows: LocalAppData
    Runtime,   // Linux: $XDG_RUNTIME_DIR. Windows: none
    Temp,
    Executable, // Linux: $XDG_BIN_HOME, else ~/.local/bin. Windows: none
    Font,       // Linux: $XDG_DATA_HOME/fonts. Windows: none
    // The user's own folders. Linux: as user-dirs.dirs in $XDG_CONFIG_HOME names them.
    Desktop,
    Document,
    Download,
    Music,
    Picture,
    Public,
    Template,
    Video,
};

// The folder, or why there is none.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_folder(UserFolder folder);

// Full path of the running executable, or the system's description of the failure.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_executable();

} // namespace nimbrel
