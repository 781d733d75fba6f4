#include "base/config.h"
#include "platform/child_process.h"
#include "platform/data_folder.h"
#include "platform/log_file.h"
#include "runner/cau_hinh.h"
#include "runner/launcher.h"
#include "runner/launcher_detail.h"
#include "runner/launcher_test_support.h"
#include "support/scratch_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace nimbrel;
using namespace nimbrel::test;

namespace {

// A std::string, so that the case tables can use it directly as an expected url.
const std::string kServiceOrigin{config::kServiceOrigin};

// Builds a scratch install tree, with bin for the executables and res for the script, and gives
// the app its resource folder. Node is not put there: a test chooses the probe, a real Node.js or
// something broken.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin());
        fs::create_directories(script().parent_path());
        app.set_resource_dir(m_user.root() / "res");
    }
    // Stopping comes first, so a child still listed afterwards is one the slot had lost track of.
    // A zombie counts as well, since /proc lists it until it is reaped.
    void TearDown() override {
        stop_runner(app);
        EXPECT_EQ(app.runner_pid(), std::nullopt);
        for (auto [pid, state] : child_processes()) {
            ADD_FAILURE() << "child process " << pid << " (" << state << ") was left behind";
        }
    }

    fs::path bin() const { return m_user.root() / "bin"; }
    fs::path node() const { return bin() / "node"; }
    fs::path script() const { return m_user.root() / "res/may-chay/src/index.js"; }

    // create_symlink throws when the name is taken, so a test that needs the link again has to
    // remove the old one first.
    void use_probe() const { fs::create_symlink(LAUNCHER_PROBE, node()); }
    // The script tells the probe what to do: "stay", or "exit <status>".
    void probe_script(const std::string& order) const { write_file(script(), order); }
    // Call this before the start whose report is wanted. mkfifo fails on an existing name, so
    // tests that loop remove the FIFO between rounds.
    void expect_record() const {
        ASSERT_EQ(::mkfifo((script().string() + ".record").c_str(), 0600), 0);
    }
    // Blocks until the probe has written its report and closed the FIFO. When the time limit
    // passes, it records a failure and returns an empty object.
    nlohmann::json record() const {
        auto text = read_fifo(script().string() + ".record");
        EXPECT_TRUE(text) << "the runner did not report within the time limit";
        return text ? nlohmann::json::parse(*text) : nlohmann::json::object();
    }

    // The nimbrel file is never created: the path matters for its folder, where node is looked
    // for. The path is captured by value, so the lookup does not depend on the fixture.
    ExecutableLookup executable() const {
        return [exe = bin() / "nimbrel"]() -> std::expected<fs::path, std::string> { return exe; };
    }
    std::expected<void, std::string> start(const CauHinh& cau_hinh) {
        return start_runner_with(app, cau_hinh, executable());
    }

    // Counts the whole broadcast list and checks each entry on the way, so a broadcast with
    // another name or payload fails the test instead of being passed over.
    size_t may_chay_doi_count() {
        size_t n = 0;
        for (const auto& [event, payload] : app.broadcasts()) {
            EXPECT_EQ(event, "may-chay-doi");
            EXPECT_EQ(payload, "true");
            ++n;
        }
        return n;
    }

    TestApp app;

private:
    ScratchUser m_user; // HOME, XDG folders and session bus of its own
};

// Every value of one variable in a recorded environment.
std::vector<std::string> values_of(const nlohmann::json& record, const std::string& name) {
    // All matches are collected, not just the first: an inherited entry left beside the new one
    // gives two values and fails a comparison with a one-element list.
    std::vector<std::string> values;
    for (const auto& entry : record["env"]) {
        auto text = entry.get<std::string>();
        // The "=" belongs to the prefix, so a longer variable name with the same beginning does
        // not match. For "ZR_TOKEN=tok=2" the value starts at index 9 and keeps its own "=".
        if (text.starts_with(name + "=")) {
            values.push_back(text.substr(name.size() + 1));
        }
    }
    return values;
}

} // namespace

