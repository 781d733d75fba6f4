// Runner processes on Linux: fork + exec with a close-on-exec pipe that carries an exec failure
// back, and a pidfd for liveness and termination.
//
// A child that is to end with this process gets a parent-death signal. Linux sends that signal
// when the *thread* that forked the child ends, not the process, so such children are forked
// by one thread that lives as long as the process (ForkThread below): a runner started from a
// short-lived thread outlives that thread, and goes when the process goes.
#include "base/errno_text.h"
#include "platform/child_process.h"
#include "platform/posix/exec_args.h"
#include "platform/posix/pidfd.h"
#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace nimbrel {

struct ChildProcess::Impl {
    pid_t pid = -1;
    UniqueFd pidfd;
    bool reaped = false;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {
}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    // Reap a child that has already ended; a running one is left running (see the header).
    if (m_impl && !m_impl->reaped && !running()) {
        siginfo_t info{};
        waitid(P_PIDFD, static_cast<id_t>(m_impl->pidfd.get()), &info, WEXITED | WNOHANG);
    }
}

int ChildProcess::pid() const {
    return m_impl ? m_impl->pid : -1;
}

bool ChildProcess::running() const {
    if (!m_impl || m_impl->reaped) {
        return false;
    }
    pollfd p{.fd = m_impl->pidfd.get(), .events = POLLIN, .revents = 0};
    int r = ::poll(&p, 1, 0);
    // Readable means ended; an error also reads as not running.
    return r == 0;
}

void ChildProcess::kill_and_wait() {
    if (!m_impl || m_impl->reaped) {
        return;
    }
    posix::pidfd_send_signal(m_impl->pidfd.get(), SIGKILL);
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(m_impl->pidfd.get()), &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
    m_impl->reaped = true;
}

namespace {

// Moves a descriptor above the standard streams: when the program runs with one of them
// closed, a new descriptor takes its number, and the child's dup2 onto it would lose it.
UniqueFd above_standard_streams(UniqueFd fd) {
    if (!fd || fd.get() > STDERR_FILENO) {
        return fd;
    }
    return UniqueFd{::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1)};
}

// The thread that forks the children tied to this process's end. It is started on first use
// and never stopped; its state is never destroyed, so the thread may sleep on it while the
// process runs its exit handlers. A forked copy of this process has no such thread: it makes
// its own (the owner's pid tells them apart).
class ForkThread {
public:
    // The process's fork thread, started if need be; nullptr when no thread can be started.
    static ForkThread* of_this_process() {
        static std::mutex creation;
        static ForkThread* current = nullptr;
        std::lock_guard lock(creation);
        if (!current || current->m_owner != ::getpid()) {
            auto* fresh = new ForkThread; // never deleted, see above
            try {
                std::thread([fresh] { fresh->serve(); }).detach();
            } catch (const std::system_error&) {
                delete fresh;
                return nullptr;
            }
            current = fresh;
        }
        return current;
    }

    // Runs `job` on the fork thread and returns once it has run. One job at a time.
    void run(const std::function<void()>& job) {
        std::lock_guard one_at_a_time(m_callers);
        std::unique_lock lock(m_mutex);
        m_job = &job;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_job == nullptr; });
    }

private:
    ForkThread() = default;

    [[noreturn]] void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_job != nullptr; });
            const std::function<void()>* job = m_job;
            lock.unlock();
            (*job)();
            lock.lock();
            m_job = nullptr;
            m_changed.notify_all();
        }
    }

    const pid_t m_owner = ::getpid();
    std::mutex m_callers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()>* m_job = nullptr;
};

// A C string ends at its first NUL: a program, argument or variable holding one would reach the
// child cut short, so it is refused (as Windows refuses it). A name must also hold no '='.
bool expressible(const LaunchOptions& options) {
    const auto has_nul = [](std::string_view text) { return text.find('\0') != text.npos; };
    if (options.program.empty() || has_nul(options.program.native()) ||
        std::ranges::any_of(options.args, has_nul)) {
        return false;
    }
    return std::ranges::none_of(options.extra_env, [&](const auto& variable) {
        const auto& [name, value] = variable;
        return name.empty() || name.find_first_of(std::string_view("=\0", 2)) != name.npos ||
               has_nul(value);
    });
}

} // namespace

