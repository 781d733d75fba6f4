// The test's side of the stand-in runtime: starts a program that has the stand-in beside it,
// sends it commands (run on the program's window thread, where the runtime's events come) and
// reads back what the program asked of the runtime, waiting on conditions within the tests'
// one time limit (win_test_support.h).
#pragma once

#include "platform/win/unique_handle.h"
#include "platform/win/windows_api.h"
#include "win_test_support.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::test {

using nlohmann::json;

// The folder of the stand-in, nimbrel.exe and shell_probe.exe (the running test's own).
std::filesystem::path standin_folder();

class StandInProgram {
public:
    struct Options {
        // A program of standin_folder() ("nimbrel.exe") or a full path.
        std::filesystem::path program = "nimbrel.exe";
        std::vector<std::wstring> args;
        // Commands in force before the program's first call reaches the runtime.
        json script = json::array();
        // More environment for the program.
        std::vector<std::pair<std::wstring, std::wstring>> environment;
    };

    explicit StandInProgram(Options options);
    // `program` (nimbrel.exe) with `script` in force from its start.
    static Options with(json script, std::filesystem::path program = "nimbrel.exe");
    StandInProgram(const StandInProgram&) = delete;
    StandInProgram& operator=(const StandInProgram&) = delete;
    // Ends the program if it is still running.
    ~StandInProgram();

    // Everything recorded so far, in order.
    std::vector<json> entries() const;
    // The first entry after entry number `after` whose fields include all of `fields`, waiting
    // for it; a failed expectation and null when it does not come (the program ended, or the
    // time limit passed).
    json wait_for(const json& fields, std::uint64_t after = 0);
    json wait_for(const std::function<bool(const json&)>& match, const std::string& what,
                  std::uint64_t after = 0);
    // As wait_for, for entries that a process after this one writes (it restarted): the
    // program's end does not end the wait.
    json wait_for_successor(const std::function<bool(const json&)>& match, const std::string& what,
                            std::uint64_t after = 0);
    // Entries after `after` whose fields include `fields` (no waiting).
    std::vector<json> all(const json& fields, std::uint64_t after = 0) const;
    // Runs a command in the program (returns when it has run): its answer, -1 when the
    // stand-in refused it, nullopt when it could not be sent.
    std::optional<std::int64_t> send(const json& command);
    // Waits for the program to end: its status, or nullopt after the time limit.
    std::optional<DWORD> wait_exit();
    // The program's standard error (and output) so far.
    std::string output() const;
    HANDLE process() const { return m_process.get(); }
    DWORD process_id() const { return m_process_id; }
    const std::filesystem::path& work() const { return m_work.path(); }

private:
    json wait(const std::function<bool(const json&)>& match, const std::string& what,
              std::uint64_t after, bool past_the_end);

    TempFolder m_work;
    std::filesystem::path m_log;
    std::filesystem::path m_output;
    UniqueHandle m_changed;
    UniqueHandle m_process;
    DWORD m_process_id = 0;
    HWND m_driver = nullptr;
};

// The named events through which a test asks standin_host.exe to act (host_main.cpp): give
// environment() to the program, then signal("restart") etc.
class HostActions {
public:
    HostActions();
    std::pair<std::wstring, std::wstring> environment() const;
    void signal(const std::wstring& action);

private:
    std::wstring m_prefix;
    std::vector<std::pair<std::wstring, UniqueHandle>> m_events;
};

// Whether `entry` has every field of `fields` with the same value.
bool has_fields(const json& entry, const json& fields);

} // namespace nimbrel::test