// The default is chosen by the input being empty, not by the result: "" gives the service origin,
// while "/" and "////" are stripped down to "". Spaces are kept, and a space after the last slash
// protects that slash.
TEST(RunnerCentralUrl, drops_every_trailing_slash_and_defaults_to_the_service_origin) {
    struct Case {
        std::string trung_tam;
        std::string url;
    } cases[] = {
        {"https://tt.example", "https://tt.example"},
        {"https://tt.example/", "https://tt.example"},
        {"https://tt.example/api///", "https://tt.example/api"},
        {"", kServiceOrigin},
        {"/", ""},
        {"////", ""},
        {"https://tt.example/ ", "https://tt.example/ "},
        {" ", " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runner_central_url(c.trung_tam), c.url) << c.trung_tam;
    }
    // The default is expected unchanged in the table above, so the origin itself must already meet
    // the rule of having no trailing slash.
    EXPECT_FALSE(kServiceOrigin.ends_with('/'));
}

TEST_F(Launcher, runner_gets_the_five_variables_replacing_inherited_ones) {
    use_probe();
    probe_script("stay");
    ::setenv("ZR_TOKEN", "inherited-token", 1);
    ::setenv("ZR_THEO_CHA", "0", 1);
    struct Case {
        CauHinh cau_hinh;
        std::string url;
    } cases[] = {
        {{"nut-1", "tok-1", "https://tt.example//"}, "https://tt.example"},
        {{" nut 2 ", "tok=2", ""}, kServiceOrigin},
        {{"n\xE1\xBB\x91t", "t", "///"}, ""},
    };
    // The values reach the runner as they are, with spaces, "=" and UTF-8 intact; the address
    // alone is changed, by losing its trailing slashes.
    for (const auto& c : cases) {
        expect_record();
        ASSERT_TRUE(start(c.cau_hinh));
        auto r = record();
        EXPECT_EQ(values_of(r, "ZR_TRUNG_TAM_URL"), std::vector<std::string>{c.url});
        EXPECT_EQ(values_of(r, "ZR_NUT"), std::vector<std::string>{c.cau_hinh.nut});
        EXPECT_EQ(values_of(r, "ZR_TOKEN"), std::vector<std::string>{c.cau_hinh.token});
        EXPECT_EQ(values_of(r, "ZR_HOME"), std::vector<std::string>{data_folder().string()});
        EXPECT_EQ(values_of(r, "ZR_THEO_CHA"), std::vector<std::string>{"1"});
        // Without this stop the next round would start nothing, because a start leaves an occupied
        // slot as it is.
        stop_runner(app);
        fs::remove(script().string() + ".record");
    }
    ::unsetenv("ZR_TOKEN");
    ::unsetenv("ZR_THEO_CHA");
    // Three starts and three stops give three broadcasts, so a stop sends none.
    EXPECT_EQ(may_chay_doi_count(), std::size(cases));
}

TEST_F(Launcher, runner_gets_node_one_argument_our_environment_and_folder_and_nothing_else) {
    use_probe();
    probe_script("stay");
    expect_record();
    ::setenv("NIMBREL_TEST_CANARY", "inherited", 1);
    // A descriptor opened without close-on-exec, as a library might leave one.
    int leaked = ::open("/dev/zero", O_RDONLY);
    // A number below 3 would be a standard stream, which the runner may have, and the check for
    // leaked descriptors would prove nothing.
    ASSERT_GE(leaked, 3);
    ASSERT_TRUE(start({"nut", "token", ""}));
    auto r = record();
    ::close(leaked);
    ::unsetenv("NIMBREL_TEST_CANARY");

    // The first argument is the path of the link in bin, not the program it points to.
    EXPECT_EQ(r["argv"], (nlohmann::json{node().string(), script().string()}));
    EXPECT_EQ(values_of(r, "NIMBREL_TEST_CANARY"), std::vector<std::string>{"inherited"});
    EXPECT_EQ(r["cwd"], fs::current_path().string());
    EXPECT_EQ(r["fds"]["1"], "/dev/null");
    EXPECT_EQ(r["fds"]["2"], "/dev/null");
    for (const auto& [fd, target] : r["fds"].items()) {
        EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2") << "inherited " << fd << " -> " << target;
    }
    // Standard input is passed on unchanged, so the expected target is whatever this process has.
    // readlink adds no terminator, hence the zeroed buffer and the explicit length. If descriptor
    // 0 is closed here, readlink fails and the runner must have none either.
    char stdin_target[4096] = {};
    ssize_t n = ::readlink("/proc/self/fd/0", stdin_target, sizeof stdin_target - 1);
    if (n > 0) {
        EXPECT_EQ(r["fds"]["0"], std::string(stdin_target, static_cast<size_t>(n)));
    } else {
        EXPECT_FALSE(r["fds"].contains("0"));
    }
    EXPECT_EQ(r["pid"], *app.runner_pid());
    EXPECT_EQ(may_chay_doi_count(), 1U);
}

TEST_F(Launcher, start_reports_each_failure_with_its_text_and_leaves_the_slot_empty) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        ExecutableLookup executable;
        std::string error; // "" for success without a start
        bool prefix = false;
    };
    auto exe = executable();
    std::string missing_node = "thieu Node dong kem (" + node().string() + ")";
    Case cases[] = {
        {"empty token, nothing else looked at", [] {},
         [] {
             ADD_FAILURE();
             return fs::path();
         },
         ""},
        {"executable unknown", [this] { use_probe(); },
         []() -> std::expected<fs::path, std::string> {
             return std::unexpected(std::string("No such file or directory (os error 2)"));
         },
         "No such file or directory (os error 2)"},
        {"executable without a folder", [this] { use_probe(); },
         []() -> std::expected<fs::path, std::string> { return fs::path("nimbrel"); },
         "khong xac dinh duoc thu muc app"},
        {"node missing", [] {}, exe, missing_node},
        // A link is an entry of its own, dangling or not: the start then fails.
        {"node a dangling link", [this] { fs::create_symlink(bin() / "gone", node()); }, exe,
         "khong bat duoc may chay: No such file or directory (os error 2)"},
        {"node not executable",
         [this] {
             write_file(node(), "#!/bin/sh\n");
             fs::permissions(node(), fs::perms::owner_read | fs::perms::owner_write);
         },
         exe, "khong bat duoc may chay: Permission denied (os error 13)"},
        {"node a folder", [this] { fs::create_directory(node()); }, exe,
         "khong bat duoc may chay: Permission denied (os error 13)"},
        {"node a script without its interpreter",
         [this] {
             write_file(node(), "#!/nonexistent/interpreter\n");
             fs::permissions(node(), fs::perms::owner_all);
         },
         exe, "khong bat duoc may chay: No such file or directory (os error 2)"},
        {"resource folder unknown",
         [this] {
             use_probe();
             app.set_resource_dir(std::unexpected(std::string("no resource folder")));
         },
         exe, "no resource folder"},
    };
    // Each outcome is the last line of the log, the failure's own text in it.
    ScratchDir logs;
    const fs::path log = logs / "nimbrel.log";
    app.set_log(Log(log_file(log)));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(node(), ignored);
        app.set_resource_dir(fs::path(script()).parent_path().parent_path().parent_path());
        c.arrange();
        CauHinh cau_hinh{"nut", c.error.empty() ? "" : "token", ""};
        auto result = start_runner_with(app, cau_hinh, c.executable);
        if (c.error.empty()) {
            EXPECT_TRUE(result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
        const std::string logged = read_file(log);
        EXPECT_TRUE(logged.ends_with(c.error.empty() ? " runner not started: no token is saved\n"
                                                     : " runner start failed: " + c.error + "\n"))
            << logged;
        EXPECT_EQ(app.runner_pid(), std::nullopt);
        EXPECT_FALSE(runner_alive(app));
        EXPECT_TRUE(child_processes().empty());
    }
    EXPECT_EQ(may_chay_doi_count(), 0U);
}

