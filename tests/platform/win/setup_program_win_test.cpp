// The Windows setup program, made by packaging/make-setup-windows of stand-ins (probe.exe in the
// place of nimbrel.exe and node.exe, so that a started copy records what it was given), run
// under Wine as a user runs it and as the update client does. It installs into this Wine
// prefix's own user folders and registry, which each test clears before and after.
#include "platform/child_process.h"
#include "platform/folders.h"
#include "setup_support.h"
#include "update/installer_command.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using test::to_utf8;
using test::to_wide;

const std::wstring kIdentifier = to_wide(NIMBREL_APP_IDENTIFIER_TEXT);
const std::wstring kUninstallKey = test::uninstall_key(kIdentifier);
using test::JobRun;
using test::known_folder;
using test::kSchemeKey;
using test::registry_key_exists;
using test::registry_text;
using test::start_menu_link;
using test::utf16_file_text;

fs::path install_folder() {
    return test::install_folder(kIdentifier);
}
fs::path setup_log() {
    return test::setup_log(kIdentifier);
}

// The one setup program the build made beside the tests.
fs::path setup_program() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(test::programs_folder() / L"setup-package")) {
        // The full one (the thin one beside it brings no node.exe).
        if (entry.path().extension() == L".exe" &&
            entry.path().filename().wstring().find(L"-thin-") == std::wstring::npos) {
            found.push_back(entry.path());
        }
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
}

// The target of a shell link, as the shell reads it.
std::wstring link_target(const fs::path& link) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring target;
    IShellLinkW* shell_link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void**>(&shell_link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(
                shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t path[MAX_PATH] = {};
            if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
                SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, 0))) {
                target = path;
            }
            file->Release();
        }
        shell_link->Release();
    }
    ::CoUninitialize();
    return target;
}

std::optional<DWORD> run_setup(const std::wstring& parameters) {
    return JobRun(L"\"" + setup_program().wstring() + L"\" " + parameters).wait_for_all();
}

// Starts the installed program (the probe), recording into `report`.
std::expected<ChildProcess, std::string> start_installed(const fs::path& report, bool hang) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"NIMBREL_PROBE_REPORT", to_utf8(report.wstring())}};
    if (hang) {
        env.emplace_back("NIMBREL_PROBE_HANG", "1");
    }
    return launch_child(
        {.program = install_folder() / L"nimbrel.exe", .args = {}, .extra_env = env});
}

class SetupProgram : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear() { test::clear_install(kIdentifier); }
};

