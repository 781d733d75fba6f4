// The runner launcher on Windows, with a real child (probe.exe) that records what it received.
#include "platform/child_process.h"
#include "win_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbrel {
namespace {

using test::probe_path;
using test::TempFolder;

// Starts the probe through the launcher, waits for it to end and returns its record.
nlohmann::json run_probe(const TempFolder& folder, LaunchOptions options) {
    auto report = folder.path() / L"report.json";
    // Overwrites whatever the caller set, which is why the cases leave program empty.
    options.program = probe_path();
    options.extra_env.emplace_back("NIMBREL_PROBE_REPORT", test::to_utf8(report.wstring()));
    auto child = launch_child(options);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) {
        // EXPECT does not end the function, so a failed start returns a null record; callers
        // assert on is_null before they look into it.
        return {};
    }
    // The report is read only after the exit, when the probe has finished writing it.
    EXPECT_EQ(test::wait_for_exit(child->pid()), 0u);
    return nlohmann::json::parse(test::read_file(report));
}

TEST(LaunchChild, the_child_gets_the_exact_command_line_and_reads_back_each_argument) {
    TempFolder folder;
    // One argument for each quoting rule: a space, an empty string, an inner quote, a final
    // backslash, and non-ASCII text with a space.
    std::vector<std::string> args = {"C:\\My Dir\\may-chay\\src\\index.js", "", "quote\"in",
                                     "trail\\", "\xC3\xBCn\xC3\xAF \xE5\x90\x8D"};
    auto report = run_probe(folder, {.program = {}, .args = args, .extra_env = {}});
    ASSERT_FALSE(report.is_null());

    std::string expected = "\"" + test::to_utf8(probe_path().wstring()) + "\" " +
                           "\"C:\\My Dir\\may-chay\\src\\index.js\" \"\" \"quote\\\"in\" trail\\ "
                           "\"\xC3\xBCn\xC3\xAF \xE5\x90\x8D\"";
    EXPECT_EQ(report["command_line"], expected);
    // The program path comes first in both argument lists, ahead of the arguments passed in.
    std::vector<std::string> expected_argv = {test::to_utf8(probe_path().wstring())};
    expected_argv.insert(expected_argv.end(), args.begin(), args.end());
    EXPECT_EQ(report["argv"].get<std::vector<std::string>>(), expected_argv);
    EXPECT_EQ(report["crt_argv"].get<std::vector<std::string>>(), expected_argv);
}

std::string upper(std::string text) {
    // The cast to unsigned char matters: toupper is undefined for the negative values that UTF-8
    // bytes can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The search starts at index 1 because Windows keeps entries whose name itself begins with an
// equals sign: "=C:=C:\dir" gives "=C:", while "ZR_NUT=x" gives "ZR_NUT".
std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('=', 1));
}

TEST(LaunchChild, the_child_gets_this_environment_with_the_added_variables_replacing_any_case) {
    TempFolder folder;
    test::ScopedEnvironment inherited(L"NIMBREL_INHERITED", L"kept");
    // Windows treats variable names as equal regardless of case, so these two must be replaced by
    // ZR_NUT and ZR_TOKEN below, not kept beside them.
    test::ScopedEnvironment lower(L"zr_nut", L"old");
    test::ScopedEnvironment mixed(L"Zr_Token", L"old");
    const std::vector<std::pair<std::string, std::string>> added = {
        {"ZR_TRUNG_TAM_URL", "https://trung-tam.example"},
        {"ZR_NUT", "nut with spaces "},
        {"ZR_TOKEN", "t\xC3\xB6ken"},
        {"ZR_HOME", "C:\\Users\\\xC3\xA9\\AppData\\Roaming\\example.nimbrel.client"},
        {"ZR_THEO_CHA", "1"}};
    auto report = run_probe(folder, {.program = {}, .args = {}, .extra_env = added});
    ASSERT_FALSE(report.is_null());
    auto environment = report["environment"].get<std::vector<std::string>>();

    EXPECT_NE(std::find(environment.begin(), environment.end(), "NIMBREL_INHERITED=kept"),
              environment.end());
    for (const auto& [name, value] : added) {
        // Only the entry is upper-cased, so the names in the added list have to be written in
        // capitals.
        auto same_name = [&](const std::string& entry) { return upper(name_of(entry)) == name; };
        // Exactly one: with a leftover zr_nut=old in the block, the value the child sees would
        // depend on which entry is found first.
        EXPECT_EQ(std::count_if(environment.begin(), environment.end(), same_name), 1) << name;
        auto found = std::find_if(environment.begin(), environment.end(), same_name);
        ASSERT_NE(found, environment.end());
        // The whole entry is compared, so the added spelling of the name wins and the trailing
        // space in ZR_NUT's value survives.
        EXPECT_EQ(*found, name + "=" + value);
    }
    // The order of the block is checked on the block itself (command_line_win_test): Wine's
    // loader re-sets its own and the system's variables at the end of every process's block.
}

