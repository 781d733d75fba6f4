/*
 * Drives run_supervisor against a local HTTPS server and checks what it does to the application,
 * and in which order. Each test queues update answers under a path of its own, takes options that
 * shorten the waits and replace the install and the runner start with recorded calls, then reads
 * those calls back. A run begins with the startup step, which either installs and restarts or lets
 * the runner start; a set number of periodic checks follows, and these only announce. Answers are
 * handed out in order, so the first one belongs to the startup step.
 */
#include "main/supervisor.h"
#include "platform/log_file.h"
#include "update/support/https_fixture.h"
#include "update/support/minisign_tool.h"
#include "update/support/recording_app.h"

#include <ctime>
#include <gtest/gtest.h>

using namespace nimbrel::test;
using namespace std::chrono_literals;
using nimbrel::run_supervisor;
using nimbrel::SupervisorOptions;
using nlohmann::json;

namespace {

class Supervisor : public HttpsFixture {
protected:
    // Must equal what the template in options_for expands to: for the name "loop" that is
    // /loop/update/linux/x86_64/ followed by kVersion. Answers queued under another path would not
    // be found by the check.
    std::string update_path(const std::string& name) const {
        return "/" + name + "/update/linux/x86_64/" + std::string(nimbrel::config::kVersion);
    }

    // The body is JSON text carried as a string inside the answer, hence the dump(). {{SELF}}
    // becomes the server's own address, as the expected log lines show. The default signature is
    // for tests in which nothing gets downloaded.
    static json release(const std::string& version, const std::string& signature = "c2ln") {
        return {{"body", json({{"version", version},
                               {"url", "{{SELF}}/dl/" + version},
                               {"signature", signature}})
                             .dump()}};
    }

    // `checks` counts the periodic checks alone. The startup step asks on top of them, so 5 checks
    // use up six answers in the first test. The options refer to `app`, which must outlive the
    // run.
    SupervisorOptions options_for(const std::string& name, RecordingApp& app, int checks) {
        SupervisorOptions o;
        o.update.settings =
            settings_for("/" + name + "/update/{{target}}/{{arch}}/{{current_version}}",
                         std::string(nimbrel::config::kVersion));
        o.update.settings.pubkey = key.pubkey;
        o.update.before_install = 1ms;
        o.update.after_success = 1ms;
        o.update.failure_shown = 1ms;
        o.update.install = [&app](auto, auto, const auto&,
                                  const auto&) -> std::expected<void, std::string> {
            app.record("install");
            return {};
        };
        o.period = 1ms;
        o.check_limit = 5s;
        // The cast holds only because every test here passes a RecordingApp to run_supervisor.
        o.start_runner = [](nimbrel::App& a) {
            static_cast<RecordingApp&>(a).record("start runner");
        };
        o.max_checks = checks;
        return o;
    }

    ScratchDir data;
    // Reads data's path, so `data` has to stay declared above it. The failed-release test relies
    // on this folder being the configuration home.
    ScopedEnv config_env{"XDG_CONFIG_HOME", data.path().string()};
    MinisignKey key = make_minisign_key(dir.path(), "release");
};

// The copy is made while the lock is still held, so the caller can compare it freely.
std::string announced(RecordingApp& app) {
    std::lock_guard lock(app.shared_state().announced_lock);
    return app.shared_state().announced;
}

} // namespace

TEST_F(Supervisor, starts_the_runner_then_announces_each_newer_release_found) {
    serve({
        // The startup step's check, then one answer per periodic check.
        {update_path("loop"), json::array({{{"status", 204}},
                                           release("2.0.0"),
                                           release("2.0.0"),
                                           {{"status", 500}},
                                           release("v3.0.0"),
                                           {{"status", 204}}})},
    });
    RecordingApp app;
    const auto log = dir / "nimbrel.log";
    app.set_log(nimbrel::Log(nimbrel::log_file(log)));
    run_supervisor(app, options_for("loop", app, 5));
    // A release found twice is announced twice, and the "v" of "v3.0.0" is dropped from the
    // announced version though not from its download address.
    EXPECT_EQ(app.calls(),
              (std::vector<std::string>{"start runner", R"(broadcast cap-nhat-san "2.0.0")",
                                        R"(broadcast cap-nhat-san "2.0.0")",
                                        R"(broadcast cap-nhat-san "3.0.0")"}));
    EXPECT_EQ(announced(app), "3.0.0"); // a later check without a release leaves it
    // Each periodic check says its outcome in the log, and each announcement.
    std::vector<std::string> said;
    const std::string text = read_file(log);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        // Drops the first 25 characters, the part of a log line before its message: a line from 0
        // to 60 leaves 35 characters. Each line must be at least that long.
        said.push_back(text.substr(start + 25, end - start - 25));
    }
    const std::string loop = server->url(update_path("loop"));
    const std::string announce = " (cap-nhat-san): installed at the next start";
    // The first line comes from the startup step's check. A status of 500 gives two lines, the
    // address with its status and then the failure, while 204 gives just one.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "update check " + loop + ": no newer release (status 204)",
                        "update check: newer release 2.0.0 at " + server->url("/dl/2.0.0"),
                        "update announced 2.0.0" + announce,
                        "update check: newer release 2.0.0 at " + server->url("/dl/2.0.0"),
                        "update announced 2.0.0" + announce,
                        "update check " + loop + ": status 500",
                        "update check failed: Could not fetch a valid release JSON from the remote",
                        "update check: newer release 3.0.0 at " + server->url("/dl/v3.0.0"),
                        "update announced 3.0.0" + announce,
                        "update check " + loop + ": no newer release (status 204)",
                    }));
}