TEST_F(SetupProgram, installs_quietly_for_the_user_with_its_entries_and_a_program_that_knows_it) {
    ASSERT_EQ(run_setup(L"/S"), 0u);
    const fs::path folder = install_folder();
    const std::wstring program = (folder / L"nimbrel.exe").wstring();

    for (const wchar_t* file : {L"nimbrel.exe", L"node.exe", L"WebView2Loader.dll",
                                L"may-chay\\src\\index.js", L"uninstall.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / file)) << to_utf8(file);
    }
    EXPECT_EQ(utf16_file_text(folder / (L"." + kIdentifier + L".installed")),
              to_utf8(kIdentifier) + "\r\n");

    EXPECT_EQ(registry_text(kUninstallKey, L"DisplayName"), L"Nimbrel");
    EXPECT_EQ(registry_text(kUninstallKey, L"DisplayVersion"), to_wide(NIMBREL_VERSION_TEXT));
    EXPECT_EQ(registry_text(kUninstallKey, L"InstallLocation"), folder.wstring());
    EXPECT_EQ(registry_text(kUninstallKey, L"UninstallString"),
              L"\"" + (folder / L"uninstall.exe").wstring() + L"\"");
    EXPECT_EQ(registry_text(kUninstallKey, L"QuietUninstallString"),
              L"\"" + (folder / L"uninstall.exe").wstring() + L"\" /S");
    EXPECT_EQ(registry_text(kSchemeKey, L"URL Protocol"), L"");
    EXPECT_EQ(registry_text(kSchemeKey + L"\\shell\\open\\command", nullptr),
              L"\"" + program + L"\" \"%1\"");
    EXPECT_EQ(link_target(start_menu_link()), program);

    // The installed copy reads its installer kind, stamped by the packaging.
    test::TempFolder scratch;
    auto started = start_installed(scratch.path() / L"report.json", false);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(test::wait_for_exit(started->pid()), 0u);
    auto report = nlohmann::json::parse(test::read_file(scratch.path() / L"report.json"));
    EXPECT_EQ(report["installer_kind"], "nsis");
    EXPECT_EQ(report["executable"], to_utf8(program));
}

TEST_F(SetupProgram, the_uninstaller_removes_what_was_installed_and_nothing_else) {
    const fs::path folder = install_folder();
    const fs::path data = known_folder(FOLDERID_RoamingAppData) / kIdentifier;
    struct Case {
        const char* what;
        bool user_file; // a file of the user's in the install folder
    } cases[] = {{"only installed files", false}, {"a file of the user's beside them", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run_setup(L"/S"), 0u);
        fs::create_directories(data);
        test::write_file(data / L"cau-hinh.json", "{}");
        if (c.user_file) {
            test::write_file(folder / L"may-chay" / L"ghi-chu.txt", "mine");
        }

        // Not while the program runs from the folder: nothing is removed. (Run in place, so
        // that its own status is the one seen.)
        {
            test::TempFolder scratch;
            auto running = start_installed(scratch.path() / L"report.json", true);
            ASSERT_TRUE(running) << running.error();
            const std::wstring in_place =
                L"\"" + (folder / L"uninstall.exe").wstring() + L"\" /S _?=" + folder.wstring();
            EXPECT_EQ(JobRun(in_place).wait_for_all(), 1u);
            EXPECT_TRUE(fs::exists(folder / L"nimbrel.exe"));
            EXPECT_TRUE(registry_key_exists(kUninstallKey));
            running->kill_and_wait();
        }

        // As the system's list of programs runs it.
        auto quiet = registry_text(kUninstallKey, L"QuietUninstallString");
        ASSERT_TRUE(quiet);
        EXPECT_EQ(JobRun(*quiet).wait_for_all(), 0u);

        EXPECT_FALSE(registry_key_exists(kUninstallKey));
        EXPECT_FALSE(registry_key_exists(kSchemeKey));
        EXPECT_FALSE(fs::exists(start_menu_link()));
        EXPECT_TRUE(fs::exists(data / L"cau-hinh.json")) << "the user's data went";
        if (c.user_file) {
            // Only the user's file and the folders that hold it are left.
            std::vector<fs::path> left;
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                left.push_back(fs::relative(entry.path(), folder));
            }
            EXPECT_EQ(left, (std::vector<fs::path>{L"may-chay", L"may-chay\\ghi-chu.txt"}));
        } else {
            EXPECT_FALSE(fs::exists(folder));
        }
        fs::remove_all(data);
        fs::remove_all(folder);
    }
}

