// The final step of an update: start the written installer and end this process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel {

struct InstallerLaunch {
    std::filesystem::path file;    // the program to start (the setup program, or msiexec)
    std::vector<std::string> argv; // its parameters, one per element (Linux)
    std::string parameters;        // the same, joined and quoted (Windows ShellExecuteW)
};

// Starts the installer. On success ends the process at once with status 0, without the shell's
// exit handling, and does not return; on failure returns the system's description.
std::string start_installer_and_exit(const InstallerLaunch& launch);

} // namespace nimbrel
