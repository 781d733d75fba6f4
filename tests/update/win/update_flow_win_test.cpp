// The Windows self-update end to end under Wine, against update_host's HTTPS server: the old
// version, installed by the real setup program, runs the program's supervisor and update client
// (update_flow_program); it checks, downloads the next version's real setup program, verifies
// its minisign signature, writes it and starts it with /UPDATE; the setup program waits for the
// old version to end, installs into the per-user folder and starts the new version, a probe
// that records what it was given. A tampered release takes the failure path instead. And the
// runner that the supervisor starts (the pinned node.exe) is gone once its program is killed.
#include "platform/data_folder.h"
#include "platform/setup_record_identity.h"
#include "platform/win/wide_text.h"
#include "runner/cau_hinh.h"
#include "setup_support.h"
#include "update/failed_update.h"
#include "update/marker.h"
#include "update/thin_choice.h"
#include "update/update_check.h"
#include "update/update_window.h"
#include "win_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using test::to_utf8;
using test::to_wide;

const std::wstring kIdentifier = to_wide(NIMBREL_APP_IDENTIFIER_TEXT);
const std::string kOldVersion = NIMBREL_VERSION_TEXT;
const std::string kNewVersion = NIMBREL_NEXT_VERSION_TEXT;

std::string from_host(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        throw std::runtime_error(std::string(name) + " is not set: run this under update_host");
    }
    return value;
}

enum class Kind { Full, Thin };

// The one full (or thin) setup program in the build's folder flow-<name>.
fs::path setup_program(const wchar_t* name, Kind kind = Kind::Full) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(test::programs_folder() / name)) {
        const bool thin = entry.path().filename().wstring().find(L"-thin-") != std::wstring::npos;
        if (entry.path().extension() == L".exe" && thin == (kind == Kind::Thin)) {
            found.push_back(entry.path());
        }
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
}

fs::path installed_program() {
    return test::install_folder(kIdentifier) / L"nimbrel.exe";
}

std::wstring display_version() {
    return test::registry_text(test::uninstall_key(kIdentifier), L"DisplayVersion").value_or(L"");
}

// The lines of a file the stand-in wrote in text mode (with CR LF line ends).
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = test::read_file(file);
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The old version's calls on its window, with the download's progress apart: the steps in
// order, and the last progress report.
struct Calls {
    std::vector<std::string> steps;
    std::size_t progress_reports = 0;
    std::string last_progress;
};

Calls calls_of(const fs::path& log) {
    const std::string progress = "eval cap-nhat " + progress_script(0, 0).substr(0, 30);
    Calls calls;
    for (auto& line : lines_of(log)) {
        if (line.starts_with(progress)) {
            ++calls.progress_reports;
            calls.last_progress = line;
        } else {
            calls.steps.push_back(line);
        }
    }
    return calls;
}

std::string progress_at_end() {
    auto size = fs::file_size(fs::path(from_host("NIMBREL_TEST_RELEASE")));
    return "eval cap-nhat " + progress_script(100, size);
}

// What the old version's update client is told: where the server is, and where its calls go.
// Its diagnostic log is on.
struct FlowEnvironment {
    FlowEnvironment(const fs::path& log, const std::string& path)
        : log_to(L"NIMBREL_FLOW_LOG", log.wstring()),
          endpoint(L"NIMBREL_FLOW_ENDPOINT", to_wide(from_host("NIMBREL_TEST_ORIGIN") + path)),
          log_on(L"NIMBREL_LOG", L"1") {}
    test::ScopedEnvironment log_to;
    test::ScopedEnvironment endpoint;
    test::ScopedEnvironment log_on;
};

// The program's diagnostic log, in the user's local application data.
fs::path diagnostic_log() {
    return test::known_folder(FOLDERID_LocalAppData) / kIdentifier / L"nimbrel.log";
}

