// The installer's start on Linux: the setup program runs in a session of its own, with the
// null device for its standard streams and no descriptor of ours but the two hand-over pipes,
// so that it outlives this process; this process ends once the setup program has taken over.
#include "base/errno_text.h"
#include "platform/installer_launch.h"
#include "platform/posix/exec_args.h"
#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nimbrel {
namespace {

// Owns the spawn attribute and file-action objects.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    bool attr_ready = false;
    bool actions_ready = false;
    ~SpawnSetup() {
        if (actions_ready) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attr_ready) {
            posix_spawnattr_destroy(&attr);
        }
    }
};

// The descriptor the setup program confirms on.
constexpr int kReadyFd = 3;
// The descriptor that reads end-of-file once this process has ended: it holds the only
// writing end, which the kernel closes when the process ends, so the setup program waits for
// exactly that instant instead of polling the process table.
constexpr int kEndFd = 4;

// Waits for the setup program to take over: a byte on the pipe, or its end with status 0. A
// setup program that failed (its archive broken, no room to unpack) ends otherwise; one that
// says nothing within the limit is ended with its whole session. "" when it took over.
std::string await_hand_over(pid_t pid, int ready) {
    const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return "the setup program did not take over within " +
                   std::to_string(kHandOverLimit.count()) + " s";
        }
        pollfd p{.fd = ready, .events = POLLIN, .revents = 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r == 0) {
            continue; // the deadline check above ends it
        }
        char byte = 0;
        ssize_t n;
        while ((n = ::read(ready, &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n == 1) {
            return "";
        }
        break; // every writer closed the pipe: the setup program ended
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno_text("waitpid", errno);
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    return WIFEXITED(status) ? "the setup program ended with status " +
                                   std::to_string(WEXITSTATUS(status)) + " before it took over"
                             : "the setup program was ended by signal " +
                                   std::to_string(WTERMSIG(status)) + " before it took over";
}

enum class PipeEnd { Read, Write };

// A close-on-exec pipe (read end, write end) whose end `high` is moved to descriptor 10 or
// above.
std::expected<std::pair<UniqueFd, UniqueFd>, std::string> close_on_exec_pipe(PipeEnd high) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(errno_text("pipe2", errno));
    }
    int& moved = fds[high == PipeEnd::Read ? 0 : 1];
    const int above = ::fcntl(moved, F_DUPFD_CLOEXEC, 10);
    const int error = errno;
    ::close(moved);
    moved = above;
    UniqueFd read_end{fds[0]};
    UniqueFd write_end{fds[1]};
    if (above < 0) {
        return std::unexpected(errno_text("fcntl", error));
    }
    return std::pair{std::move(read_end), std::move(write_end)};
}

} // namespace

std::string start_installer_and_exit(const InstallerLaunch& launch) {
    std::string program = launch.file.string();
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), launch.argv.begin(), launch.argv.end());
    auto argv = posix::null_terminated(argv_text);
    auto added = launch.env;
    added.emplace_back("NIMBREL_SETUP_READY_FD", std::to_string(kReadyFd));
    added.emplace_back("NIMBREL_PROGRAM_END_FD", std::to_string(kEndFd));
    auto env_text = posix::environment_with(added);
    auto envp = posix::null_terminated(env_text);

    // The ends the setup program inherits (ready_write, end_read) are moved well above the
    // standard streams and the descriptors they become in the child, so that neither the
    // child's opens of the null device nor the dup2s can land on them.
    auto ready = close_on_exec_pipe(PipeEnd::Write);
    if (!ready) {
        return ready.error();
    }
    auto& [ready_read, ready_write] = *ready;
    // Never written; open until this process ends (close-on-exec: no program it starts holds
    // it).
    auto end = close_on_exec_pipe(PipeEnd::Read);
    if (!end) {
        return end.error();
    }
    auto& [end_read, end_write] = *end;

    SpawnSetup s;
    int rc = posix_spawnattr_init(&s.attr);
    if (rc != 0) {
        return errno_text("posix_spawnattr_init", rc);
    }
    s.attr_ready = true;
    rc = posix_spawn_file_actions_init(&s.actions);
    if (rc != 0) {
        return errno_text("posix_spawn_file_actions_init", rc);
    }
    s.actions_ready = true;

    // A new session (no controlling terminal, no signal from ours), default signal handling
    // and an empty signal mask whatever this process had.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                               POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&s.attr, &all);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&s.attr, &none);
    }
    for (int fd = 0; rc == 0 && fd <= 2; ++fd) {
        rc = posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null",
                                              fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (rc == 0) {
        // The pipes' ends as the hand-over descriptors (dup2 clears close-on-exec).
        rc = posix_spawn_file_actions_adddup2(&s.actions, ready_write.get(), kReadyFd);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&s.actions, end_read.get(), kEndFd);
    }
    if (rc == 0) {
        // Nothing else of ours, whether or not it is close-on-exec.
        rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, kEndFd + 1);
    }
    if (rc != 0) {
        return errno_text("posix_spawn set-up", rc);
    }

    pid_t pid = -1;
    rc = posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
    if (rc != 0) {
        return errno_text("posix_spawn", rc);
    }
    ready_write.reset();
    end_read.reset();
    if (auto failure = await_hand_over(pid, ready_read.get()); !failure.empty()) {
        return failure;
    }
    // The installer waits for this process to end (end_write closes with it); nothing of the
    // shell's exit handling runs.
    _exit(0);
}

} // namespace nimbrel
