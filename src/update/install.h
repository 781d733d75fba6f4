// The installation of a verified download: recognise the installer, write it to a new private
// temporary folder, build its command and start it, which ends this process.
#pragma once

#include "base/config.h"
#include "base/log.h"
#include "platform/installer_launch.h"
#include "platform/update_platform.h"
#include "update/temp_folder.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

struct PreparedInstaller {
    TempFolder folder; // holds the written installer; removed if the launch never happens
    InstallerLaunch launch;
};

// Classifies the bytes by `table`, writes the installer (a Linux setup program with mode 0700)
// and builds its command with the program's arguments (the first, the executable, is not
// handed on). `system_root` is the value of SYSTEMROOT, for msiexec. A setup program is told
// the diagnostic log's file (NIMBREL_LOG_FILE) when `log_file` names one.
[[nodiscard]] std::expected<PreparedInstaller, std::string>
prepare_installer(std::span<const unsigned char> bytes, config::InstallMode mode,
                  std::span<const std::string> program_args, InstallerTable table,
                  const std::optional<std::string>& system_root,
                  const std::optional<std::filesystem::path>& log_file = std::nullopt);

// Prepares the installer for this platform and starts it. On success the process ends with
// status 0 without the shell's exit handling; a return always carries the failure.
std::string install_update(std::span<const unsigned char> bytes, config::InstallMode mode,
                           const std::vector<std::string>& program_args, const Log& log = Log());

} // namespace nimbrel