// The log's lines without their times.
std::vector<std::string> logged() {
    std::vector<std::string> lines;
    for (const auto& line : lines_of(diagnostic_log())) {
        if (line.size() > 25) {
            lines.push_back(line.substr(25));
        }
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::ranges::any_of(lines, [&](const auto& line) { return line.starts_with(prefix); });
}

// A copy of the old version started outside the test's jobs, told to stay once its supervisor
// is done (having signalled that), and killed at the latest when the test is done with it.
class StayingProgram {
public:
    StayingProgram(const fs::path& program, const fs::path& log, const std::string& path) {
        FlowEnvironment flow(log, path);
        auto ready = test::make_named_event(L"flow-ready");
        test::ScopedEnvironment ready_event(L"NIMBREL_FLOW_READY_EVENT", ready.name);
        test::ScopedEnvironment hang(L"NIMBREL_FLOW_HANG", L"1");
        std::wstring command_line = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION created{};
        EXPECT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                     0, nullptr, nullptr, &startup, &created))
            << to_utf8(program.wstring());
        m_process.reset(created.hProcess);
        UniqueHandle thread(created.hThread);
        m_ready = m_process &&
                  ::WaitForSingleObject(ready.handle.get(), test::kWaitLimitMs) == WAIT_OBJECT_0;
    }
    StayingProgram(const StayingProgram&) = delete;
    StayingProgram& operator=(const StayingProgram&) = delete;
    ~StayingProgram() { kill(); }

    // Whether its supervisor was done within the limit.
    bool ready() const { return m_ready; }

    // Ends it at once, as the system ends a program that is killed; true once it has ended.
    bool kill() {
        if (!m_process) {
            return true;
        }
        ::TerminateProcess(m_process.get(), 9);
        bool ended = ::WaitForSingleObject(m_process.get(), test::kWaitLimitMs) == WAIT_OBJECT_0;
        m_process.reset();
        return ended;
    }

private:
    UniqueHandle m_process;
    bool m_ready = false;
};

class UpdateFlow : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear() {
        test::clear_install(kIdentifier);
        std::error_code gone;
        fs::remove(diagnostic_log(), gone);
        delete_just_updated_marker();
        std::error_code ignored;
        fs::remove(data_folder() / std::string(kCauHinhFileName), ignored);
    }

    // The old version as a user installed it.
    static void install_old_version() {
        ASSERT_EQ(
            test::JobRun(L"\"" + setup_program(L"flow-old").wstring() + L"\" /S").wait_for_all(),
            0u);
        ASSERT_EQ(display_version(), to_wide(kOldVersion));
    }
};

