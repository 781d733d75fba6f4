// A long-lived child process (the runner). Linux: a pidfd; Windows: process and thread HANDLEs.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel {

// What becomes of the child when this process ends without stopping it (a crash, SIGKILL).
enum class WhenParentEnds {
    KeepRunning,
    // The child is killed when this process ends, even one that has not yet started its own
    // work. Linux: a parent-death signal set before the program is started. Windows: a job
    // object that kills on close, joined before the child runs, whose only handle this process
    // holds. Processes that the child starts are not tied.
    End,
};

struct LaunchOptions {
    std::filesystem::path program;
    std::vector<std::string> args; // after the program itself
    // Added to the program's whole environment, replacing inherited variables of the same name.
    std::vector<std::pair<std::string, std::string>> extra_env;
    // No window, standard output and error to the null device, standard input inherited, no
    // other descriptor or handle inherited, working folder inherited.
    WhenParentEnds when_parent_ends = WhenParentEnds::KeepRunning;
};

// Move-only owner of a started child. The destructor does not terminate the process; call
// kill_and_wait() first. It does reap a child that has already ended, so none is left a zombie.
class ChildProcess {
public:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    // Zero-timeout check that never reaps: true while the process runs; false once it has
    // ended or when the query fails.
    bool running() const;

    // Terminates the process (exit code 1 on Windows, SIGKILL on Linux), ignoring failures,
    // then waits without limit until it has ended.
    void kill_and_wait();

    int pid() const;

private:
    std::unique_ptr<Impl> m_impl;
};

// Starts the child. The error is the system's description of the failure. A program, argument
// or added variable that holds a NUL, or a variable name that holds '=', cannot be handed on
// whole and is refused as an invalid parameter.
[[nodiscard]] std::expected<ChildProcess, std::string> launch_child(const LaunchOptions& options);

} // namespace nimbrel