// An inheritable pipe of this process: its write end's value is handed to the probe, which
// writes one byte to that value.
struct LeakDetector {
    UniqueHandle read;
    UniqueHandle write;
    LeakDetector() {
        // The TRUE makes both ends inheritable, so they reach every child that is created with
        // general handle inheritance.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        EXPECT_TRUE(::CreatePipe(&r, &w, &inherit, 0));
        read.reset(r);
        write.reset(w);
    }
    // An inherited handle has the same numeric value in the child, so the number alone lets the
    // probe try the write. If the handle was not inherited, the number does not refer to this pipe
    // there.
    std::wstring value() const {
        return std::to_wstring(reinterpret_cast<std::uintptr_t>(write.get()));
    }
    // Peeking neither blocks nor removes data, so the count adds up over several probe runs.
    DWORD bytes_received() const {
        DWORD available = 0;
        EXPECT_TRUE(::PeekNamedPipe(read.get(), nullptr, 0, nullptr, &available, nullptr));
        return available;
    }
};

TEST(LaunchChild, a_handle_inheritable_elsewhere_is_not_inherited_by_the_runner) {
    TempFolder folder;
    LeakDetector leak;
    test::ScopedEnvironment leak_value(L"NIMBREL_PROBE_LEAK_HANDLE", leak.value());

    // Control: a plain CreateProcessW that inherits every inheritable handle lets the probe
    // reach the pipe, so the probe does detect an inherited handle.
    std::wstring line = L"\"" + probe_path().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    // CreateProcessW may write to the command line, hence the modifiable buffer. The null
    // environment passes on this process's own, including the variable with the handle value.
    ASSERT_TRUE(::CreateProcessW(probe_path().c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &created));
    UniqueHandle control_process(created.hProcess);
    UniqueHandle control_thread(created.hThread);
    ASSERT_EQ(test::wait_for_exit(static_cast<int>(created.dwProcessId)), 0u);
    // The control's byte stays in the pipe, so the later check expects the count to be still 1; a
    // leak through the launcher would make it 2.
    ASSERT_EQ(leak.bytes_received(), 1u);

    auto report = run_probe(folder, {});
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(report["leak_write"], false);
    EXPECT_EQ(leak.bytes_received(), 1u) << "the launched runner wrote to the parent's pipe";
}

TEST(LaunchChild, output_and_error_go_to_the_null_device_and_input_is_inherited) {
    TempFolder folder;
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    // Without security attributes neither end is inheritable, so the child can read this input
    // only if the launcher itself passes the handle on.
    ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
    UniqueHandle input_read(r);
    UniqueHandle input_write(w);
    DWORD written = 0;
    // The text is 20 bytes long, small enough to sit in the pipe before there is a reader.
    ASSERT_TRUE(::WriteFile(w, "input for the runner", 20, &written, nullptr));
    // The write end must be closed before the child reads to the end; while it stays open, that
    // read would wait for more.
    input_write.reset();
    // The standard input handle belongs to the whole process, so it is saved here and put back
    // before the first ASSERT that could leave the test early.
    HANDLE own_input = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, input_read.get());
    auto report = run_probe(
        folder, {.program = {}, .args = {}, .extra_env = {{"NIMBREL_PROBE_READ_STDIN", "1"}}});
    ::SetStdHandle(STD_INPUT_HANDLE, own_input);
    ASSERT_FALSE(report.is_null());

    EXPECT_EQ(report["stdin"], "input for the runner");
    EXPECT_EQ(report["stdout_type"], "char"); // NUL: a character device that is no console
    EXPECT_EQ(report["stderr_type"], "char");
    EXPECT_EQ(report["console_window"], false);
}

TEST(LaunchChild, a_running_child_is_terminated_with_exit_code_1_and_waited_for) {
    auto child = launch_child(
        {.program = probe_path(), .args = {}, .extra_env = {{"NIMBREL_PROBE_HANG", "1"}}});
    ASSERT_TRUE(child) << child.error();
    // A handle of the test's own, opened while the child runs, keeps the process object alive, so
    // its end and exit code can still be read after the launcher is done with it.
    UniqueHandle watch(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     static_cast<DWORD>(child->pid())));
    ASSERT_TRUE(watch);
    EXPECT_TRUE(child->running());

    child->kill_and_wait();
    EXPECT_FALSE(child->running());
    // A wait of zero passes only if the process has already ended, so kill_and_wait must have done
    // the waiting.
    EXPECT_EQ(::WaitForSingleObject(watch.get(), 0), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeProcess(watch.get(), &code));
    // A code of 1 sets the forced end apart from the probe's normal exit with 0.
    EXPECT_EQ(code, 1u);
}