TEST_F(UpdateFlow,
       a_newer_release_is_installed_by_the_real_setup_program_and_the_new_version_starts) {
    install_old_version();
    test::TempFolder scratch;
    const fs::path log = scratch.path() / L"calls.log";
    const fs::path report = scratch.path() / L"new-version.json";
    FlowEnvironment flow(log, "/flow/{{target}}/{{arch}}");
    // Inherited by the setup program and so by the version it starts.
    test::ScopedEnvironment report_to(L"NIMBREL_PROBE_REPORT", report.wstring());

    // Another copy of the old version runs from the install folder (nothing newer offered to
    // it): the setup program has to wait for it too.
    StayingProgram other(installed_program(), scratch.path() / L"other.log",
                         "/nothing/{{target}}/{{arch}}");
    ASSERT_TRUE(other.ready());

    // Started as the user or a link starts it; its arguments go on to the new version.
    const std::vector<std::string> handed_on = {"nimbrel://mo?a=1&b=2", "with space"};
    test::JobRun old_version(L"\"" + installed_program().wstring() + L"\" \"" +
                             to_wide(handed_on[0]) + L"\" \"" + to_wide(handed_on[1]) + L"\"");
    ASSERT_TRUE(test::log_comes_to_hold(test::setup_log(kIdentifier),
                                        kNewVersion + " waiting for the program to end"));
    // It waits: nothing replaced, nothing started while a copy runs.
    EXPECT_EQ(display_version(), to_wide(kOldVersion));
    EXPECT_FALSE(fs::exists(report));
    ASSERT_TRUE(other.kill());
    // The old version ended with status 0 once the setup program ran; the setup program ends
    // once it has started the new version, which ends by itself.
    EXPECT_EQ(old_version.wait_for_all(), 0u);

    auto calls = calls_of(log);
    EXPECT_EQ(calls.steps, (std::vector<std::string>{"hide main", "create cap-nhat",
                                                     "eval cap-nhat " + step_script("cai")}));
    EXPECT_GT(calls.progress_reports, 0u);
    EXPECT_EQ(calls.last_progress, progress_at_end());

    // The new version is installed where the old one was, and started from there.
    EXPECT_EQ(display_version(), to_wide(kNewVersion));
    EXPECT_TRUE(test::utf16_file_text(test::setup_log(kIdentifier))
                    .find(kNewVersion + " installed Nimbrel " + kNewVersion + " into " +
                          to_utf8(test::install_folder(kIdentifier).wstring())) !=
                std::string::npos);
    ASSERT_TRUE(fs::exists(report)) << "the new version was not started";
    auto started = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(started["executable"], to_utf8(installed_program().wstring()));
    EXPECT_EQ(started["installer_kind"], "nsis");
    auto argv = started["argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), handed_on);
    // What the new version reads at its start: it was just updated to itself.
    EXPECT_EQ(consume_just_updated_marker(kNewVersion), kNewVersion);

    // The log holds the old version's story and the setup program's own lines, which it was
    // told where to write.
    const auto lines = logged();
    const std::string release = "update release " + kNewVersion + " ";
    for (const std::string& line :
         {"update check: newer release " + kNewVersion, "update downloaded " + kNewVersion + ": ",
          release + "verified: signed with key id ",
          "update handing over to the setup program of " + kNewVersion,
          "setup " + kNewVersion + ": started by the program to update it",
          "setup " + kNewVersion + ": waiting for the program to end",
          "setup " + kNewVersion + ": installed Nimbrel " + kNewVersion + " into " +
              to_utf8(test::install_folder(kIdentifier).wstring())}) {
        EXPECT_TRUE(has_line(lines, line)) << line << "\n" << test::read_file(diagnostic_log());
    }
}

TEST_F(UpdateFlow, a_tampered_release_takes_the_failure_path_and_starts_no_setup_program) {
    install_old_version();
    const std::string installed_bytes = test::read_file(installed_program());
    test::TempFolder scratch;
    const fs::path log = scratch.path() / L"calls.log";
    const fs::path report = scratch.path() / L"new-version.json";
    FlowEnvironment flow(log, "/flow-tampered/{{target}}/{{arch}}");
    test::ScopedEnvironment report_to(L"NIMBREL_PROBE_REPORT", report.wstring());

    test::JobRun old_version(L"\"" + installed_program().wstring() + L"\"");
    EXPECT_EQ(old_version.wait_for_all(), 0u);

    // Downloaded whole, refused by its signature: the page's failure, the main window back, then
    // the runner's start (no token saved: none) and the supervisor's periodic checks.
    auto calls = calls_of(log);
    EXPECT_EQ(calls.steps, (std::vector<std::string>{"hide main", "create cap-nhat",
                                                     "eval cap-nhat " + failure_script(),
                                                     "close cap-nhat", "show main", "focus main",
                                                     "no runner", "supervisor returned"}));
    EXPECT_EQ(calls.last_progress, progress_at_end());

    EXPECT_EQ(display_version(), to_wide(kOldVersion));
    EXPECT_EQ(test::read_file(installed_program()), installed_bytes);
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(test::utf16_file_text(test::setup_log(kIdentifier)).find(kNewVersion),
              std::string::npos)
        << "a setup program of the new version ran";
    EXPECT_EQ(consume_just_updated_marker(kNewVersion), "");
    // The log says why.
    const auto lines = logged();
    EXPECT_TRUE(has_line(lines, "update release " + kNewVersion +
                                    " refused: signature verification failed: the file's "
                                    "signature does not verify"))
        << test::read_file(diagnostic_log());
    EXPECT_TRUE(has_line(lines, "runner not started: no token is saved"));
    EXPECT_FALSE(has_line(lines, "update handing over"));
}

// How many requests for the path update_host's server has answered.
std::size_t requests_for(const std::string& path) {
    std::size_t count = 0;
    std::string text = test::read_file(fs::path(test::to_wide(from_host("NIMBREL_TEST_REQUESTS"))));
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        count += nlohmann::json::parse(text.substr(start, end - start))["path"] == path;
    }
    return count;
}

// The failed-update record's lines, by key.
std::map<std::string, std::string> failure_record() {
    std::map<std::string, std::string> fields;
    for (const auto& line : lines_of(data_folder() / "cap-nhat-loi.txt")) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return fields;
}