// The script file is not written, so a real Node.js launches properly and then exits by itself.
// The start therefore succeeds: it answers for the launch, not for what the program does later.
TEST_F(Launcher, missing_script_starts_a_runner_that_ends_at_once_and_stays_in_the_slot) {
    if (std::string(NIMBREL_NODE).empty()) {
        GTEST_SKIP() << "no Node.js on this machine";
    }
    fs::create_symlink(NIMBREL_NODE, node());
    ASSERT_TRUE(start({"nut", "token", ""}));
    EXPECT_EQ(may_chay_doi_count(), 1U);
    auto pid = app.runner_pid();
    ASSERT_TRUE(pid);
    ASSERT_TRUE(wait_until_ended(*pid));
    EXPECT_FALSE(runner_alive(app));
    // Liveness never reaps: the ended runner waits in the slot for the stop operation.
    EXPECT_EQ(process_state(*pid), 'Z');
    EXPECT_EQ(app.runner_pid(), pid);
    // An ended runner in the slot is not replaced by a start.
    ASSERT_TRUE(start({"nut", "token", ""}));
    EXPECT_EQ(app.runner_pid(), pid);
    EXPECT_EQ(may_chay_doi_count(), 1U);
    stop_runner(app);
    // No entry in /proc, rather than state Z, shows that the stop reaped the ended runner.
    EXPECT_EQ(process_state(*pid), std::nullopt);
}

