// The command that starts an installer so that it installs the update and then starts the
// program again with the arguments it had. Portable: the Windows forms are built and tested
// on every platform; only the launch itself is platform code.
#pragma once

#include "base/config.h"
#include "platform/installer_launch.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

// One handed-on argument as a setup program's command line carries it: in double quotes when
// empty or holding a space, a tab or "/"; a double quote always escaped as backslash + quote,
// the backslashes before it, and before the closing quote, doubled.
std::string quote_setup_argument(std::string_view arg);

// One handed-on argument inside msiexec's LAUNCHAPPARGS="...": unchanged without a space or a
// double quote; four double quotes when empty; otherwise each double quote as four and the
// whole wrapped in two double quotes on each side, where an argument starting "-" with an "="
// keeps "-name=" outside the wrapping.
std::string quote_package_argument(std::string_view arg);

// The setup program itself with the install mode's parameter ("/S" quiet, "/P" passive, none
// for the basic interface), "/UPDATE", "/R" (not for the basic interface), "/ARGS", then the
// program's arguments except the first. `argv` holds them as they are, `parameters` joined
// and quoted for a Windows command line.
InstallerLaunch setup_program_launch(const std::filesystem::path& setup, config::InstallMode mode,
                                     std::span<const std::string> program_args);

// msiexec from SYSTEMROOT\System32 (plain "msiexec.exe" without `system_root`) with "/i", the
// package (in double quotes: a temporary folder's path may hold spaces), the install mode's
// parameter ("/quiet", "/passive", "/qb+"), "/promptrestart", "AUTOLAUNCHAPP=True" and
// LAUNCHAPPARGS="<the program's arguments except the first>".
InstallerLaunch installer_package_launch(const std::filesystem::path& package,
                                         config::InstallMode mode,
                                         std::span<const std::string> program_args,
                                         const std::optional<std::string>& system_root);

} // namespace nimbrel