// A copy of the program that stays running keeps the setup program from replacing it: once the
// setup program's wait has passed, it fails, records the failure, and starts nothing while the
// copy runs. Every start within the back-off then runs the old version with its runner without
// downloading; after the back-off one start downloads once more, and with the copy gone that
// install succeeds and takes the record away.
TEST_F(UpdateFlow, a_release_that_cannot_be_installed_is_downloaded_once_per_back_off) {
    install_old_version();
    auto saved = write_machine_config({.nut = "nut-1", .token = "token-1", .trung_tam = ""});
    ASSERT_TRUE(saved) << saved.error();
    test::TempFolder scratch;
    const fs::path report = scratch.path() / L"new-version.json";
    // The server is the whole test program's: the other tests' downloads are not this one's.
    const auto downloads_before = requests_for("/release.exe");
    const auto downloads = [&] { return requests_for("/release.exe") - downloads_before; };
    StayingProgram other(installed_program(), scratch.path() / L"other.log",
                         "/nothing/{{target}}/{{arch}}");
    ASSERT_TRUE(other.ready());

    {
        const fs::path log = scratch.path() / L"first.log";
        FlowEnvironment flow(log, "/flow/{{target}}/{{arch}}");
        test::JobRun old_version(L"\"" + installed_program().wstring() + L"\"");
        // The setup program writes nothing while it waits for the copy.
        ASSERT_TRUE(test::log_comes_to_hold(test::setup_log(kIdentifier),
                                            kNewVersion + " failed: Nimbrel runs from",
                                            2 * test::kWaitLimitMs));
        EXPECT_EQ(old_version.wait_for_all(), 0u);
        EXPECT_EQ(calls_of(log).steps,
                  (std::vector<std::string>{"hide main", "create cap-nhat",
                                            "eval cap-nhat " + step_script("cai")}));
    }
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(display_version(), to_wide(kOldVersion));
    auto record = failure_record();
    EXPECT_EQ(record["phien_ban"], kNewVersion);
    EXPECT_EQ(record["loai"], "full");
    EXPECT_EQ(record["so_lan"], "1");
    // The failure line as the setup log has it, the install folder's backslashes and all.
    const std::string reason = "Nimbrel runs from " +
                               to_utf8(test::install_folder(kIdentifier).wstring()) +
                               "; close it and run the setup program again";
    EXPECT_EQ(record["ly_do"], reason);
    EXPECT_TRUE(parse_failed_update(test::read_file(data_folder() / "cap-nhat-loi.txt")))
        << "the program does not read the record as one";
    const std::string& when = record["luc"];
    ASSERT_EQ(when.size(), 20u) << when;

    // Started again within the back-off, by anyone: no window, no download, the runner starts.
    {
        const fs::path log = scratch.path() / L"second.log";
        FlowEnvironment flow(log, "/flow/{{target}}/{{arch}}");
        test::JobRun old_version(L"\"" + installed_program().wstring() + L"\"");
        EXPECT_EQ(old_version.wait_for_all(), 0u);
        auto steps = calls_of(log).steps;
        ASSERT_EQ(steps.size(), 3u) << testing::PrintToString(steps);
        EXPECT_EQ(steps[0], "broadcast may-chay-doi true");
        EXPECT_TRUE(steps[1].starts_with("runner ")) << steps[1];
        EXPECT_EQ(steps[2], "supervisor returned");
    }
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(failure_record(), record);
    // The log holds the setup program's failure and the back-off it set, in that order.
    {
        const auto lines = logged();
        const auto failed =
            std::ranges::find(lines, "setup " + kNewVersion + ": failed: " + reason);
        ASSERT_NE(failed, lines.end()) << test::read_file(diagnostic_log());
        EXPECT_TRUE(std::any_of(failed, lines.end(), [&](const std::string& line) {
            return line.starts_with("update backing off " + kNewVersion + ": " + kNewVersion +
                                    "'s setup program failed 1 time in a row, last at ");
        })) << test::read_file(diagnostic_log());
    }

    // Two hours later, and the copy closed: one start downloads once more and installs.
    std::string aged = test::read_file(data_folder() / "cap-nhat-loi.txt");
    std::chrono::sys_seconds at{};
    {
        std::istringstream in(when);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        char sep = 0;
        in >> y >> sep >> mo >> sep >> d >> sep >> h >> sep >> mi >> sep >> s;
        at = std::chrono::sys_days(std::chrono::year(y) / mo / d) + std::chrono::hours(h) +
             std::chrono::minutes(mi) + std::chrono::seconds(s);
    }
    const auto earlier = at - std::chrono::hours(2);
    const auto day = std::chrono::floor<std::chrono::days>(earlier);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(earlier - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    aged.replace(aged.find(when), when.size(), text);
    test::write_file(data_folder() / "cap-nhat-loi.txt", aged);
    ASSERT_TRUE(other.kill());
    {
        const fs::path log = scratch.path() / L"third.log";
        FlowEnvironment flow(log, "/flow/{{target}}/{{arch}}");
        test::ScopedEnvironment report_to(L"NIMBREL_PROBE_REPORT", report.wstring());
        test::JobRun old_version(L"\"" + installed_program().wstring() + L"\"");
        EXPECT_EQ(old_version.wait_for_all(), 0u);
        EXPECT_EQ(calls_of(log).steps,
                  (std::vector<std::string>{"hide main", "create cap-nhat",
                                            "eval cap-nhat " + step_script("cai")}));
    }
    EXPECT_EQ(downloads(), 2u);
    EXPECT_EQ(display_version(), to_wide(kNewVersion));
    EXPECT_TRUE(fs::exists(report)) << "the new version was not started";
    EXPECT_FALSE(fs::exists(data_folder() / "cap-nhat-loi.txt"));
}

// The runner as the supervisor starts it: the pinned node.exe beside the program (here the
// build folder, as a development build lays it out) with the reference runner. Killed outright,
// the program leaves no runner: the job object the launcher put it in is closed with it.
TEST_F(UpdateFlow, the_runner_the_supervisor_starts_is_gone_once_the_program_is_killed) {
    auto saved = write_machine_config({.nut = "nut-1", .token = "token-1", .trung_tam = ""});
    ASSERT_TRUE(saved) << saved.error();
    test::TempFolder scratch;
    const fs::path log = scratch.path() / L"calls.log";
    // A fresh Wine prefix reports Windows 7, which Node.js 22 refuses to start on otherwise.
    test::ScopedEnvironment node_check(L"NODE_SKIP_PLATFORM_CHECK", L"1");
    // Nothing is offered there: the check fails, which reads as no newer release.
    StayingProgram program(test::programs_folder() / L"update_flow_program.exe", log,
                           "/nothing/{{target}}/{{arch}}");
    ASSERT_TRUE(program.ready());

    auto calls = calls_of(log);
    ASSERT_EQ(calls.steps.size(), 3u);
    EXPECT_EQ(calls.steps[0], "broadcast may-chay-doi true");
    EXPECT_EQ(calls.steps[2], "supervisor returned");
    ASSERT_TRUE(calls.steps[1].starts_with("runner ")) << calls.steps[1];
    const auto pid = static_cast<DWORD>(std::stoul(calls.steps[1].substr(7)));
    UniqueHandle runner(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    ASSERT_TRUE(runner);
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    ASSERT_TRUE(::QueryFullProcessImageNameW(runner.get(), 0, image.data(), &size));
    image.resize(size);
    EXPECT_EQ(fs::path(image), test::programs_folder() / L"node.exe");
    ASSERT_EQ(::WaitForSingleObject(runner.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the runner ended by itself";

    // Its start is in the log, with the path it runs and never the token it was handed.
    EXPECT_TRUE(has_line(logged(), "runner started (pid " + std::to_string(pid) + "): " +
                                       to_utf8((test::programs_folder() / L"node.exe").wstring())))
        << test::read_file(diagnostic_log());
    EXPECT_EQ(test::read_file(diagnostic_log()).find("token-1"), std::string::npos);

    ASSERT_TRUE(program.kill());
    EXPECT_EQ(::WaitForSingleObject(runner.get(), test::kWaitLimitMs), WAIT_OBJECT_0)
        << "the runner outlived its program";
}

// The paths the update server was asked for, in order.
std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    for (const auto& line : lines_of(fs::path(test::to_wide(from_host("NIMBREL_TEST_REQUESTS"))))) {
        auto request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_object()) {
            paths.push_back(request.value("path", ""));
        }
    }
    return paths;
}

std::vector<std::string> downloads_of(const std::vector<std::string>& paths) {
    std::vector<std::string> downloads;
    for (const auto& path : paths) {
        if (path.ends_with(".exe")) {
            downloads.push_back(path);
        }
    }
    return downloads;
}

fs::path installed_node() {
    return test::install_folder(kIdentifier) / L"node.exe";
}

// The digest the installation's record names for its node.exe.
std::string recorded_node_digest() {
    return test::read_file(test::install_folder(kIdentifier) / L".setup" / L"node.identity")
        .substr(0, 64);
}

// Thin releases: the old version takes the thin setup program over the node.exe its setup
// program recorded; the thin setup program hashes that file before it changes anything.
TEST_F(UpdateFlow, the_thin_release_is_taken_over_the_recorded_node_and_keeps_it) {
    install_old_version();
    const std::string digest = recorded_node_digest();
    ASSERT_EQ(thin_refusal(test::install_folder(kIdentifier), digest), "");
    const auto node_before = setup_record_identity(installed_node());
    const std::string node_bytes = test::read_file(installed_node());
    test::TempFolder scratch;
    const fs::path log = scratch.path() / L"calls.log";
    const fs::path report = scratch.path() / L"new-version.json";
    FlowEnvironment flow(log, "/flow-thin/{{target}}/{{arch}}");
    test::ScopedEnvironment report_to(L"NIMBREL_PROBE_REPORT", report.wstring());
    const auto asked_before = requested_paths().size();

    test::JobRun old_version(L"\"" + installed_program().wstring() + L"\"");
    EXPECT_EQ(old_version.wait_for_all(), 0u);

    const auto paths = requested_paths();
    EXPECT_EQ(
        downloads_of({paths.begin() + static_cast<std::ptrdiff_t>(asked_before), paths.end()}),
        (std::vector<std::string>{"/thin.exe"}));
    // The same window and page calls as for the full release.
    EXPECT_EQ(calls_of(log).steps,
              (std::vector<std::string>{"hide main", "create cap-nhat",
                                        "eval cap-nhat " + step_script("cai")}));
    EXPECT_EQ(display_version(), to_wide(kNewVersion));
    ASSERT_TRUE(fs::exists(report)) << "the new version was not started";
    EXPECT_EQ(consume_just_updated_marker(kNewVersion), kNewVersion);
    // node.exe is the very file it was, and still recorded as the build.
    EXPECT_EQ(setup_record_identity(installed_node()), node_before);
    EXPECT_EQ(test::read_file(installed_node()), node_bytes);
    EXPECT_EQ(thin_refusal(test::install_folder(kIdentifier), digest), "");
    // The log says which release it took, and why.
    const auto lines = logged();
    EXPECT_TRUE(has_line(lines, "update taking the thin release of " + kNewVersion +
                                    ": the installed Node.js build is the one it needs (sha256 " +
                                    digest + ")"))
        << test::read_file(diagnostic_log());
    EXPECT_TRUE(has_line(lines, "update handing over to the thin setup program of " + kNewVersion))
        << test::read_file(diagnostic_log());
}

TEST_F(UpdateFlow, an_edited_node_makes_the_thin_setup_program_refuse_and_the_full_release_follow) {
    install_old_version();
    const std::string digest = recorded_node_digest();
    const std::string node_bytes = test::read_file(installed_node());
    // One byte changed in place, the last-write time put back: the record still matches, so
    // the old version takes the thin release.
    {
        UniqueHandle file(::CreateFileW(installed_node().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        FILETIME created{}, accessed{}, written{};
        ASSERT_TRUE(::GetFileTime(file.get(), &created, &accessed, &written));
        ASSERT_NE(::SetFilePointer(file.get(), 64, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        char byte = 0;
        DWORD moved = 0;
        ASSERT_TRUE(::ReadFile(file.get(), &byte, 1, &moved, nullptr) && moved == 1);
        byte = static_cast<char>(byte ^ 0x01);
        ASSERT_NE(::SetFilePointer(file.get(), 64, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        ASSERT_TRUE(::WriteFile(file.get(), &byte, 1, &moved, nullptr) && moved == 1);
        ASSERT_TRUE(::SetFileTime(file.get(), &created, &accessed, &written));
    }
    ASSERT_EQ(thin_refusal(test::install_folder(kIdentifier), digest), "");
    test::TempFolder scratch;
    const fs::path log = scratch.path() / L"calls.log";
    const fs::path report = scratch.path() / L"new-version.json";
    FlowEnvironment flow(log, "/flow-thin/{{target}}/{{arch}}");
    test::ScopedEnvironment report_to(L"NIMBREL_PROBE_REPORT", report.wstring());
    const auto asked_before = requested_paths().size();

    // The thin setup program refuses after the old version ended, and starts it again (/R);
    // that start finds no record of the build and takes the full release.
    test::JobRun old_version(L"\"" + installed_program().wstring() + L"\"");
    EXPECT_EQ(old_version.wait_for_all(), 0u);

    const auto paths = requested_paths();
    EXPECT_EQ(
        downloads_of({paths.begin() + static_cast<std::ptrdiff_t>(asked_before), paths.end()}),
        (std::vector<std::string>{"/thin.exe", "/release.exe"}));
    const std::vector<std::string> one_update = {"hide main", "create cap-nhat",
                                                 "eval cap-nhat " + step_script("cai")};
    auto twice = one_update;
    twice.insert(twice.end(), one_update.begin(), one_update.end());
    EXPECT_EQ(calls_of(log).steps, twice);
    const std::string setup_log = test::utf16_file_text(test::setup_log(kIdentifier));
    const auto refused = setup_log.find(kNewVersion +
                                        " failed: this thin setup program needs the "
                                        "installed Node.js build sha256 " +
                                        digest);
    EXPECT_NE(refused, std::string::npos) << setup_log;
    EXPECT_NE(setup_log.find("nothing was installed", refused), std::string::npos) << setup_log;
    EXPECT_NE(setup_log.find(kNewVersion + " installed Nimbrel " + kNewVersion, refused),
              std::string::npos)
        << setup_log;
    EXPECT_EQ(display_version(), to_wide(kNewVersion));
    ASSERT_TRUE(fs::exists(report)) << "the new version was not started";
    // The full release brought the build again, and recorded it.
    EXPECT_EQ(test::read_file(installed_node()), node_bytes);
    EXPECT_EQ(thin_refusal(test::install_folder(kIdentifier), digest), "");
    // The log tells it: the thin setup program's refusal, then the start it made taking the
    // full release for that reason.
    const auto lines = logged();
    for (const std::string& line :
         {"update taking the thin release of " + kNewVersion,
          "setup " + kNewVersion +
              ": failed: this thin setup program needs the installed "
              "Node.js build sha256 " +
              digest,
          "update taking the full release of " + kNewVersion +
              ", not the thin one: its thin setup program failed after taking over",
          "update handing over to the setup program of " + kNewVersion}) {
        EXPECT_TRUE(has_line(lines, line)) << line << "\n" << test::read_file(diagnostic_log());
    }
}

// A client that reads the manifest by the standard rules alone finds the full release in the
// very entry that offers the thin one: the one the first test of this file installs.
TEST_F(UpdateFlow, a_reader_of_the_standard_manifest_rules_gets_the_full_release) {
    UpdateSettings settings{
        .endpoints = {from_host("NIMBREL_TEST_ORIGIN") + "/flow-thin/{{target}}/{{arch}}"},
        .pubkey = from_host("NIMBREL_TEST_PUBKEY"),
        .install_mode = config::InstallMode::Quiet,
        .installer_kind = "nsis",
        .current_version = *parse_version(kOldVersion),
        .ca_file = fs::path(to_wide(from_host("NIMBREL_TEST_CA_FILE"))),
    };
    for (auto reading : {ThinOffers::Ignored, ThinOffers::Read}) {
        auto release = check_release(settings, std::chrono::seconds(30), Log(), reading);
        ASSERT_TRUE(release && *release) << (release ? "no newer release" : release.error());
        EXPECT_TRUE((*release)->url.ends_with("/release.exe")) << (*release)->url;
        EXPECT_EQ((*release)->thin.has_value(), reading == ThinOffers::Read);
    }
}

} // namespace
} // namespace nimbrel
