/*
 * Starts a program with its log, change event and opening script named in environment variables,
 * sends it JSON commands by WM_COPYDATA, and learns what it did from the JSON lines of the log.
 * Each look reads the whole log again and numbers the entries from 1, and callers use those
 * numbers to skip what they have already seen. Waiting alternates between such a look and a sleep
 * on the event or the process. The window that takes commands is itself found in the log, at the
 * first send. Named events form a second, separate channel for asking a host program to act.
 */
#include "driver.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace nimbrel::test {
namespace fs = std::filesystem;

namespace {

constexpr ULONG_PTR kCommand = 0x57A1;

// Keeps a path with spaces together as one argument.
std::wstring quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

} // namespace

fs::path standin_folder() {
    return programs_folder();
}

// The match goes one way: the entry may have further fields, so {"what": "driver"} also fits an
// entry that carries a window. Empty `fields` fit every entry.
bool has_fields(const json& entry, const json& fields) {
    for (const auto& [key, value] : fields.items()) {
        if (!entry.contains(key) || entry.at(key) != value) {
            return false;
        }
    }
    return true;
}

StandInProgram::StandInProgram(Options options)
    : m_log(m_work.path() / "standin.log"), m_output(m_work.path() / "output.txt") {
    // The program gets the event's name, and m_changed is this object's own handle to it, which
    // keeps the event alive after the local one has gone.
    const NamedEvent changed = make_named_event(L"standin-log");
    m_changed.reset(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, changed.name.c_str()));
    // An auto-reset event would suit better; a manual one is reset before each look instead.
    ScopedEnvironment log(L"NIMBREL_STANDIN_LOG", m_log.wstring());
    ScopedEnvironment event(L"NIMBREL_STANDIN_EVENT", changed.name);
    ScopedEnvironment script(L"NIMBREL_STANDIN_SCRIPT", to_wide(options.script.dump()));
    // Each variable has to stay set until CreateProcessW has run, because the program is given no
    // environment block of its own and so copies this process's.
    std::vector<std::unique_ptr<ScopedEnvironment>> more;
    for (const auto& [name, value] : options.environment) {
        more.push_back(std::make_unique<ScopedEnvironment>(name, value));
    }
    const fs::path program =
        options.program.is_absolute() ? options.program : standin_folder() / options.program;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Appending makes every write go to the end, so standard output and standard error can share
    // the handle without overwriting each other. Shared reading lets output() look while the
    // program still runs.
    UniqueHandle output(::CreateFileW(m_output.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    std::wstring command_line = quoted(program.wstring());
    for (const auto& argument : options.args) {
        command_line += L" " + quoted(argument);
    }
    // The program inherits its output file and nothing of this test's: a program that outlives
    // the test (a restarted one) must not hold the test runner's pipes.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    }
    PROCESS_INFORMATION started{};
    // The command line is passed as a writable buffer because CreateProcessW may change it. Handle
    // inheritance is on for the sake of the output file, and the work folder becomes the current
    // directory.
    const bool ran = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, m_work.path().c_str(), &startup, &started);
    // A failed start is recorded, not thrown. m_process then stays empty, and the methods that
    // wait on it check for that.
    EXPECT_TRUE(ran) << to_utf8(program.wstring()) << ": " << ::GetLastError();
    if (ran) {
        m_process.reset(started.hProcess);
        ::CloseHandle(started.hThread);
        m_process_id = started.dwProcessId;
    }
}

StandInProgram::Options StandInProgram::with(json script, fs::path program) {
    Options options;
    options.program = std::move(program);
    options.script = std::move(script);
    return options;
}

StandInProgram::~StandInProgram() {
    // A wait of zero is a plain question: WAIT_TIMEOUT means the program is still running, and any
    // other answer leaves nothing to end.
    if (!m_process || ::WaitForSingleObject(m_process.get(), 0) != WAIT_TIMEOUT) {
        return;
    }
    // While coverage is collected (GCOV_PREFIX), the program ends through its exit flow, which
    // writes its counts; otherwise it is simply ended.
    if (environment_value(L"GCOV_PREFIX")) {
        for (const auto& created : all({{"what", "CreateCoreWebView2Controller"}})) {
            ::PostMessageW(reinterpret_cast<HWND>(created.at("parent").get<std::uintptr_t>()),
                           WM_CLOSE, 0, 0);
        }
        // A program that does not close in time is terminated like the rest. Termination is not
        // immediate, so the last wait lets the process release its files before the work folder is
        // destroyed.
        if (::WaitForSingleObject(m_process.get(), kWaitLimitMs) == WAIT_OBJECT_0) {
            return;
        }
    }
    ::TerminateProcess(m_process.get(), 99);
    ::WaitForSingleObject(m_process.get(), kWaitLimitMs);
}

