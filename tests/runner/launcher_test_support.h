// Helpers for tests that start real runner processes: an App of the test's own, the one time limit
// for waiting on a process or a file, and /proc checks.
#pragma once

#include "platform/posix/pidfd.h"
#include "runner/tinh_hinh.h"
#include "support/null_app.h"
#include "support/scratch_dir.h"
#include "support/time_limit.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nimbrel::test {

namespace fs = std::filesystem;

// The application handle as a test sees it: its own TinhHinh, broadcasts and restarts recorded.
class TestApp : public NullApp {
public:
    void broadcast(std::string event, std::string json_payload) override {
        std::lock_guard lock(m_mutex);
        m_broadcasts.emplace_back(std::move(event), std::move(json_payload));
    }
    [[noreturn]] void restart() override {
        ++m_restarts;
        NullApp::restart();
    }

    std::vector<std::pair<std::string, std::string>> broadcasts() {
        std::lock_guard lock(m_mutex);
        return m_broadcasts;
    }
    int restarts() const { return m_restarts; }

    // The pid of the process in the runner slot; nullopt when the slot is empty.
    std::optional<int> runner_pid() {
        auto& state = shared_state();
        std::lock_guard lock(state.runner_lock);
        if (!state.runner) {
            return std::nullopt;
        }
        return state.runner->pid();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_broadcasts;
    int m_restarts = 0;
};

// Waits, up to the time limit, until the process has ended, without reaping it. False when the
// limit was reached.
inline bool wait_until_ended(int pid) {
    int fd = posix::pidfd_open(pid);
    if (fd < 0) {
        return errno == ESRCH; // already gone
    }
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    int r;
    while ((r = ::poll(&p, 1, static_cast<int>(kTimeLimit.count()))) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return r == 1;
}

// What /proc/<pid>/stat says of a process: its command name, state letter and parent.
struct ProcStat {
    std::string name; // at most 15 characters
    char state = '?';
    int parent = 0;
};

// nullopt when the process is gone (or ends while it is read).
inline std::optional<ProcStat> proc_stat(const fs::path& process_folder) {
    const std::string text = read_file(process_folder / "stat");
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    // After ") ": the state letter, a space, then the parent's pid.
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) {
        return std::nullopt;
    }
    return ProcStat{.name = text.substr(open + 1, close - open - 1),
                    .state = text[close + 2],
                    .parent = std::atoi(text.c_str() + close + 4)};
}

// The process state letter from /proc ('R', 'S', 'Z', ...); nullopt when the pid is gone.
inline std::optional<char> process_state(int pid) {
    const auto stat = proc_stat("/proc/" + std::to_string(pid));
    return stat ? std::optional(stat->state) : std::nullopt;
}

// Every process /proc lists, by pid.
inline std::map<int, ProcStat> process_table() {
    std::map<int, ProcStat> table;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (auto stat = proc_stat(it->path())) {
            table.emplace(std::stoi(name), std::move(*stat));
        }
    }
    return table;
}

// Every child process of this process (any thread's) with its state letter.
inline std::vector<std::pair<int, char>> child_processes() {
    std::vector<std::pair<int, char>> children;
    for (const auto& [pid, stat] : process_table()) {
        if (stat.parent == ::getpid()) {
            children.emplace_back(pid, stat.state);
        }
    }
    return children;
}

// The processes descended from this one (children, their children, ...) whose command name is
// `name`.
inline std::vector<int> descendants_named(std::string_view name) {
    const auto table = process_table();
    std::vector<int> found;
    for (const auto& [pid, stat] : table) {
        if (stat.name != name) {
            continue;
        }
        for (int up = stat.parent; up > 1;) {
            if (up == ::getpid()) {
                found.push_back(pid);
                break;
            }
            const auto above = table.find(up);
            up = above != table.end() ? above->second.parent : 0;
        }
    }
    return found;
}

// Reads a FIFO to its end once a writer has come, up to the time limit; nullopt on the limit.
inline std::optional<std::string> read_fifo(const fs::path& fifo) {
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    std::string text;
    bool writer_seen = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            writer_seen = true;
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 && (writer_seen || (p.revents & POLLHUP))) {
            ::close(fd);
            return text;
        }
    }
}

// Waits, up to the time limit, until `file` has been written and closed at least once.
inline bool wait_for_file(const fs::path& file) {
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    fs::create_directories(file.parent_path());
    ::inotify_add_watch(fd, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    while (!fs::exists(file) || fs::file_size(file) == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ::close(fd);
            return false;
        }
        char events[4096];
        (void)!::read(fd, events, sizeof events);
    }
    ::close(fd);
    return true;
}

} // namespace nimbrel::test
