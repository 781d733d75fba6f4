// Captured tools on Windows: probe.exe, copied under a tool's name into a folder put first on
// the search path, stands in for reg and powershell.
#include "platform/capture.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tlhelp32.h>

namespace nimbrel {
namespace {

using test::ScopedEnvironment;

// Walks a snapshot of the running processes and compares file names without regard to case. It
// also returns false when the list cannot be read, so a caller that expects false needs a control
// lookup that must succeed.
bool process_named(const std::wstring& exe_name) {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, exe_name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

TEST(RunAndCapture, a_tool_found_by_bare_name_gets_its_exact_arguments_and_empty_input) {
    test::ToolFolder tools({L"nimbrel-fake-tool"});
    auto report = tools.path() / L"report.json";
    // Mixed line ends, trailing spaces, UTF-8 bytes and a last line without a newline: trimming or
    // converting the output would break the exact comparison.
    const std::string printed = "first line\r\n  second \xC3\xA9 line  \nlast";
    ScopedEnvironment report_to(L"NIMBREL_PROBE_REPORT", report.wstring());
    ScopedEnvironment read_input(L"NIMBREL_PROBE_READ_STDIN", L"1");
    ScopedEnvironment output(L"NIMBREL_PROBE_STDOUT", test::hex(printed));
    // Spaces, both kinds of quotes, shell characters and a final backslash each go wrong if the
    // command line is quoted carelessly.
    const std::vector<std::string> args = {
        "-NoProfile", "-NonInteractive", "-Command",
        "$a='x y'; (Get-Thing \"quoted\" | Where-Object { $_.B -and $_.C }).D; C:\\dir\\"};

    auto captured = run_and_capture({.program = "nimbrel-fake-tool", .args = args});
    ASSERT_TRUE(captured);
    EXPECT_EQ(*captured, printed);

    auto record = nlohmann::json::parse(test::read_file(report));
    auto argv = record["crt_argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    // The first entry is the program itself, so the comparison starts at the second.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), args);
    EXPECT_EQ(record["argv"], record["crt_argv"]);
    // The probe was told to read its input, so this also shows that the read met the end at once.
    EXPECT_EQ(record["stdin"], "");
    EXPECT_EQ(record["stdin_type"], "char"); // NUL
    EXPECT_EQ(record["stdout_type"], "pipe");
    EXPECT_EQ(record["stderr_type"], "pipe");
    EXPECT_EQ(record["console_window"], false);
}

TEST(RunAndCapture, output_larger_than_the_pipes_is_read_to_the_end_while_error_is_drained) {
    test::ToolFolder tools({L"nimbrel-fake-tool"});
    // 3 MiB exceeds what the pipes hold, so a caller that waited for the exit before reading would
    // leave the tool stuck in its write.
    const std::size_t size = 3 * 1024 * 1024;
    ScopedEnvironment fill(L"NIMBREL_PROBE_FILL", std::to_wstring(size));

    auto captured = run_and_capture({.program = "nimbrel-fake-tool", .args = {}});
    ASSERT_TRUE(captured);
    EXPECT_EQ(*captured, std::string(size, 'o'));
}

TEST(RunAndCapture, a_tool_that_does_not_end_is_terminated_at_the_limit_and_reads_as_failed) {
    // A tool name of its own keeps the process search at the end from matching a tool of another
    // case.
    test::ToolFolder tools({L"nimbrel-hang-tool"});
    auto started = test::make_named_event(L"hang-started");
    ScopedEnvironment signal(L"NIMBREL_PROBE_STARTED_EVENT", started.name);
    ScopedEnvironment hang(L"NIMBREL_PROBE_HANG", L"1");
    ScopedEnvironment output(L"NIMBREL_PROBE_STDOUT", test::hex("partial output\n"));

    auto captured = run_and_capture(
        {.program = "nimbrel-hang-tool", .args = {}, .timeout = std::chrono::seconds(3)});
    // The output printed before the limit is dropped: a timeout gives no value, not a partial one.
    EXPECT_FALSE(captured);
    // A wait of zero only tests the event. Without this check, a tool that never started would
    // pass too.
    EXPECT_EQ(::WaitForSingleObject(started.handle.get(), 0), WAIT_OBJECT_0)
        << "the tool had not started within the limit";
    ASSERT_TRUE(process_named(L"capture_win_test.exe")); // the process list is readable
    EXPECT_FALSE(process_named(L"nimbrel-hang-tool.exe"));
}

TEST(RunAndCapture, a_program_that_is_not_found_reads_as_a_failed_start) {
    test::ToolFolder tools({});
    EXPECT_FALSE(run_and_capture({.program = "nimbrel-no-such-tool", .args = {}}));
    // An empty name must fail the same way instead of starting something.
    EXPECT_FALSE(run_and_capture({.program = "", .args = {}}));
}

} // namespace
} // namespace nimbrel