TEST_F(Launcher, liveness_follows_the_runner_until_it_ends_by_itself) {
    use_probe();
    EXPECT_FALSE(runner_alive(app)); // nothing started yet
    probe_script("exit 3");
    expect_record();
    ASSERT_TRUE(start({"nut", "token", ""}));
    auto pid = *app.runner_pid();
    // The probe reports before it reads its order: it is running now.
    record();
    ASSERT_TRUE(wait_until_ended(pid));
    EXPECT_FALSE(runner_alive(app));
    // The second question must get the same answer, so the first must not have used up the exit
    // status or emptied the slot.
    EXPECT_FALSE(runner_alive(app));
    EXPECT_EQ(app.runner_pid(), pid);
    stop_runner(app);
    EXPECT_EQ(app.runner_pid(), std::nullopt);
    EXPECT_EQ(process_state(pid), std::nullopt);
}

TEST_F(Launcher, liveness_is_true_while_the_runner_runs_and_stop_ends_it) {
    use_probe();
    probe_script("stay");
    ASSERT_TRUE(start({"nut", "token", ""}));
    auto pid = *app.runner_pid();
    EXPECT_TRUE(runner_alive(app));
    EXPECT_TRUE(runner_alive(app));
    stop_runner(app);
    EXPECT_EQ(process_state(pid), std::nullopt);
    EXPECT_FALSE(runner_alive(app));
}

TEST_F(Launcher, stop_on_an_empty_slot_does_nothing) {
    stop_runner(app);
    stop_runner(app);
    EXPECT_EQ(app.runner_pid(), std::nullopt);
    EXPECT_TRUE(app.broadcasts().empty());
}

// The exit stop is lasting, unlike stop_runner: a later start returns success but launches
// nothing, so the broadcast count stays at the one from the first start.
TEST_F(Launcher, start_after_the_exit_stop_starts_nothing) {
    use_probe();
    probe_script("stay");
    ASSERT_TRUE(start({"nut", "token", ""}));
    auto pid = *app.runner_pid();
    stop_runner_for_exit(app);
    EXPECT_EQ(process_state(pid), std::nullopt);
    EXPECT_TRUE(start({"nut", "token", ""}));
    EXPECT_EQ(app.runner_pid(), std::nullopt);
    EXPECT_EQ(may_chay_doi_count(), 1U);
}

TEST_F(Launcher, runner_started_from_a_thread_that_ended_keeps_running) {
    use_probe();
    probe_script("stay");
    expect_record();
    // The join makes sure the starting thread has ended before the report is read. The ASSERT
    // inside returns from the lambda alone, and the test goes on.
    std::thread([&] { ASSERT_TRUE(start({"nut", "token", ""})); }).join();
    // The probe waits for this read before it goes on: a runner tied to the starting thread
    // would be killed before it could report.
    record();
    EXPECT_TRUE(runner_alive(app));
}

