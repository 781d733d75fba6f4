// The installer's start on Linux: the setup program runs in a session of its own, with the
// null device for its standard streams and no descriptor of ours, so that it outlives this
// process; then this process ends at once.
#include "platform/installer_launch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace nimbrel {
namespace {

std::string describe(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
           ")";
}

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

} // namespace

std::string start_installer_and_exit(const InstallerLaunch& launch) {
    std::string program = launch.file.string();
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), launch.argv.begin(), launch.argv.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    SpawnSetup s;
    int rc = posix_spawnattr_init(&s.attr);
    if (rc != 0) {
        return describe("posix_spawnattr_init", rc);
    }
    s.attr_ready = true;
    rc = posix_spawn_file_actions_init(&s.actions);
    if (rc != 0) {
        return describe("posix_spawn_file_actions_init", rc);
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
        // Nothing of ours beyond the three streams, whether or not it is close-on-exec.
        rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    }
    if (rc != 0) {
        return describe("posix_spawn set-up", rc);
    }

    pid_t pid = -1;
    rc = posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0) {
        return describe("posix_spawn", rc);
    }
    // The installer waits for this process to end; nothing of the shell's exit handling runs.
    _exit(0);
}

} // namespace nimbrel
