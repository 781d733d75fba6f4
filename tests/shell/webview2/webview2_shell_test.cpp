// The WebView2 shell under Wine, which has no WebView2 runtime: the loader beside the program
// is loaded and the runtime's environment cannot be created, so the program says so and ends
// without a window and without running its setup hook (no runner). A loader anywhere but in
// the program's own folder is never used.
#include "platform/win/wide_text.h"
#include "platform/win/windows_api.h"
#include "runner/tinh_hinh.h"
#include "shell/shell.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using test::to_utf8;

struct Ended {
    DWORD status;
    std::string error_output;
    DWORD process = 0;
};

// Whether a window of `window_class` (among `parent`'s children: HWND_MESSAGE for message-only
// windows, nullptr for top-level ones) belongs to the process `process`. Other tests' programs
// run at the same time, with windows of the same classes.
bool has_window_of(const wchar_t* window_class, HWND parent, DWORD process) {
    for (HWND window = ::FindWindowExW(parent, nullptr, window_class, nullptr); window != nullptr;
         window = ::FindWindowExW(parent, window, window_class, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == process) {
            return true;
        }
    }
    return false;
}

// Runs `program` with no arguments, its standard error read to the end.
Ended run_probe(const fs::path& program, const fs::path& folder) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
    UniqueHandle reader(read_end);
    UniqueHandle writer(write_end);
    ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    PROCESS_INFORMATION started{};
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    EXPECT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, folder.c_str(), &startup, &started))
        << to_utf8(program.wstring());
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    writer.reset();
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        output.append(buffer, got);
    }
    DWORD status = 0;
    EXPECT_EQ(::WaitForSingleObject(process.get(), test::kWaitLimitMs), WAIT_OBJECT_0);
    ::GetExitCodeProcess(process.get(), &status);
    return {status, output, started.dwProcessId};
}

// What a start without a runtime must show: the program's one message with the shell's
// description (the runtime's environment was asked for and refused), and status 1.
void expect_refusal(const Ended& ended) {
    EXPECT_EQ(ended.status, 1U);
    EXPECT_TRUE(ended.error_output.starts_with("khong khoi dong duoc app: ")) << ended.error_output;
    EXPECT_NE(ended.error_output.find("the WebView2 runtime could not be started"),
              std::string::npos)
        << ended.error_output;
    EXPECT_NE(ended.error_output.find("(0x80070002)"), std::string::npos) << ended.error_output;
}

TEST(WebView2Shell, without_a_runtime_the_program_says_so_and_ends_without_window_or_runner) {
    test::TempFolder work;
    const fs::path mark = work.path() / "setup-ran";
    test::ScopedEnvironment mark_file(L"NIMBREL_PROBE_SETUP_MARK", mark.wstring());
    ASSERT_TRUE(fs::is_regular_file(test::programs_folder() / "WebView2Loader.dll"));

    expect_refusal(run_probe(test::programs_folder() / "shell_probe.exe", work.path()));
    EXPECT_FALSE(fs::exists(mark)) << "the setup hook ran";
}

TEST(WebView2Shell, without_a_runtime_nimbrel_exe_itself_says_so_and_ends) {
    // The whole program, update client and supervisor linked in, as it ships.
    test::TempFolder work;
    const Ended ended = run_probe(test::programs_folder() / "nimbrel.exe", work.path());
    expect_refusal(ended);
    EXPECT_FALSE(has_window_of(L"NimbrelWindow", nullptr, ended.process));
}

TEST(WebView2Shell, a_failed_start_leaves_no_window_and_runs_nothing_of_the_plan) {
    // In this process, beside the loader: make_shell fails before any window exists.
    bool setup_ran = false;
    ShellPlan plan;
    plan.args = {"webview2_shell_test"};
    plan.service_origin = "https://nimbrel.example";
    plan.state = std::make_shared<TinhHinh>();
    plan.setup = [&setup_ran](App&) { setup_ran = true; };
    auto shell = make_shell(std::move(plan));
    ASSERT_FALSE(shell);
    EXPECT_NE(shell.error().find("0x80070002"), std::string::npos) << shell.error();
    EXPECT_FALSE(setup_ran);
    EXPECT_FALSE(has_window_of(L"NimbrelWindow", nullptr, ::GetCurrentProcessId()));
    EXPECT_FALSE(has_window_of(L"NimbrelTasks", HWND_MESSAGE, ::GetCurrentProcessId()));
}

TEST(WebView2Shell, the_loader_is_taken_from_the_programs_folder_and_nowhere_else) {
    // The program alone in a folder; a genuine loader in the working folder and first on the
    // search path, where an ordinary LoadLibrary would find it.
    test::TempFolder program_folder;
    test::TempFolder elsewhere;
    const fs::path program = program_folder.path() / "shell_probe.exe";
    fs::copy_file(test::programs_folder() / "shell_probe.exe", program);
    fs::copy_file(test::programs_folder() / "WebView2Loader.dll",
                  elsewhere.path() / "WebView2Loader.dll");
    const auto search_path = test::environment_value(L"PATH").value_or(L"");
    test::ScopedEnvironment path(L"PATH", elsewhere.path().wstring() + L";" + search_path);

    const auto ended = run_probe(program, elsewhere.path());
    EXPECT_EQ(ended.status, 1U);
    EXPECT_TRUE(ended.error_output.starts_with("khong khoi dong duoc app: ")) << ended.error_output;
    EXPECT_NE(ended.error_output.find("cannot load the WebView2 loader " +
                                      (program_folder.path() / "WebView2Loader.dll").string()),
              std::string::npos)
        << ended.error_output;
}

} // namespace
} // namespace nimbrel
