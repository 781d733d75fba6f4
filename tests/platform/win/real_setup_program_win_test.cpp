// The setup program as it ships, made by packaging/make-setup-windows of this build's real
// nimbrel.exe, WebView2Loader.dll, the pinned node.exe and the runner (the fixture
// real_setup_program_is_made), installed quietly under Wine, run, and uninstalled again; and the
// next release's thin setup program (real_thin_setup_program_is_made) taken over it as an update.
#include "runner/cau_hinh.h"
#include "setup_support.h"
#include "update/installer_command.h"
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

// The next patch release's thin setup program: the same nimbrel.exe with the stand-in WebView2
// runtime, without node.exe.
fs::path real_thin_next_setup_program() {
    return test::programs_folder() / L"real-package-next" /
           to_wide("nimbrel-" NIMBREL_NEXT_VERSION_TEXT "-windows-x86_64-thin-setup.exe");
}

fs::path data_folder() {
    return test::known_folder(FOLDERID_LocalAppData) / kIdentifier;
}

// Which file this is to Windows (its volume and file index) and when it was last changed in
// any way (its change time, which a setup program's rewrite of the same bytes moves even though
// it gives the file its old last-write time back).
struct FileIdentity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    std::int64_t changed = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> file_identity(const fs::path& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    if (!file || !::GetFileInformationByHandle(file.get(), &information) ||
        !::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        return std::nullopt;
    }
    return FileIdentity{.volume = information.dwVolumeSerialNumber,
                        .index = (std::uint64_t{information.nFileIndexHigh} << 32) |
                                 information.nFileIndexLow,
                        .changed = basic.ChangeTime.QuadPart};
}

// Waits until the program's diagnostic log holds the text, woken by the folder's change
// notifications; the log's text then.
std::optional<std::string> diagnostic_log_comes_to_hold(const std::string& text) {
    const fs::path log = data_folder() / L"nimbrel.log";
    fs::create_directories(log.parent_path());
    UniqueHandle change(::FindFirstChangeNotificationW(
        log.parent_path().c_str(), FALSE,
        FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME));
    if (!change) {
        return std::nullopt;
    }
    for (;;) {
        std::error_code missing;
        if (fs::exists(log, missing)) {
            if (std::string logged = test::read_file(log); logged.find(text) != std::string::npos) {
                return logged;
            }
        }
        if (::WaitForSingleObject(change.get(), test::kWaitLimitMs) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        ::FindNextChangeNotification(change.get());
    }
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

// The update of an installation to a thin release, as the program's update client runs it: the
// thin setup program checks the installed node.exe, keeps it, lays out the rest and starts the
// new version, whose supervisor starts the runner on that very node.exe.
TEST_F(RealSetupProgram, a_thin_release_over_the_real_install_keeps_node_and_starts_the_runner) {
    ASSERT_TRUE(fs::is_regular_file(real_setup_program()));
    ASSERT_TRUE(fs::is_regular_file(real_thin_next_setup_program()));
    ASSERT_EQ(test::JobRun(L"\"" + real_setup_program().wstring() + L"\" /S").wait_for_all(), 0u);
    const fs::path folder = test::install_folder(kIdentifier);
    const fs::path node = folder / L"node.exe";
    const std::string record = test::read_file(folder / L".setup" / L"node.identity");
    const auto node_before = file_identity(node);
    ASSERT_TRUE(node_before);
    ASSERT_EQ(thin_refusal(folder, NIMBREL_PINNED_NODE_SHA256), "") << record;

    // A machine with its token saved, so that the program starts its runner; a fresh Wine
    // prefix reports Windows 7, which Node.js 22 refuses without the check turned off.
    auto saved = write_machine_config({.nut = "nut-1", .token = "token-1", .trung_tam = ""});
    ASSERT_TRUE(saved) << saved.error();
    std::error_code ignored;
    fs::remove(data_folder() / L"nimbrel.log", ignored);
    fs::remove(data_folder() / L"may-chay.log", ignored);
    test::ScopedEnvironment node_check(L"NODE_SKIP_PLATFORM_CHECK", L"1");
    test::ScopedEnvironment log_on(L"NIMBREL_LOG", L"1");

    const auto launch =
        setup_program_launch(real_thin_next_setup_program(), config::InstallMode::Quiet, {});
    EXPECT_TRUE(launch.parameters.starts_with("/S /UPDATE /R /ARGS")) << launch.parameters;
    test::JobRun update(L"\"" + real_thin_next_setup_program().wstring() + L"\" " +
                        to_wide(launch.parameters));
    ASSERT_EQ(::WaitForSingleObject(update.process(), test::kWaitLimitMs), WAIT_OBJECT_0);
    DWORD status = 1;
    ASSERT_TRUE(::GetExitCodeProcess(update.process(), &status));
    EXPECT_EQ(status, 0u) << test::utf16_file_text(test::setup_log(kIdentifier));

    // The new version is installed over the old one, node.exe (not even rewritten) and its
    // record untouched.
    EXPECT_EQ(test::registry_text(test::uninstall_key(kIdentifier), L"DisplayVersion"),
              to_wide(NIMBREL_NEXT_VERSION_TEXT));
    EXPECT_TRUE(file_identity(node) == node_before) << "node.exe was written";
    EXPECT_EQ(test::read_file(folder / L".setup" / L"node.identity"), record);
    EXPECT_EQ(thin_refusal(folder, NIMBREL_PINNED_NODE_SHA256), "");

    // The program it started comes up and starts the runner on the kept node.exe.
    const std::string started = "runner started (pid ";
    const auto logged = diagnostic_log_comes_to_hold(started);
    ASSERT_TRUE(logged) << test::read_file(data_folder() / L"nimbrel.log");
    const std::size_t at = logged->find(started) + started.size();
    const auto pid = static_cast<DWORD>(std::stoul(logged->substr(at)));
    EXPECT_NE(logged->find(started + std::to_string(pid) + "): " + to_utf8(node.wstring()) + " " +
                           to_utf8((folder / L"may-chay").wstring())),
              std::string::npos)
        << *logged;
    EXPECT_EQ(logged->find("token-1"), std::string::npos);
    UniqueHandle runner(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    ASSERT_TRUE(runner);
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    ASSERT_TRUE(::QueryFullProcessImageNameW(runner.get(), 0, image.data(), &size));
    image.resize(size);
    EXPECT_TRUE(file_identity(image) == node_before) << to_utf8(image);
    EXPECT_EQ(::WaitForSingleObject(runner.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the runner ended by itself";

    // Ended, the program takes its runner with it; the thin release's uninstaller removes
    // everything, the kept node.exe too.
    EXPECT_TRUE(update.end_all());
    EXPECT_TRUE(update.wait_for_all());
    EXPECT_EQ(::WaitForSingleObject(runner.get(), test::kWaitLimitMs), WAIT_OBJECT_0);
    auto quiet = test::registry_text(test::uninstall_key(kIdentifier), L"QuietUninstallString");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(test::JobRun(*quiet).wait_for_all(), 0u);
    EXPECT_FALSE(fs::exists(folder));
    fs::remove(data_folder() / std::string(kCauHinhFileName), ignored);
}

} // namespace
} // namespace nimbrel