TEST_F(Supervisor, keeps_the_announced_version_when_a_later_check_fails) {
    // The 204 goes to the startup step, 2.1.0 to the first periodic check and the 404 to the
    // second, which must neither clear nor replace the announced version.
    serve({{update_path("fails"),
            json::array({{{"status", 204}}, release("2.1.0"), {{"status", 404}}})}});
    RecordingApp app;
    run_supervisor(app, options_for("fails", app, 2));
    EXPECT_EQ(app.calls(),
              (std::vector<std::string>{"start runner", R"(broadcast cap-nhat-san "2.1.0")"}));
    EXPECT_EQ(announced(app), "2.1.0");
}

TEST_F(Supervisor, installs_a_pending_release_and_restarts_without_starting_the_runner) {
    auto file = dir / "setup";
    write_file(file, "#!/bin/sh\n");
    auto signature = minisign_sign(key, file, SignatureFormat::Prehashed);
    serve({{update_path("pending"), json::array({release("2.0.0", signature)})},
           {"/dl/2.0.0", json::array({{{"body_file", file.string()}}})}});
    RecordingApp app;
    // The restart leaves run_supervisor as an exception, so the runner start that would otherwise
    // follow is not reached.
    EXPECT_THROW(run_supervisor(app, options_for("pending", app, 1)), RestartRequested);
    auto calls = app.calls();
    // Without two calls, the unsigned `size() - 2` below would wrap around.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "eval cap-nhat window.cnBuoc && window.cnBuoc('mo_lai')");
    EXPECT_EQ(calls.back(), "restart");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start runner"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "install"), 1);
}

TEST_F(Supervisor, starts_the_runner_after_a_failed_update) {
    auto other = make_minisign_key(dir.path(), "other");
    auto file = dir / "setup";
    write_file(file, "#!/bin/sh\n");
    // Signed with a key other than the one in the options, so the download arrives but fails
    // verification and must not be installed.
    auto signature = minisign_sign(other, file, SignatureFormat::Prehashed);
    // The release is answered twice before the 204. No broadcast may follow "start runner", so the
    // single periodic check has to land on the 204.
    serve({{update_path("bad"),
            json::array(
                {release("2.0.0", signature), release("2.0.0", signature), {{"status", 204}}})},
           {"/dl/2.0.0", json::array({{{"body_file", file.string()}}})}});
    RecordingApp app;
    run_supervisor(app, options_for("bad", app, 1));
    auto calls = app.calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(calls.end() - 5, calls.end()),
        (std::vector<std::string>{"eval cap-nhat window.cnLoi && window.cnLoi()", "close cap-nhat",
                                  "show main", "focus main", "start runner"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "install"), 0);
}

// The release whose setup program failed a moment ago: the startup step leaves it, the runner
// starts, and the periodic check announces it all the same.
TEST_F(Supervisor, starts_the_runner_and_still_announces_a_release_that_failed_lately) {
    serve({{update_path("failed"), json::array({release("2.0.0")})}});
    // The failure is dated now and names the same version as the served release; both are needed
    // for it to count as a recent failure of that release.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    write_file(data.path() / std::string(nimbrel::config::kAppIdentifier) / "cap-nhat-loi.txt",
               std::string("phien_ban=2.0.0\nloai=full\nso_lan=1\nluc=") + time +
                   "\nly_do=cannot move the new version into place\n");
    RecordingApp app;
    run_supervisor(app, options_for("failed", app, 1));
    // No window call appears before "start runner": the startup step did not try the release
    // again.
    EXPECT_EQ(app.calls(),
              (std::vector<std::string>{"start runner", R"(broadcast cap-nhat-san "2.0.0")"}));
    EXPECT_EQ(announced(app), "2.0.0");
}
