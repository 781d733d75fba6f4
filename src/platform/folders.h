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

// Data that may be thrown away. Windows: the LocalAppData known folder. Linux: $XDG_CACHE_HOME,
// else ~/.cache.
std::optional<std::filesystem::path> cache_home();

// Full path of the running executable, or the system's description of the failure.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_executable();

} // namespace nimbrel