namespace {

// What the forked child needs, all prepared before fork.
struct ChildSide {
    int report;           // the pipe on which a failure before exec is told (errno)
    int devnull;          // standard output and error go here
    int descriptor_limit; // for kernels without close_range
    bool end_with_parent;
    pid_t parent;
    char* const* argv;
    char* const* envp;
};

// Tells the parent why the child could not become the runner, and ends the child.
[[noreturn]] void fail(const ChildSide& child) {
    int e = errno;
    (void)!write(child.report, &e, sizeof e);
    _exit(127);
}

// The child's side of the fork, up to exec: async-signal-safe calls only. Never returns.
[[noreturn]] void become_runner(const ChildSide& child) {
    if (child.end_with_parent) {
        // Set before anything else; a parent already gone by now has left this child to
        // another process, which the check below sees.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != child.parent) {
            fail(child);
        }
    }
    // The parent may block or ignore signals (an ignored signal stays ignored across exec);
    // a runner starts with the defaults.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(child.devnull, STDOUT_FILENO) < 0 || dup2(child.devnull, STDERR_FILENO) < 0) {
        fail(child);
    }
    // Inherit nothing beyond the three standard streams (the report pipe is close-on-exec).
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < child.descriptor_limit; ++fd) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    execve(child.argv[0], child.argv, child.envp);
    fail(child);
}

} // namespace

std::expected<ChildProcess, std::string> launch_child(const LaunchOptions& options) {
    if (!expressible(options)) {
        return std::unexpected(errno_text(EINVAL));
    }
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::string program = options.program.string();
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    auto argv = posix::null_terminated(argv_text);
    auto env_text = posix::environment_with(options.extra_env);
    auto envp = posix::null_terminated(env_text);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected(errno_text(errno));
    }
    UniqueFd report_read = above_standard_streams(UniqueFd{pipe_fds[0]});
    UniqueFd report_write = above_standard_streams(UniqueFd{pipe_fds[1]});
    UniqueFd devnull = above_standard_streams(UniqueFd{::open("/dev/null", O_WRONLY | O_CLOEXEC)});
    if (!report_read || !report_write || !devnull) {
        return std::unexpected(errno_text(errno));
    }
    // For kernels without close_range (before 5.11): every descriptor below the limit.
    rlimit open_files{};
    int descriptor_limit = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY) {
        descriptor_limit = static_cast<int>(std::min<rlim_t>(open_files.rlim_cur, 1 << 20));
    }
    const ChildSide child{.report = report_write.get(),
                          .devnull = devnull.get(),
                          .descriptor_limit = descriptor_limit,
                          .end_with_parent = options.when_parent_ends == WhenParentEnds::End,
                          .parent = ::getpid(),
                          .argv = argv.data(),
                          .envp = envp.data()};

    pid_t pid = -1;
    int fork_errno = 0;
    auto fork_child = [&] {
        pid = fork();
        fork_errno = errno;
        if (pid == 0) {
            become_runner(child);
        }
    };
    if (!child.end_with_parent) {
        fork_child();
    } else if (ForkThread* thread = ForkThread::of_this_process()) {
        thread->run(fork_child);
    } else {
        return std::unexpected(errno_text(EAGAIN));
    }
    if (pid < 0) {
        return std::unexpected(errno_text(fork_errno));
    }

    report_write.reset();
    // Kept above the standard streams too: a program that finds them closed fills them with
    // /dev/null, which must not land on the pidfd.
    UniqueFd pidfd = above_standard_streams(UniqueFd{posix::pidfd_open(pid)});
    int pidfd_errno = errno;
    int child_errno = 0;
    ssize_t n;
    while ((n = read(report_read.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
        }
        return std::unexpected(errno_text(child_errno));
    }
    if (!pidfd) {
        kill(pid, SIGKILL);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
        return std::unexpected(errno_text(pidfd_errno));
    }
    auto impl = std::make_unique<ChildProcess::Impl>();
    impl->pid = pid;
    impl->pidfd = std::move(pidfd);
    return ChildProcess{std::move(impl)};
}

} // namespace nimbrel