TEST(LaunchChild, a_child_that_ended_by_itself_reads_as_not_running_and_stops_quietly) {
    auto child = launch_child({.program = probe_path(), .args = {}, .extra_env = {}});
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(test::wait_for_exit(child->pid()), 0u);
    EXPECT_FALSE(child->running());
    // Stopping a child that has already ended must return without an error or a hang.
    child->kill_and_wait();
    EXPECT_FALSE(child->running());
}

// A parent (probe.exe) starts a child the runner's way and is then killed with TerminateProcess,
// as a crash or the task manager would end the program: a child tied to the parent's end goes
// with it; an untied one (the control) stays.
TEST(LaunchChild, a_child_tied_to_the_parent_is_gone_once_the_parent_is_killed) {
    // The tie value tells the probe how to start its own child; survives says whether that child
    // should outlive the probe. The untied case shows that the child does not simply end by
    // itself.
    struct Case {
        const char* what;
        const char* tie;
        bool survives;
    } cases[] = {{"tied", "end", false}, {"untied", "keep", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        auto report_path = folder.path() / L"report.json";
        auto spawned = test::make_named_event(L"spawned");
        auto parent = launch_child(
            {.program = probe_path(),
             .args = {},
             .extra_env = {{"NIMBREL_PROBE_REPORT", test::to_utf8(report_path.wstring())},
                           {"NIMBREL_PROBE_SPAWN", c.tie},
                           {"NIMBREL_PROBE_SPAWNED_EVENT", test::to_utf8(spawned.name)}}});
        ASSERT_TRUE(parent) << parent.error();
        UniqueHandle parent_handle(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                                 static_cast<DWORD>(parent->pid())));
        ASSERT_TRUE(parent_handle);
        // The event tells that the grandchild exists and the report can be read; reading earlier
        // could meet a missing or partial file.
        ASSERT_EQ(::WaitForSingleObject(spawned.handle.get(), test::kWaitLimitMs), WAIT_OBJECT_0);
        auto report = nlohmann::json::parse(test::read_file(report_path));
        ASSERT_TRUE(report["spawned"].is_number()) << report["spawned"].dump();
        // Opened before the parent is killed, so the handle stays bound to this process even if
        // its id is used again later.
        UniqueHandle child(
            ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, report["spawned"].get<DWORD>()));
        ASSERT_TRUE(child);
        // The child must still be running here, or its being gone afterwards would prove nothing
        // about the parent's end.
        ASSERT_EQ(::WaitForSingleObject(child.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

        ASSERT_TRUE(::TerminateProcess(parent_handle.get(), 9));
        ASSERT_EQ(::WaitForSingleObject(parent_handle.get(), test::kWaitLimitMs), WAIT_OBJECT_0);
        // The untied child is checked right after the parent's end and then terminated, so it does
        // not stay behind. The final wait covers both cases: the tied child has to end without
        // help, the untied one through this call.
        if (c.survives) {
            EXPECT_EQ(::WaitForSingleObject(child.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
            ::TerminateProcess(child.get(), 1);
        }
        EXPECT_EQ(::WaitForSingleObject(child.get(), test::kWaitLimitMs), WAIT_OBJECT_0);
    }
}

TEST(LaunchChild, a_missing_program_gives_the_system_description) {
    TempFolder folder;
    auto child =
        launch_child({.program = folder.path() / L"node.exe", .args = {}, .extra_env = {}});
    ASSERT_FALSE(child);
    // Code 2 is the Windows "file not found" error. Only the suffix is compared, since the
    // description before it varies with the system language; the size check makes sure there is
    // one.
    EXPECT_TRUE(child.error().ends_with(" (os error 2)")) << child.error();
    EXPECT_GT(child.error().size(), std::string(" (os error 2)").size()) << child.error();
}

TEST(LaunchChild, a_variable_that_would_plant_another_is_refused_and_nothing_starts) {
    TempFolder folder;
    auto report = folder.path() / L"report.json";
    // Entries in an environment block are separated by zero bytes, so this value would add a PATH
    // entry of its own. The length of 18 (5 + 1 + 12) is given because a string built from the
    // bare literal would stop at the zero.
    auto child =
        launch_child({.program = probe_path(),
                      .args = {},
                      .extra_env = {{"NIMBREL_PROBE_REPORT", test::to_utf8(report.wstring())},
                                    {"ZR_TOKEN", std::string("token\0PATH=C:\\evil", 18)}}});
    ASSERT_FALSE(child);
    // Code 87 is the Windows "invalid parameter" error.
    EXPECT_TRUE(child.error().ends_with(" (os error 87)")) << child.error();
    // The probe writes this report when it runs, so its absence shows that nothing was started.
    EXPECT_FALSE(std::filesystem::exists(report));
}

} // namespace
} // namespace nimbrel
