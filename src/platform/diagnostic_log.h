// The program's diagnostic log: where it goes, and whether this run writes it.
#pragma once

#include "base/log.h"

#include <filesystem>
#include <optional>

namespace nimbrel {

// The variable of the user's environment that turns the log on ("1") or off ("0").
inline constexpr char kLogVariable[] = "NIMBREL_LOG";
// The variable through which the program tells its setup program where the log is; set only
// while the log is on.
inline constexpr char kLogFileVariable[] = "NIMBREL_LOG_FILE";

// The user's state folder for the program joined with "nimbrel.log": Linux
// $XDG_STATE_HOME/<identifier> (else ~/.local/state/<identifier>), Windows
// %LOCALAPPDATA%\<identifier>. Nothing when the user's folders cannot be resolved.
std::optional<std::filesystem::path> diagnostic_log_path();

// The log this run writes: on when NIMBREL_LOG is "1", off when it is "0", else as the
// deployment setting says; off, too, when there is no folder for it. Made once at assembly.
Log diagnostic_log();

} // namespace nimbrel