TEST_F(SetupProgram, an_update_waits_for_the_program_then_starts_it_with_the_handed_on_arguments) {
    ASSERT_EQ(run_setup(L"/S"), 0u);
    const fs::path folder = install_folder();
    const fs::path runner = folder / L"may-chay" / L"src" / L"index.js";
    const std::string shipped = test::read_file(runner);
    test::write_file(runner, "// the old version");

    test::TempFolder scratch;
    auto old_program = start_installed(scratch.path() / L"old.json", true);
    ASSERT_TRUE(old_program) << old_program.error();
    // Without /UPDATE nothing is changed while the program runs.
    EXPECT_EQ(run_setup(L"/S"), 1u);
    EXPECT_EQ(test::read_file(runner), "// the old version");

    // The parameters as the update client builds them, with arguments that need quoting, and
    // one that hides "/D=" (which NSIS itself would take as the install folder).
    const std::vector<std::string> program_args = {"C:\\old\\nimbrel.exe",
                                                   "nimbrel://mo?a=1&b=2",
                                                   "with space",
                                                   "",
                                                   "/S",
                                                   "trail\\",
                                                   "quo\"te",
                                                   "a\" /D=C:\\elsewhere"};
    auto launch = setup_program_launch(setup_program(), config::InstallMode::Quiet, program_args);
    ASSERT_TRUE(launch.parameters.starts_with("/S /UPDATE /R /ARGS ")) << launch.parameters;
    const fs::path new_report = scratch.path() / L"new.json";
    test::ScopedEnvironment report_to(L"NIMBREL_PROBE_REPORT", new_report.wstring());
    JobRun update(L"\"" + setup_program().wstring() + L"\" " + to_wide(launch.parameters));

    ASSERT_TRUE(test::log_comes_to_hold(setup_log(), "waiting for the program to end"));
    // It waits: nothing installed, nothing started while the old program runs.
    EXPECT_EQ(::WaitForSingleObject(update.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(test::read_file(runner), "// the old version");
    EXPECT_FALSE(fs::exists(new_report));

    old_program->kill_and_wait();
    EXPECT_EQ(update.wait_for_all(), 0u);
    EXPECT_EQ(test::read_file(runner), shipped);
    EXPECT_FALSE(fs::exists(L"C:\\elsewhere"));
    ASSERT_TRUE(fs::exists(new_report)) << "the program was not started again";
    auto report = nlohmann::json::parse(test::read_file(new_report));
    EXPECT_EQ(report["executable"], to_utf8((folder / L"nimbrel.exe").wstring()));
    auto argv = report["argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              std::vector<std::string>(program_args.begin() + 1, program_args.end()));
    EXPECT_EQ(report["crt_argv"], report["argv"]);
}

// Where the WebView2 Runtime's installers record its version: per user, and per machine (the
// 32-bit view of 64-bit Windows).
const std::wstring kRuntimeClient =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring kUserRuntime = L"Software\\" + kRuntimeClient;
const std::wstring kMachineRuntime = L"SOFTWARE\\WOW6432Node\\" + kRuntimeClient;

void record_runtime(HKEY root, const std::wstring& key, const std::optional<std::wstring>& pv) {
    ::RegDeleteTreeW(root, key.c_str());
    if (pv) {
        ASSERT_EQ(::RegSetKeyValueW(root, key.c_str(), L"pv", REG_SZ, pv->c_str(),
                                    static_cast<DWORD>((pv->size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
}

// The prefix's own record of the runtime (wine_prefix_is_ready), put back at the end.
class RuntimeRecords {
public:
    RuntimeRecords() : m_user(registry_text(kUserRuntime, L"pv")) {}
    RuntimeRecords(const RuntimeRecords&) = delete;
    RuntimeRecords& operator=(const RuntimeRecords&) = delete;
    ~RuntimeRecords() {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineRuntime.c_str());
        record_runtime(HKEY_CURRENT_USER, kUserRuntime, m_user);
    }

private:
    std::optional<std::wstring> m_user;
};

TEST_F(SetupProgram, without_the_webview2_runtime_it_names_it_and_changes_nothing) {
    RuntimeRecords records;
    ASSERT_TRUE(registry_text(kUserRuntime, L"pv")) << "the test prefix records the runtime";
    struct Case {
        std::string name;
        std::optional<std::wstring> user;
        std::optional<std::wstring> machine;
        bool installs;
    } cases[] = {
        {"no runtime", std::nullopt, std::nullopt, false},
        {"an empty version", L"", L"", false},
        {"version 0.0.0.0, as an uninstall leaves it", L"0.0.0.0", L"0.0.0.0", false},
        {"installed for the user", L"131.0.2903.70", std::nullopt, true},
        {"installed for the machine", std::nullopt, L"131.0.2903.70", true},
        {"for the machine, with the user's record left at 0.0.0.0", L"0.0.0.0", L"120.0.2210.91",
         true},
    };
    for (const auto& c : cases) {
        clear();
        record_runtime(HKEY_CURRENT_USER, kUserRuntime, c.user);
        record_runtime(HKEY_LOCAL_MACHINE, kMachineRuntime, c.machine);
        if (c.installs) {
            EXPECT_EQ(run_setup(L"/S"), 0u) << c.name;
            EXPECT_TRUE(fs::is_regular_file(install_folder() / L"nimbrel.exe")) << c.name;
            continue;
        }
        // As a user starts it, and as an updating program does (which then starts nothing).
        for (const wchar_t* parameters : {L"/S", L"/S /UPDATE /R /ARGS x"}) {
            const auto status = run_setup(parameters);
            EXPECT_EQ(status, 2u) << c.name << ", " << to_utf8(parameters);
            EXPECT_FALSE(fs::exists(install_folder())) << c.name;
            EXPECT_FALSE(registry_key_exists(kUninstallKey)) << c.name;
            EXPECT_FALSE(registry_key_exists(kSchemeKey)) << c.name;
            EXPECT_FALSE(fs::exists(start_menu_link())) << c.name;
            // The log says what is missing and where to get it.
            const std::string log = utf16_file_text(setup_log());
            EXPECT_NE(log.find("lacks the Microsoft Edge WebView2 Runtime"), std::string::npos)
                << c.name << ": " << log;
            EXPECT_NE(log.find("Install the Evergreen WebView2 Runtime"), std::string::npos) << log;
            EXPECT_NE(log.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("installing"), std::string::npos) << c.name << ": " << log;
        }
    }
}

// An older setup program over a newer install replaces it; quiet, it asks nothing and the
// setup log says so. The newer install is the registry's record of one, as a newer setup
// program writes it.
TEST_F(SetupProgram, an_older_setup_program_over_a_newer_install_replaces_it_and_says_so) {
    const std::string version = NIMBREL_VERSION_TEXT;
    struct Case {
        std::string installed;
        bool newer;
    } cases[] = {{"9.0.0", true},
                 {"0.0.1", false},
                 {version, false},
                 {version + "-rc.1", false},
                 {version + "+build.7", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed);
        clear();
        ASSERT_EQ(run_setup(L"/S"), 0u);
        const std::wstring installed = to_wide(c.installed);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kUninstallKey.c_str(), L"DisplayVersion",
                                    REG_SZ, installed.c_str(),
                                    static_cast<DWORD>((installed.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ASSERT_EQ(run_setup(L"/S"), 0u);
        const std::string log = utf16_file_text(setup_log());
        EXPECT_EQ(log.find("replacing a newer version: Nimbrel " + c.installed +
                           " is installed in " + to_utf8(install_folder().wstring())) !=
                      std::string::npos,
                  c.newer)
            << log;
        EXPECT_EQ(registry_text(kUninstallKey, L"DisplayVersion"), to_wide(version));
    }
}

// /? and --help show the switches and end; --uninstall points at the uninstaller. Neither
// installs anything (quiet, the message boxes answer themselves).
TEST_F(SetupProgram, help_and_uninstall_words_end_it_without_installing) {
    struct Case {
        const wchar_t* parameters;
        DWORD status;
    } cases[] = {
        {L"/S /?", 0u}, {L"/S --help", 0u}, {L"/S --uninstall", 2u}, {L"/S /UNINSTALL", 2u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.parameters));
        EXPECT_EQ(run_setup(c.parameters), c.status);
        EXPECT_FALSE(fs::exists(install_folder()));
        EXPECT_FALSE(registry_key_exists(kUninstallKey));
    }
}

} // namespace
} // namespace nimbrel
