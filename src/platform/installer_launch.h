// The final step of an update: start the written installer and end this process.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel {

inline constexpr std::chrono::seconds kHandOverLimit{120};

struct InstallerLaunch {
    std::filesystem::path file;    // the program to start (the setup program, or msiexec)
    std::vector<std::string> argv; // its parameters, one per element (Linux)
    std::string parameters;        // the same, joined and quoted (Windows ShellExecuteW)
    // Variables added to the installer's environment.
    std::vector<std::pair<std::string, std::string>> env;
};

// Starts the installer. On success ends the process at once with status 0, without the shell's
// exit handling, and does not return; on failure returns the system's description.
//
// On Linux success means that the setup program took over: it writes a byte to the descriptor
// named by NIMBREL_SETUP_READY_FD once it runs (after unpacking itself) and will finish the
// install, or it ends with status 0. A setup program that ends otherwise, or says nothing for
// kHandOverLimit (it is then ended), is a failure: the caller goes on as after a failed update.
// The descriptor named by NIMBREL_PROGRAM_END_FD reads end-of-file once this process has ended:
// what the setup program waits for before it replaces the program's files.
std::string start_installer_and_exit(const InstallerLaunch& launch);

} // namespace nimbrel
