// Runner processes on Windows: CreateProcessW with the exact command line, the program's
// environment plus the added variables, no window, NUL for output and error, standard input
// inherited and no other handle.
//
// A child that is to end with this process is put into a job object that kills its processes
// when its last handle closes. This process holds the only handle and never closes it, so the
// system closes it when the process ends, however it ends (a crash, TerminateProcess). The
// child is created suspended and joins the job before it runs any of its own code.
#include "platform/child_process.h"
#include "platform/win/command_line.h"
#include "platform/win/environment_block.h"
#include "platform/win/process_start.h"
#include "platform/win/system_error.h"
#include "platform/win/wide_text.h"

#include <memory>

namespace nimbrel {

struct ChildProcess::Impl {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD pid = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {
}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
// Closing the handles does not end the process; an ended one needs no reaping on Windows.
ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const {
    return m_impl ? static_cast<int>(m_impl->pid) : -1;
}

bool ChildProcess::running() const {
    return m_impl && m_impl->process &&
           ::WaitForSingleObject(m_impl->process.get(), 0) == WAIT_TIMEOUT;
}

void ChildProcess::kill_and_wait() {
    if (!m_impl || !m_impl->process) {
        return;
    }
    HANDLE process = m_impl->process.get();
    // Fails when the process has already ended; the wait below then returns at once.
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process, &exit_code);
}

namespace {

// The job of the children tied to this process's end, made on first use and never closed (see
// above); null when the system refuses to make one. Processes that such a child starts leave
// the job by themselves (silent breakaway): as on Linux, only the child itself ends with this
// process.
HANDLE ending_job() {
    static const HANDLE job = [] {
        HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        if (!made) {
            return made;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                       sizeof limits)) {
            ::CloseHandle(made);
            return HANDLE{nullptr};
        }
        return made;
    }();
    return job;
}

// Owner of the block GetEnvironmentStringsW returns.
struct EnvironmentStrings {
    wchar_t* block = ::GetEnvironmentStringsW();
    EnvironmentStrings() = default;
    EnvironmentStrings(const EnvironmentStrings&) = delete;
    EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
    ~EnvironmentStrings() {
        if (block) {
            ::FreeEnvironmentStringsW(block);
        }
    }
};

} // namespace

std::expected<ChildProcess, std::string> launch_child(const LaunchOptions& options) {
    std::wstring program = options.program.wstring();
    std::vector<std::wstring> arguments;
    for (const auto& argument : options.args) {
        arguments.push_back(widen(argument));
    }
    auto command_line = build_command_line(program, arguments);

    std::vector<std::pair<std::wstring, std::wstring>> added;
    for (const auto& [name, value] : options.extra_env) {
        added.emplace_back(widen(name), widen(value));
    }
    std::optional<std::wstring> environment;
    {
        EnvironmentStrings current;
        environment = build_environment_block(current.block, added);
    }
    if (!command_line || !environment) {
        return std::unexpected(system_error_text(ERROR_INVALID_PARAMETER));
    }

    UniqueHandle null_output = open_null_device(GENERIC_WRITE);
    if (!null_output) {
        return std::unexpected(last_error_text());
    }
    // A windowed program normally has no standard input; when it has one, the child gets it
    // through a duplicate, so this process's own handle keeps its inheritance flag.
    UniqueHandle input = inheritable_duplicate(::GetStdHandle(STD_INPUT_HANDLE));

    const bool tied = options.when_parent_ends == WhenParentEnds::End;
    HANDLE job = tied ? ending_job() : nullptr;
    if (tied && !job) {
        return std::unexpected(last_error_text());
    }
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (tied ? CREATE_SUSPENDED : 0);
    auto started = start_process({.application = program.c_str(),
                                  .command_line = std::move(*command_line),
                                  .environment = environment->c_str(),
                                  .flags = flags,
                                  .std_input = input.get(),
                                  .std_output = null_output.get(),
                                  .std_error = null_output.get()});
    if (!started) {
        return std::unexpected(system_error_text(started.error()));
    }
    if (tied) {
        // A child that cannot join the job would outlive this process: it never runs.
        if (!::AssignProcessToJobObject(job, started->process.get()) ||
            ::ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
            DWORD error = ::GetLastError();
            ::TerminateProcess(started->process.get(), 1);
            ::WaitForSingleObject(started->process.get(), INFINITE);
            return std::unexpected(system_error_text(error));
        }
    }
    auto impl = std::make_unique<ChildProcess::Impl>();
    impl->process = std::move(started->process);
    impl->thread = std::move(started->thread);
    impl->pid = started->pid;
    return ChildProcess{std::move(impl)};
}

} // namespace nimbrel
