// Short-lived child processes whose standard output is read (reg, powershell).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

struct CaptureOptions {
    std::string program; // bare name, found through the usual program search
    std::vector<std::string> args;
    // Bounded so that a hung child cannot freeze the caller; a timeout kills the child and
    // reads as a failed start.
    std::chrono::milliseconds timeout{20000};
};

// Standard output, read to the end; nullopt when the process could not be started or timed out.
// Standard input is empty, standard error is read and dropped, no window is shown.
std::optional<std::string> run_and_capture(const CaptureOptions& options);

} // namespace nimbrel