TEST_F(Launcher, start_right_after_stop_gives_the_new_settings_to_a_new_process) {
    use_probe();
    probe_script("stay");
    expect_record();
    ScratchDir logs;
    const fs::path log = logs / "nimbrel.log";
    app.set_log(Log(log_file(log)));
    ASSERT_TRUE(start({"nut", "old-token", ""}));
    auto old_pid = record()["pid"].get<int>();
    stop_runner(app);
    EXPECT_EQ(process_state(old_pid), std::nullopt);
    ASSERT_TRUE(start({"nut", "new-token", ""}));
    auto r = record();
    EXPECT_NE(r["pid"].get<int>(), old_pid);
    EXPECT_EQ(values_of(r, "ZR_TOKEN"), std::vector<std::string>{"new-token"});
    stop_runner_for_exit(app);
    // Each start and stop in the log, by the runner's pid; neither token in it.
    std::vector<std::string> said;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        said.push_back(line.substr(25, line.find(')') + 1 - 25));
    }
    const auto old_id = std::to_string(old_pid);
    const auto new_id = std::to_string(r["pid"].get<int>());
    EXPECT_EQ(said, (std::vector<std::string>{"runner started (pid " + old_id + ")",
                                              "runner stopped (pid " + old_id + ")",
                                              "runner started (pid " + new_id + ")",
                                              "runner stopped (pid " + new_id + ")"}));
    EXPECT_TRUE(read_file(log).ends_with(" as the program ends\n"));
    EXPECT_EQ(read_file(log).find("old-token"), std::string::npos);
    EXPECT_EQ(read_file(log).find("new-token"), std::string::npos);
}

// The decision to stop rests on the file before the save: its token must not be empty, and the
// token or nut must differ from the new one. The start that follows changes nothing when the slot
// is still occupied.
TEST_F(Launcher, save_stops_and_starts_the_runner_only_when_the_saved_token_or_nut_changes) {
    use_probe();
    probe_script("stay");
    enum class Slot { Empty, Running, Ended };
    // Same means the pid is unchanged and nothing was broadcast. New means another pid, one more
    // broadcast and a report with the saved values.
    enum class After { Empty, Same, New };
    struct Case {
        const char* name;
        std::optional<CauHinh> saved; // the file before the save
        Slot slot;
        // This may differ from the saved file. One case runs "other" while the saved token is
        // empty, and that runner has to survive a save of "n2" and "t2".
        CauHinh runner_started_with; // when the slot holds a runner
        CauHinh saving;
        After after;
        bool write_fails = false;
    } cases[] = {
        {"first save starts the runner", std::nullopt, Slot::Empty, {}, {"n", "t", ""}, After::New},
        {"a new trung_tam alone leaves the runner running",
         CauHinh{"n", "t", "https://a"},
         Slot::Running,
         {"n", "t", "https://a"},
         {"n", "t", "https://b"},
         After::Same},
        {"a changed token restarts it",
         CauHinh{"n", "t", ""},
         Slot::Running,
         {"n", "t", ""},
         {"n", "t2", ""},
         After::New},
        {"a changed nut restarts it",
         CauHinh{"n", "t", ""},
         Slot::Running,
         {"n", "t", ""},
         {"n2", "t", ""},
         After::New},
        {"an empty token stops it and starts nothing",
         CauHinh{"n", "t", ""},
         Slot::Running,
         {"n", "t", ""},
         {"n", "", ""},
         After::Empty},
        {"an ended runner with unchanged values stays in the slot",
         CauHinh{"n", "t", ""},
         Slot::Ended,
         {"n", "t", ""},
         {"n", "t", "https://c"},
         After::Same},
        {"nothing is stopped while the saved token is empty",
         CauHinh{"n", "", ""},
         Slot::Running,
         {"other", "other", ""},
         {"n2", "t2", ""},
         After::Same},
        {"a failed write leaves the runner stopped",
         CauHinh{"n", "t", ""},
         Slot::Running,
         {"n", "t", ""},
         {"n", "t2", ""},
         After::Empty,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with an empty slot and no configuration file, whatever the case before
        // it left.
        stop_runner(app);
        std::error_code ignored;
        fs::remove(data_folder() / "cau-hinh.json", ignored);
        if (c.saved) {
            ASSERT_TRUE(write_machine_config(*c.saved));
        }
        std::optional<int> before;
        if (c.slot != Slot::Empty) {
            ASSERT_TRUE(start(c.runner_started_with));
            before = app.runner_pid();
            if (c.slot == Slot::Ended) {
                ::kill(*before, SIGKILL);
                // The killed runner is left unreaped, so the slot still holds its pid when the
                // save begins.
                ASSERT_TRUE(wait_until_ended(*before));
            }
        }
        // The broadcast list grows over all cases and includes the start just made, so the checks
        // below compare with this count and not with zero.
        auto broadcasts_before = app.broadcasts().size();
        // The other outcomes read no report and remove no FIFO, so one made for them would make
        // mkfifo fail in a later round.
        if (c.after == After::New) {
            expect_record();
        }

        rlimit old_limit{};
        if (c.write_fails) {
            // Writes fail with EFBIG for root as well; the signal it raises is ignored.
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &old_limit);
            // Lowering the soft limit alone lets it be raised again afterwards without privileges.
            // At 0, a write that would make a file longer fails.
            rlimit none = old_limit;
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &none);
        }
        auto result = save_machine_config_with(app, c.saving, executable());
        if (c.write_fails) {
            ::setrlimit(RLIMIT_FSIZE, &old_limit);
            ::signal(SIGXFSZ, SIG_DFL);
            ASSERT_FALSE(result);
            EXPECT_FALSE(result.error().empty());
            // The failed save must leave the old file whole, still with token "t", although the
            // runner was already stopped.
            EXPECT_EQ(load_machine_config(), *c.saved);
        } else {
            EXPECT_TRUE(result) << result.error();
            EXPECT_EQ(load_machine_config(), c.saving);
        }

        auto now = app.runner_pid();
        switch (c.after) {
        case After::Empty:
            EXPECT_EQ(now, std::nullopt);
            break;
        case After::Same:
            EXPECT_EQ(now, before);
            EXPECT_EQ(app.broadcasts().size(), broadcasts_before);
            if (c.slot == Slot::Running) {
                EXPECT_TRUE(runner_alive(app));
            }
            break;
        case After::New: {
            ASSERT_TRUE(now);
            // For the first save there is no earlier pid, and a pid compared with nullopt counts
            // as different.
            EXPECT_NE(now, before);
            auto r = record();
            EXPECT_EQ(values_of(r, "ZR_NUT"), std::vector<std::string>{c.saving.nut});
            EXPECT_EQ(values_of(r, "ZR_TOKEN"), std::vector<std::string>{c.saving.token});
            EXPECT_EQ(app.broadcasts().size(), broadcasts_before + 1);
            fs::remove(script().string() + ".record");
            break;
        }
        }
        // The old runner must be gone from /proc altogether; a zombie would still have a state
        // letter.
        if (before && now != before) {
            EXPECT_EQ(process_state(*before), std::nullopt) << "the old runner was not ended";
        }
    }
}

