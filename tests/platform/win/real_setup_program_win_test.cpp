// The setup program as it ships, made by packaging/make-setup-windows of this build's real
// nimbrel.exe, WebView2Loader.dll, the pinned node.exe and the runner (the fixture
// real_setup_program_is_made), installed quietly under Wine, run, and uninstalled again.
#include "setup_support.h"
#include "update/thin_choice.h"
#include "win_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using test::to_utf8;
using test::to_wide;

const std::wstring kIdentifier = to_wide(NIMBREL_APP_IDENTIFIER_TEXT);

fs::path real_setup_program() {
    return test::programs_folder() / L"real-package" /
           to_wide("nimbrel-" NIMBREL_VERSION_TEXT "-windows-x86_64-setup.exe");
}

class RealSetupProgram : public testing::Test {
protected:
    void SetUp() override { test::clear_install(kIdentifier); }
    void TearDown() override { test::clear_install(kIdentifier); }
};

TEST_F(RealSetupProgram, installs_the_real_program_which_runs_and_uninstalls_again) {
    ASSERT_TRUE(fs::is_regular_file(real_setup_program()));
    ASSERT_EQ(test::JobRun(L"\"" + real_setup_program().wstring() + L"\" /S").wait_for_all(), 0u);
    const fs::path folder = test::install_folder(kIdentifier);
    const std::wstring program = (folder / L"nimbrel.exe").wstring();
    const std::wstring key = test::uninstall_key(kIdentifier);

    std::vector<fs::path> installed;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            installed.push_back(fs::relative(entry.path(), folder));
        }
    }
    // The program's files, and the runner's as the source tree holds them (Wine's drive Z: is
    // the host's root).
    std::vector<fs::path> expected = {L"." + kIdentifier + L".installed",
                                      L".setup\\node.identity",
                                      L"WebView2Loader.dll",
                                      L"nimbrel.exe",
                                      L"node-LICENSE",
                                      L"node.exe",
                                      L"uninstall.exe"};
    std::wstring runner_source = L"Z:" + to_wide(NIMBREL_RUNNER_SOURCE_TEXT);
    std::replace(runner_source.begin(), runner_source.end(), L'/', L'\\');
    for (const auto& entry : fs::recursive_directory_iterator(runner_source)) {
        if (entry.is_regular_file()) {
            expected.push_back(L"may-chay" / fs::relative(entry.path(), runner_source));
        }
    }
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), L"may-chay\\src\\index.js") !=
                expected.end());
    std::sort(installed.begin(), installed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(installed, expected);
    // The record of node.exe names the pinned build and this very file, as the program reads it
    // to tell whether a thin release can be taken: it can.
    const std::string record = test::read_file(folder / L".setup" / L"node.identity");
    EXPECT_EQ(record.substr(0, 65), std::string(NIMBREL_PINNED_NODE_SHA256) + " ") << record;
    EXPECT_EQ(thin_refusal(folder, NIMBREL_PINNED_NODE_SHA256), "") << record;
    EXPECT_EQ(test::registry_text(key, L"DisplayVersion"), to_wide(NIMBREL_VERSION_TEXT));
    EXPECT_EQ(test::registry_text(key, L"InstallLocation"), folder.wstring());
    EXPECT_EQ(test::registry_text(key, L"QuietUninstallString"),
              L"\"" + (folder / L"uninstall.exe").wstring() + L"\" /S");
    EXPECT_EQ(test::registry_text(test::kSchemeKey + L"\\shell\\open\\command", nullptr),
              L"\"" + program + L"\" \"%1\"");

    // The shipped Node.js runs from the install folder (Wine's fresh prefix reports Windows 7,
    // which Node.js 22 refuses without this).
    {
        test::ScopedEnvironment node_check(L"NODE_SKIP_PLATFORM_CHECK", L"1");
        auto node = test::run_and_read_output(L"\"" + (folder / L"node.exe").wstring() +
                                              L"\" -p \"process.version + ' ' + process.arch\"");
        EXPECT_EQ(node.status, 0u) << node.text;
        EXPECT_TRUE(node.text.starts_with("v22.")) << node.text;
        EXPECT_NE(node.text.find(" x64"), std::string::npos) << node.text;
    }

    // Its one option of its own prints the build's values on the output it was handed (a
    // windowed program has none of its own) and starts nothing.
    auto version = test::run_and_read_output(L"\"" + program + L"\" --version");
    EXPECT_EQ(version.status, 0u) << version.text;
    const std::string values = "version: " NIMBREL_VERSION_TEXT "\ninstaller kind: nsis\n"
                               "service origin: " NIMBREL_SERVICE_ORIGIN_TEXT "\n"
                               "identifier: " NIMBREL_APP_IDENTIFIER_TEXT "\nupdate key id: ";
    ASSERT_TRUE(version.text.starts_with(values)) << version.text;
    const std::string key_id = version.text.substr(values.size());
    ASSERT_EQ(key_id.size(), 17u) << key_id;
    EXPECT_EQ(key_id.find_first_not_of("0123456789ABCDEF"), 16u) << key_id;

    // The installed program starts, finds no WebView2 runtime under Wine, says so and ends;
    // with the log on, the log says it too, in the user's local application data.
    const fs::path log = test::known_folder(FOLDERID_LocalAppData) / kIdentifier / L"nimbrel.log";
    std::error_code ignored;
    fs::remove(log, ignored);
    test::ScopedEnvironment log_on(L"NIMBREL_LOG", L"1");
    auto started = test::run_and_read_output(L"\"" + program + L"\"");
    EXPECT_EQ(started.status, 1u) << started.text;
    EXPECT_TRUE(started.text.starts_with("khong khoi dong duoc app: the WebView2 runtime could "
                                         "not be started"))
        << started.text;
    EXPECT_NE(started.text.find("(0x80070002)"), std::string::npos) << started.text;
    const std::string logged = test::read_file(log);
    EXPECT_NE(logged.find("Z start Nimbrel " NIMBREL_VERSION_TEXT
                          ", installer kind nsis, origin " NIMBREL_SERVICE_ORIGIN_TEXT
                          ", update key id " +
                          key_id.substr(0, 16) + "\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Z start khong khoi dong duoc app: the WebView2 runtime could not be "
                          "started"),
              std::string::npos)
        << logged;

    auto quiet = test::registry_text(key, L"QuietUninstallString");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(test::JobRun(*quiet).wait_for_all(), 0u);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(test::registry_key_exists(key));
    EXPECT_FALSE(test::registry_key_exists(test::kSchemeKey));
    EXPECT_FALSE(fs::exists(test::start_menu_link()));
}

} // namespace
} // namespace nimbrel
