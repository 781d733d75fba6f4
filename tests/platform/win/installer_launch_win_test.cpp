// The installer launch on Windows: a real NSIS setup program (built with makensis) records the
// command line it is started with; the launching process is probe.exe, which must end with
// status 0 as soon as the shell has started the installer.
#include "platform/child_process.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbrel {
namespace {

using test::TempFolder;

struct Launched {
    std::optional<DWORD> exit_code;
    nlohmann::json report;
};

// probe.exe calls start_installer_and_exit with the file and parameters.
Launched launch_through_probe(const TempFolder& folder, const std::filesystem::path& file,
                              const std::string& parameters, const std::wstring& done_event) {
    auto report = folder.path() / L"report.json";
    auto child =
        launch_child({.program = test::probe_path(),
                      .args = {},
                      .extra_env = {{"NIMBREL_PROBE_REPORT", test::to_utf8(report.wstring())},
                                    {"NIMBREL_PROBE_INSTALL_FILE", test::to_utf8(file.wstring())},
                                    {"NIMBREL_PROBE_INSTALL_PARAMETERS", parameters},
                                    {"NIMBREL_TEST_DONE_EVENT", test::to_utf8(done_event)}}});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) {
        return {};
    }
    return {test::wait_for_exit(child->pid()), nlohmann::json::parse(test::read_file(report))};
}

TEST(StartInstallerAndExit, the_setup_program_gets_the_parameters_and_the_launcher_ends_with_0) {
    TempFolder folder;
    auto setup = folder.path() / L"nimbrel-setup.exe";
    std::filesystem::copy_file(test::programs_folder() / L"recorder-setup.exe", setup);
    auto done = test::make_named_event(L"installer-done");
    // The quiet mode's parameters and handed-on arguments with spaces, quotes, slashes and
    // backslashes, quoted as the update builds them for a setup program.
    const std::string parameters = "/S /UPDATE /R /ARGS \"with space\" quo\\\"te "
                                   "\"C:\\Program Files\\app\\\\\" \"/flag=a/b\" --plain "
                                   "\xC3\xBCn\xC3\xAF";
    const std::vector<std::wstring> expected_args = {L"/S",
                                                     L"/UPDATE",
                                                     L"/R",
                                                     L"/ARGS",
                                                     L"with space",
                                                     L"quo\"te",
                                                     L"C:\\Program Files\\app\\",
                                                     L"/flag=a/b",
                                                     L"--plain",
                                                     L"\u00fcn\u00ef"};

    auto launched = launch_through_probe(folder, setup, parameters, done.name);
    EXPECT_EQ(launched.exit_code, 0u);
    EXPECT_FALSE(launched.report.contains("install_error")) << launched.report.dump();

    ASSERT_EQ(::WaitForSingleObject(done.handle.get(), test::kWaitLimitMs), WAIT_OBJECT_0)
        << "the setup program did not run";
    std::string bytes = test::read_file(folder.path() / L"received.txt");
    std::wstring received(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_TRUE(received.ends_with(L" " + test::to_wide(parameters))) << test::to_utf8(received);
    auto split = test::split_command_line(received);
    ASSERT_FALSE(split.empty());
    EXPECT_TRUE(std::filesystem::equivalent(split[0], setup)) << test::to_utf8(split[0]);
    EXPECT_EQ(std::vector<std::wstring>(split.begin() + 1, split.end()), expected_args);
}

TEST(StartInstallerAndExit, a_launch_the_shell_refuses_returns_the_system_description) {
    TempFolder folder;
    auto done = test::make_named_event(L"installer-missing");

    auto launched = launch_through_probe(folder, folder.path() / L"missing-setup.exe",
                                         "/S /UPDATE /R /ARGS", done.name);
    EXPECT_EQ(launched.exit_code, 3u); // the probe's code for a launch that returned
    ASSERT_TRUE(launched.report.contains("install_error")) << launched.report.dump();
    std::string error = launched.report["install_error"];
    EXPECT_TRUE(error.ends_with(" (os error 2)")) << error;
    EXPECT_GT(error.size(), std::string(" (os error 2)").size()) << error;
}

} // namespace
} // namespace nimbrel
