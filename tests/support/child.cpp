/*
 * Runs programs for the tests and turns their end into one number. Child::start prepares the
 * environment and streams, forks and execs, and returns a Child that owns the process, a pidfd for
 * timed waiting and the test's ends of the pipes. Output passes through m_buffer, which read_line
 * fills in chunks and read_stdout empties first. Once a wait has stored m_status, kill_now and the
 * destructor leave the pid alone. The tool runners at the end read the output before they wait,
 * because a tool blocked on a full pipe would never end.
 */
#include "support/child.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nimbrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// One standard stream of the child: the descriptor it gets, and the test's end of a pipe.
struct StreamEnds {
    int child = -1;
    int parent = -1;
};

// `child_reads` is true for standard input and decides which pipe end the child gets. For Inherit
// and ToStdout both ends stay -1, which later steps take as nothing to duplicate or close.
StreamEnds open_stream(Stream kind, bool child_reads) {
    switch (kind) {
    case Stream::Pipe: {
        int fds[2];
        // Without close-on-exec the child would keep a copy of its own input's write end and never
        // see the end of that input.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        return child_reads ? StreamEnds{fds[0], fds[1]} : StreamEnds{fds[1], fds[0]};
    }
    case Stream::Null: {
        const int fd = open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) {
            fail("open /dev/null");
        }
        return {fd, -1};
    }
    case Stream::Inherit:
    case Stream::ToStdout:
        break;
    }
    return {};
}

// The -1 makes a second close harmless; otherwise it could hit a descriptor that has since reused
// the number.
void close_if_open(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

Child Child::start(const std::vector<std::string>& argv, const Env& extra_env,
                   const std::vector<std::string>& removed_env) {
    return start(argv, ChildOptions{.extra_env = extra_env, .removed_env = removed_env});
}

Child Child::start(const std::vector<std::string>& argv, const ChildOptions& options) {
    // Everything the child needs is prepared before fork: only exec follows it.
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        // Replaced names are dropped here and added below, so the child does not see both the old
        // and the new value.
        const bool replaced =
            std::ranges::any_of(options.extra_env, [&](auto& e) { return e.first == name; });
        const bool removed =
            std::ranges::find(options.removed_env, name) != options.removed_env.end();
        if (!replaced && !removed) {
            env_text.emplace_back(text);
        }
    }
    for (const auto& [name, value] : options.extra_env) {
        env_text.push_back(name + "=" + value);
    }
    // These pointers lead into the strings of env_text, which must not change from here until
    // exec.
    std::vector<char*> envp;
    for (auto& entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    arg_pointers.push_back(nullptr);

    StreamEnds in = open_stream(options.in, true);
    StreamEnds out = open_stream(options.out, false);
    StreamEnds err = open_stream(options.err, false);
    const bool err_to_out = options.err == Stream::ToStdout;
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy; the originals go at exec.
        if (in.child >= 0) {
            dup2(in.child, 0);
        }
        if (out.child >= 0) {
            dup2(out.child, 1);
        }
        // Standard output must already be in place, since descriptor 2 copies whatever 1 is now.
        if (err_to_out) {
            dup2(1, 2);
        } else if (err.child >= 0) {
            dup2(err.child, 2);
        }
        // The search uses the PATH of the test process, not one given in extra_env.
        execvpe(arg_pointers[0], arg_pointers.data(), envp.data());
        // Reached only when exec fails, so a missing program shows up as status 127. _exit skips
        // the exit handlers and stream buffers copied from the test.
        _exit(127);
    }
    // If the test kept the write ends, reading the child's output would never reach its end.
    for (int* fd : {&in.child, &out.child, &err.child}) {
        close_if_open(*fd);
    }
    Child child;
    child.m_pid = pid;
    child.m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    child.m_stdin = in.parent;
    child.m_stdout = out.parent;
    child.m_stderr = err.parent;
    return child;
}

// The source is left with -1 everywhere, so its destructor neither kills the child nor closes the
// descriptors.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_stdin(std::exchange(other.m_stdin, -1)), m_stdout(std::exchange(other.m_stdout, -1)),
      m_stderr(std::exchange(other.m_stderr, -1)), m_buffer(std::move(other.m_buffer)),
      m_status(other.m_status) {
}

Child::~Child() {
    // The test for a positive pid matters after a move: kill() with -1 would signal every process
    // the user may signal.
    if (m_pid > 0 && !m_status) {
        kill_now();
    }
    for (int* fd : {&m_pidfd, &m_stdin, &m_stdout, &m_stderr}) {
        close_if_open(*fd);
    }
}

void Child::signal(int signal_number) const {
    kill(m_pid, signal_number);
}

void Child::write_stdin(std::string_view bytes) {
    while (!bytes.empty()) {
        // A pipe may take only part of the bytes; the rest goes in the next round.
        const ssize_t n = write(m_stdin, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // the child does not read it any more
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Child::close_stdin() {
    close_if_open(m_stdin);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    if (m_status) {
        return m_status;
    }
    // A pidfd becomes readable when its process ends, so the wait() below then reaps without
    // blocking.
    pollfd ended{.fd = m_pidfd, .events = POLLIN, .revents = 0};
    if (poll(&ended, 1, static_cast<int>(limit.count())) != 1) {
        return std::nullopt;
    }
    return wait();
}

int Child::wait() {
    // A child can be reaped only once, so later calls answer from the stored status.
    if (!m_status) {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_status = status_of(status);
    }
    return *m_status;
}

void Child::kill_now() {
    if (!m_status) {
        kill(m_pid, SIGKILL);
        wait();
    }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit,
                                            const std::function<void()>& pump) {
    // Fixed once, so output that trickles in does not extend the limit.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Looked at before the clock: after a chunk "a\nb\n" this call returns "a", and the next
        // returns "b" without reading.
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{.fd = m_stdout, .events = POLLIN, .revents = 0};
        // With a pump the wait is cut into slices of at most 5 ms, or less near the deadline: with
        // 3 ms left it waits 3.
        const int waited = pump ? std::min<int>(5, static_cast<int>(left.count()))
                                : static_cast<int>(left.count());
        const int ready = poll(&readable, 1, waited);
        if (ready < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (ready == 1) {
            char chunk[4096];
            const ssize_t got = read(m_stdout, chunk, sizeof chunk);
            // At the end of the output an unfinished last line stays in m_buffer, where
            // read_stdout still finds it.
            if (got <= 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        if (pump) {
            pump();
        }
    }
}

namespace {

std::string read_to_end(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    return text;
}

} // namespace

std::string Child::read_stdout() {
    // Bytes that read_line fetched but did not return come first, and the buffer is left empty so
    // they are not returned twice.
    return std::exchange(m_buffer, std::string()) + read_to_end(m_stdout);
}

std::string Child::read_stderr() {
    return read_to_end(m_stderr);
}

ToolResult run_tool(const std::vector<std::string>& argv) {
    Child tool = Child::start(argv, ChildOptions{.in = Stream::Null, .err = Stream::Null});
    ToolResult result;
    result.out = tool.read_stdout();
    result.status = tool.wait();
    return result;
}

ToolResult run_command(const std::string& command) {
    return run_tool({"/bin/sh", "-c", command});
}

void run_or_throw(const std::vector<std::string>& argv) {
    // Only standard error is piped, so reading it to its end cannot leave the tool stuck on a full
    // standard output.
    Child tool = Child::start(argv, ChildOptions{.in = Stream::Null, .out = Stream::Null});
    const std::string said = tool.read_stderr();
    if (tool.wait() != 0) {
        throw std::runtime_error(argv.front() + " failed: " + said);
    }
}

} // namespace nimbrel::test