TEST_F(Launcher, reference_runner_notes_its_start_in_zr_home_without_the_token) {
    if (std::string(NIMBREL_NODE).empty()) {
        GTEST_SKIP() << "no Node.js on this machine";
    }
    fs::create_symlink(NIMBREL_NODE, node());
    // With the source folder as the resource folder, may-chay/src/index.js is the real script
    // instead of the scratch one.
    app.set_resource_dir(fs::path(NIMBREL_SOURCE_DIR));
    auto log = data_folder() / "may-chay.log";
    ASSERT_TRUE(start({"nut-7", "secret-token", "https://tt.example/"}));
    // Waits for a log that is not empty, since the runner writes it some time after the start has
    // returned.
    ASSERT_TRUE(wait_for_file(log));
    const std::string text = read_file(log);
    EXPECT_NE(text.find("bat dau pid=" + std::to_string(*app.runner_pid())), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(nut="nut-7")"), std::string::npos) << text;
    // The address was given with a trailing slash, so this also shows that the stripped form is
    // what the runner received.
    EXPECT_NE(text.find(R"(trung_tam="https://tt.example")"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    EXPECT_TRUE(runner_alive(app));
}

TEST(ReferenceRunner, ends_once_its_parent_is_gone_only_when_told_to_follow_it) {
    if (std::string(NIMBREL_NODE).empty()) {
        GTEST_SKIP() << "no Node.js on this machine";
    }
    ScratchDir home;
    // Orphans come to this process, so they can be watched and reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Carries the two runner pids back from the forked parent, which will have exited by the time
    // they are used.
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The runners' parent: starts both, waits until each has noted its start (it knows
        // its parent by then), reports their pids, and is gone.
        int started[2] = {-1, -1};
        // Runner 0 is told to follow its parent and runner 1 is not. Each has its own home folder,
        // so each log proves one start.
        for (int i = 0; i < 2; ++i) {
            auto runner_home = home.path() / std::to_string(i);
            auto child = launch_child(LaunchOptions{
                .program = NIMBREL_NODE,
                .args = {std::string(NIMBREL_SOURCE_DIR) + "/may-chay/src/index.js"},
                .extra_env = {{"ZR_HOME", runner_home.string()},
                              {"ZR_THEO_CHA", i == 0 ? "1" : "0"}},
            });
            // A failed launch, or a log that does not appear in time, leaves -1 in place, which
            // the checks on the pids catch below.
            if (child && wait_for_file(runner_home / "may-chay.log")) {
                started[i] = child->pid();
            }
        }
        (void)!::write(pids[1], started, sizeof started);
        ::_exit(0);
    }
    ::close(pids[1]);
    int started[2] = {-1, -1};
    // This process has closed its own write end, so if the forked parent dies without reporting,
    // the read returns 0 instead of blocking.
    ASSERT_EQ(::read(pids[0], started, sizeof started), static_cast<ssize_t>(sizeof started));
    ::close(pids[0]);
    // Once this returns the parent is certainly gone, and both runners have become children of
    // this process.
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    ASSERT_GT(started[0], 0);
    ASSERT_GT(started[1], 0);

    ASSERT_TRUE(wait_until_ended(started[0]));
    int status = -1;
    // wait_until_ended does not reap, so the status is still there to collect. Exit code 0 shows
    // that the runner ended by itself and was not killed by a signal.
    ASSERT_EQ(::waitpid(started[0], &status, 0), started[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The one not told to follow its parent has seen the same parent go and is still there.
    auto state = process_state(started[1]);
    EXPECT_TRUE(state && *state != 'Z') << (state ? *state : '-');
    ::kill(started[1], SIGKILL);
    // Nothing else would end this runner, so the test kills and reaps it.
    ASSERT_EQ(::waitpid(started[1], nullptr, 0), started[1]);
}

// With 0, 1 and 2 closed, descriptors opened during the start can receive these very numbers,
// because the lowest free one is taken. The runner must still get the null device on 1 and 2.
TEST_F(Launcher, runner_output_goes_to_the_null_device_when_the_program_has_no_standard_streams) {
    use_probe();
    probe_script("stay");
    expect_record();
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) {
        // The copies get numbers from 10 up, which leaves 0 to 2 free, and close-on-exec keeps
        // them out of the runner.
        saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ::close(fd);
    }
    auto started = start({"nut", "token", ""});
    // The streams are put back before the first assertion, so that a failure message can be
    // printed.
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    ASSERT_TRUE(started) << started.error();
    auto r = record();
    // Comparing the whole object also shows that descriptor 0 stays closed and that none of the
    // saved copies got through.
    EXPECT_EQ(r["fds"], (nlohmann::json{{"1", "/dev/null"}, {"2", "/dev/null"}}));
}

// The exec error has to come back from the child even when the descriptors used for that may be
// numbered 0 to 2.
TEST_F(Launcher, a_failed_start_is_reported_even_when_the_program_has_no_standard_streams) {
    write_file(node(), "not a program");
    // Without an execute bit the exec is refused, for root as well.
    fs::permissions(node(), fs::perms::owner_read);
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) {
        saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ::close(fd);
    }
    auto started = start({"nut", "token", ""});
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "khong bat duoc may chay: Permission denied (os error 13)");
    EXPECT_EQ(app.runner_pid(), std::nullopt);
}

// The nut alone is 200 * 1024 = 204800 bytes, and "ZR_NUT=" adds 7 more, well over the limit of
// 131072. The exec then fails with error 7, which must be reported like other launch errors, with
// the slot left empty.
TEST_F(Launcher, a_setting_too_long_for_the_environment_is_a_start_error) {
    use_probe();
    probe_script("stay");
    // Linux takes at most 128 KiB per environment entry.
    auto started = start({std::string(200 * 1024, 'n'), "token", ""});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "khong bat duoc may chay: Argument list too long (os error 7)");
    EXPECT_EQ(app.runner_pid(), std::nullopt);
    EXPECT_EQ(may_chay_doi_count(), 0U);
}