// A log that does not exist yet gives an empty list.
std::vector<json> StandInProgram::entries() const {
    std::ifstream in(m_log, std::ios::binary);
    std::vector<json> out;
    std::string line;
    while (std::getline(in, line)) {
        // A line being written has no end yet: it is read at the next look.
        if (in.eof()) {
            break;
        }
        // Parsing without exceptions lets a malformed line be dropped, and it takes no number:
        // with the second of three lines malformed, the others become 1 and 2.
        auto entry = json::parse(line, nullptr, false);
        if (!entry.is_discarded()) {
            // Numbered by their place in the log: a restarted program's entries follow its
            // predecessor's.
            entry["n"] = out.size() + 1;
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::vector<json> StandInProgram::all(const json& fields, std::uint64_t after) const {
    std::vector<json> out;
    for (auto& entry : entries()) {
        // Strictly greater, so passing the number of a known entry starts the search at the one
        // after it.
        if (entry.value("n", std::uint64_t{0}) > after && has_fields(entry, fields)) {
            out.push_back(entry);
        }
    }
    return out;
}

json StandInProgram::wait_for(const json& fields, std::uint64_t after) {
    return wait_for([&](const json& entry) { return has_fields(entry, fields); }, fields.dump(),
                    after);
}

json StandInProgram::wait_for(const std::function<bool(const json&)>& match,
                              const std::string& what, std::uint64_t after) {
    return wait(match, what, after, false);
}

json StandInProgram::wait_for_successor(const std::function<bool(const json&)>& match,
                                        const std::string& what, std::uint64_t after) {
    return wait(match, what, after, true);
}

// The event is reset before the log is read. An entry written after the read then sets it again
// and the sleep ends at once; with the two steps swapped, that wake-up could be lost and the wait
// run to its limit.
json StandInProgram::wait(const std::function<bool(const json&)>& match, const std::string& what,
                          std::uint64_t after, bool past_the_end) {
    const ULONGLONG deadline = ::GetTickCount64() + kWaitLimitMs;
    for (;;) {
        ::ResetEvent(m_changed.get());
        for (auto& entry : entries()) {
            if (entry.value("n", std::uint64_t{0}) > after && match(entry)) {
                return entry;
            }
        }
        const ULONGLONG now = ::GetTickCount64();
        // Checked after the look, so at least one look takes place even with no process, and the
        // time left computed below is above zero.
        if (now >= deadline || !m_process) {
            break;
        }
        // Woken by the next entry, or by the program's end (then looked at once more).
        HANDLE both[] = {m_changed.get(), m_process.get()};
        // Waiting for a successor leaves the process handle out, since it would stay signalled
        // after the end. Otherwise the log's event comes first in the array and wins when both are
        // set, so new entries are read before the end is acted on.
        const DWORD woke = ::WaitForMultipleObjects(past_the_end ? 1 : 2, both, FALSE,
                                                    static_cast<DWORD>(deadline - now));
        if (woke == WAIT_OBJECT_0 + 1) {
            // The program may have written its last entries between the look above and its end.
            for (auto& entry : entries()) {
                if (entry.value("n", std::uint64_t{0}) > after && match(entry)) {
                    return entry;
                }
            }
            ADD_FAILURE() << "the program ended without recording " << what << "\noutput:\n"
                          << output();
            return nullptr;
        }
        // A time-out or a failed wait leaves the loop for the common failure below.
        if (woke != WAIT_OBJECT_0) {
            break;
        }
    }
    ADD_FAILURE() << "nothing recorded " << what << " within the time limit\noutput:\n" << output();
    return nullptr;
}

// The window is looked up once and kept, so later commands go to the process that recorded it
// first.
std::optional<std::int64_t> StandInProgram::send(const json& command) {
    if (m_driver == nullptr) {
        const json driver = wait_for({{"what", "driver"}});
        if (driver.is_null()) {
            return std::nullopt;
        }
        m_driver = reinterpret_cast<HWND>(driver.at("window").get<std::uintptr_t>());
    }
    const std::string text = command.dump();
    // The size leaves out the closing zero, so the receiver has to go by the length.
    COPYDATASTRUCT data{kCommand, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    DWORD_PTR answer = 0;
    // A zero return means the message was not handled in time or at all. The command's own answer
    // comes back separately, so an answer of 0 is not taken for a failure.
    if (::SendMessageTimeoutW(m_driver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_NORMAL, kWaitLimitMs, &answer) == 0) {
        ADD_FAILURE() << "the program took no command " << text;
        return std::nullopt;
    }
    // Going through the signed LRESULT keeps a refusal at -1 where the pointer size is 32 bits;
    // widened directly, it would become 4294967295.
    return static_cast<std::int64_t>(static_cast<LRESULT>(answer));
}

// The process id and the counter make the prefix differ between runs. The object has to exist
// before the host starts, because the host opens these events by name during its setup and does
// not create them.
HostActions::HostActions() {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    m_prefix = L"Local\\nimbrel-host-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter.QuadPart);
    // The suffixes must match those in host_main.cpp. The events reset themselves, so one signal
    // releases one wait.
    for (const wchar_t* action : {L"update-window", L"second-window", L"hide-main", L"show-main",
                                  L"focus-main", L"close-second", L"restart", L"exit"}) {
        m_events.emplace_back(action,
                              UniqueHandle(::CreateEventW(nullptr, FALSE, FALSE,
                                                          (m_prefix + L"-" + action).c_str())));
    }
}

std::pair<std::wstring, std::wstring> HostActions::environment() const {
    return {L"NIMBREL_HOST_EVENTS", m_prefix};
}

// Does not wait for the action to be carried out, and two signals before the host wakes count as
// one.
void HostActions::signal(const std::wstring& action) {
    for (const auto& [name, event] : m_events) {
        if (name == action) {
            ::SetEvent(event.get());
            return;
        }
    }
    ADD_FAILURE() << "no host action " << to_utf8(action);
}

// Also gives nullopt when the program did not start.
std::optional<DWORD> StandInProgram::wait_exit() {
    if (!m_process || ::WaitForSingleObject(m_process.get(), kWaitLimitMs) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(m_process.get(), &status);
    return status;
}

std::string StandInProgram::output() const {
    return read_file(m_output);
}

} // namespace nimbrel::test
