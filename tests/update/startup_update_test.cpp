/*
 * Runs the start-up update step against a local HTTPS server and checks what it leaves behind. A
 * test signs release files with a throwaway key, serves manifests and download bodies by path, and
 * runs the step with a RecordingApp and short time limits. It then compares the recorded window
 * and page calls, the log lines, the marker file, the bytes handed to the install function and the
 * server's requests. The install function is mostly a lambda that records its input and succeeds
 * or refuses on demand; two tests use the platform's real one. Routes are served before the step
 * runs.
 */
#include "platform/log_file.h"
#include "support/child.h"
#include "support/child_run.h"
#include "update/signature.h"
#include "update/startup_update.h"
#include "update/support/https_fixture.h"
#include "update/support/minisign_tool.h"
#include "update/support/recording_app.h"
#include "update/support/recording_setup.h"
#include "update/support/zip_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace nimbrel::test;
using namespace std::chrono_literals;
using nimbrel::run_startup_update;
using nimbrel::StartupUpdateOptions;
using nimbrel::StartupUpdateResult;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A log's lines without their times (the first 25 characters).
std::vector<std::string> lines_after_time(const std::string& text) {
    // Text after the last newline is dropped, because the loop ends when find returns npos. Every
    // line needs its 25 leading characters: with start 0 and end 30 the result is the 5 characters
    // from position 25.
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start + 25, end - start - 25));
    }
    return lines;
}

constexpr const char* kMain = "main";

// GoogleTest builds a new object of this fixture for every TEST_F, so keys, folders and captured
// values start fresh in each test. Within a test that loops over cases they carry over from case
// to case.
class StartupUpdate : public HttpsFixture {
protected:
    void SetUp() override {
        // The key pair is made for the test itself; options_for hands its public half to the step,
        // so what sign makes by default passes the check.
        key = make_minisign_key(dir.path(), "release");
        // Both folders must exist before the step runs, as the two environment variables below
        // already point at them.
        fs::create_directory(config_home);
        fs::create_directory(tmp);
    }

    // The marker file the step writes before it installs.
    fs::path marker() const {
        // The folder comes from XDG_CONFIG_HOME, which config_env redirects, so the real user's
        // configuration is not touched.
        return config_home / std::string(nimbrel::config::kAppIdentifier) / "vua-cap-nhat.txt";
    }

    // A signed release file; returns the manifest signature text.
    std::string sign(const std::string& name, const std::string& bytes,
                     const std::string& trusted_comment = "", const MinisignKey* by = nullptr) {
        // The file stays in the test's folder under this name, and routes later serve it as a
        // body_file. It has to be written before minisign_sign reads it.
        auto file = dir / name;
        write_file(file, bytes);
        // A null key means the fixture's own one; passing another gives a well-formed signature
        // that the step must refuse.
        return minisign_sign(by ? *by : key, file, SignatureFormat::Prehashed, trusted_comment);
    }

    // Builds the reply list for one update route: a single reply whose body is the manifest as
    // JSON text, not as a nested object. The step sees {{SELF}} as the server's address, as the
    // log expected for "gone" shows.
    json manifest_for(const std::string& version, const std::string& download_path,
                      const std::string& signature) {
        return json::array(
            {{{"body", json({{"version", version},
                             {"platforms",
                              {{"linux-x86_64",
                                {{"url", "{{SELF}}" + download_path}, {"signature", signature}}}}}})
                           .dump()}}});
    }

    void serve_release(const json& routes) { serve(routes); }

    // Gives a test the complete options, so that it changes only the one it is about. The lambda
    // captures this and writes into the fixture's members, so the options must not outlive the
    // test.
    StartupUpdateOptions options_for(const std::string& case_name) {
        StartupUpdateOptions o;
        // The step fills in the placeholders; for the case "none" on this platform the request
        // path becomes "/none/update/linux/x86_64/" and the running version, which is what
        // update_path builds.
        o.settings =
            settings_for("/" + case_name + "/update/{{target}}/{{arch}}/{{current_version}}",
                         std::string(nimbrel::config::kVersion));
        o.settings.pubkey = key.pubkey;
        // These limits bound how long a failing case can take. The 2 second stall limit is far
        // below the stall of 30 that the stalling route asks for, so the step gives up first.
        o.first_check_limit = 5s;
        o.release_check_limit = 5s;
        o.stall_limit = 2s;
        // One millisecond each keeps the many runs of the step fast without leaving out the code
        // that waits.
        o.before_install = 1ms;
        o.after_success = 1ms;
        o.failure_shown = 1ms;
        o.install = [this](std::span<const unsigned char> bytes, nimbrel::config::InstallMode,
                           const std::vector<std::string>& args,
                           const nimbrel::Log&) -> std::expected<void, std::string> {
            // The span is copied because the test looks at the bytes after the step has returned.
            installed_bytes.assign(bytes.begin(), bytes.end());
            installed_args = args;
            marker_at_install = fs::exists(marker()) ? read_file(marker()) : "<none>";
            // Recording into the same list as the window calls shows where the installation falls
            // among them. Tests that leave app null get no "install" entry.
            if (app) {
                app->record("install");
            }
            // Refusal is the default, so a test that expects Installed from this function has to
            // set install_succeeds first.
            if (install_succeeds) {
                return {};
            }
            return std::unexpected("refused by the test");
        };
        return o;
    }

    // Has to match the endpoint template in options_for once its placeholders are filled in;
    // otherwise the step would ask for a path that has no route.
    std::string update_path(const std::string& case_name) const {
        return "/" + case_name + "/update/linux/x86_64/" + std::string(nimbrel::config::kVersion);
    }

    MinisignKey key;
    // The data folder and the temporary folders live in the test's own folder.
    fs::path config_home = dir / "config";
    // Members are initialised in the order they are declared, so both paths must stand above the
    // ScopedEnv members that use them.
    fs::path tmp = dir / "tmp";
    ScopedEnv config_env{"XDG_CONFIG_HOME", config_home.string()};
    ScopedEnv tmp_env{"TMPDIR", tmp.string()};
    // Not owned. Tests point it at a local RecordingApp, and those that loop must set it again for
    // each case, because the previous object is gone by then.
    RecordingApp* app = nullptr;
    bool install_succeeds = false;
    // Keeps its value until the next installation, so a loop that expects bytes in each case has
    // to clear it in between.
    std::string installed_bytes;
    std::vector<std::string> installed_args;
    std::string marker_at_install;
};

// Stops right after the opening bracket, so that the same text serves to recognise a progress call
// and to find where its numbers begin.
const std::string kProgress = "eval cap-nhat window.cnTienDo && window.cnTienDo(";
// What follows a visible failure, in this order: the page shows the error, the update window
// closes, and the main window comes back with the focus.
const std::string kFailurePathEnd[] = {"eval cap-nhat window.cnLoi && window.cnLoi()",
                                       "close cap-nhat", "show main", "focus main"};

bool is_progress(const std::string& call) {
    return call.starts_with(kProgress);
}

// The percentages of the progress calls, in order.
std::vector<long> progress_of(const std::vector<std::string>& calls) {
    std::vector<long> out;
    for (const auto& c : calls) {
        if (is_progress(c)) {
            // std::stol stops at the first character that is not part of a number, so a call
            // ending in "37, 200010)" gives 37.
            out.push_back(std::stol(c.substr(kProgress.size())));
        }
    }
    return out;
}

// The calls with the progress calls left out.
std::vector<std::string> without_progress(const std::vector<std::string>& calls) {
    // How many progress calls arrive depends on how the body is split up in transit, so exact
    // comparisons of the call list have to leave them out.
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (!is_progress(c)) {
            out.push_back(c);
        }
    }
    return out;
}

// Takes the calls expected before the failure and appends the four closing ones: "hide main" and
// "create cap-nhat" become a list of six.
std::vector<std::string> failure_path_after(std::vector<std::string> before) {
    before.insert(before.end(), std::begin(kFailurePathEnd), std::end(kFailurePathEnd));
    return before;
}

} // namespace

TEST_F(StartupUpdate, does_nothing_visible_without_a_newer_release) {
    auto other = make_minisign_key(dir.path(), "other");
    // The routes cover four ways to end without an update. "gone" lists two replies, the
    // manifest's and then a 204, so the release vanishes between the two checks; [0] takes the
    // reply object out of the list that manifest_for returns.
    serve_release({
        {update_path("none"), json::array({{{"status", 204}}})},
        {update_path("gone"),
         json::array(
             {json::parse(manifest_for("9.0.0", "/dl", "c2ln")[0].dump()), {{"status", 204}}})},
        {update_path("old"), manifest_for("0.0.1", "/dl", "c2ln")},
        {update_path("fails"), json::array({{{"status", 500}}})},
    });
    // What the log says each time, after the line's time.
    const std::map<std::string, std::vector<std::string>> logged = {
        {"none",
         {"update check " + server->url("") + update_path("none") +
          ": no newer release (status 204)"}},
        {"gone",
         {"update check: newer release 9.0.0 at " + server->url("") + "/dl",
          "update check " + server->url("") + update_path("gone") +
              ": no newer release (status 204)"}},
        {"old",
         {"update check: no newer release (offered 0.0.1, running " +
          std::string(nimbrel::config::kVersion) + ")"}},
        {"fails",
         {"update check " + server->url("") + update_path("fails") + ": status 500",
          "update check failed: Could not fetch a valid release JSON from the remote"}},
    };
    const fs::path log = dir / "nimbrel.log";
    for (const char* name : {"none", "gone", "old", "fails"}) {
        // A new log for each case lets the whole file be compared below, so that an unexpected
        // extra line fails the test too.
        fs::remove(log);
        RecordingApp recording;
        recording.set_log(nimbrel::Log(nimbrel::log_file(log)));
        app = &recording;
        EXPECT_EQ(run_startup_update(recording, options_for(name)),
                  StartupUpdateResult::NotInstalled)
            << name;
        // No call at all means the main window was not even hidden: the user must not notice a
        // check that finds nothing or fails.
        EXPECT_TRUE(recording.calls().empty()) << name;
        EXPECT_EQ(lines_after_time(read_file(log)), logged.at(name)) << name;
    }
    // "gone" was asked twice: the first check saw a release, the second check did not.
    int asked = 0;
    for (const auto& r : server->requests()) {
        // The comparison adds 1 for a match and 0 otherwise.
        asked += r["path"] == update_path("gone");
    }
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(fs::exists(marker()));
}

// All four cases offer 2.0.0 and differ in where they fail: two after a complete download, when
// the signature is checked, one on the reply's status and one in the middle of the body.
TEST_F(StartupUpdate, takes_the_failure_path_when_the_download_or_its_signature_is_wrong) {
    auto other = make_minisign_key(dir.path(), "other");
    std::string file = "#!/bin/sh\n" + std::string(200000, '#');
    std::string good = sign("file", file);
    // The same bytes signed with a key the step does not expect. The copy "file-other" exists only
    // for signing; the route still serves "file".
    std::string by_other = sign("file-other", file, "", &other);
    // The right key and bytes, but the signed comment names 9.9.9 while the manifest offers 2.0.0.
    // This guards against passing off one release's valid signature as another's.
    std::string wrong_version = sign("file-wrong", file, "version:9.9.9");
    // The stalling body has 200010 bytes, of which 100000 are sent before the pause, so progress
    // has been reported by the time the stall limit ends the download.
    json routes = {
        {update_path("other-key"), manifest_for("2.0.0", "/dl/file", by_other)},
        {update_path("wrong-version"), manifest_for("2.0.0", "/dl/file", wrong_version)},
        {update_path("missing"), manifest_for("2.0.0", "/dl/missing", good)},
        {update_path("stalls"), manifest_for("2.0.0", "/dl/stalls", good)},
        {"/dl/file", json::array({{{"body_file", (dir / "file").string()}}})},
        {"/dl/missing", json::array({{{"status", 404}}})},
        {"/dl/stalls",
         json::array(
             {{{"body_file", (dir / "file").string()}, {"stall_after", 100000}, {"stall", 30}}})},
    };
    serve_release(routes);
    struct Case {
        const char* name;
        // Whether progress calls are expected: the 404 fails before any body is taken, while the
        // others receive data first.
        bool progress;
        std::string logged; // the step's last line, after its time
    } cases[] = {
        {"other-key", true,
         "update release 2.0.0 refused: signature verification failed: the signature was made "
         "with another key (key id " +
             nimbrel::public_key_id(other.pubkey).value() + ", expected " +
             nimbrel::public_key_id(key.pubkey).value() + ")"},
        {"wrong-version", true,
         "update release 2.0.0 refused: signature verification failed: the signature was made "
         "for version 9.9.9, not for the offered 2.0.0"},
        {"missing", false,
         "update download of 2.0.0 failed: Download request failed with status: 404"},
        {"stalls", true, "update download of 2.0.0 failed: no data arrived for "},
    };
    const fs::path log = dir / "nimbrel.log";
    for (const auto& c : cases) {
        fs::remove(log);
        RecordingApp recording;
        recording.set_log(nimbrel::Log(nimbrel::log_file(log)));
        app = &recording;
        EXPECT_EQ(run_startup_update(recording, options_for(c.name)),
                  StartupUpdateResult::NotInstalled)
            << c.name;
        auto calls = recording.calls();
        // The user sees the same sequence whatever the cause; only the log tells the cases apart.
        EXPECT_EQ(without_progress(calls), failure_path_after({"hide main", "create cap-nhat"}))
            << c.name;
        auto progress = progress_of(calls);
        EXPECT_EQ(!progress.empty(), c.progress) << c.name;
        EXPECT_FALSE(fs::exists(marker())) << c.name;
        // Holds without clearing between cases, since the install function must not be reached in
        // any of them.
        EXPECT_TRUE(installed_bytes.empty()) << c.name;
        const auto lines = lines_after_time(read_file(log));
        // A fatal check, because back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty()) << c.name;
        // Compared as a prefix, because the stall message goes on after "for " with text this
        // table leaves open.
        EXPECT_TRUE(lines.back().starts_with(c.logged)) << lines.back();
    }
}

TEST_F(StartupUpdate, reports_progress_by_the_announced_size_and_installs_after_the_marker) {
    std::string file = "#!/bin/sh\n" + std::string(500000, '#');
    // The signed comment has a leading "v" and the manifest's version has none; the installation
    // is still reached, so the comparison must ignore that letter.
    std::string signature = sign("file", file, "version:v2.0.0-beta.1+abc");
    // Starts from a plain file reply and lays the extra members over it, so that the routes differ
    // only in how they announce the size.
    auto body = [&](json extra) {
        json r = {{"body_file", (dir / "file").string()}};
        r.update(extra);
        return json::array({r});
    };
    serve_release({
        {update_path("sized"), manifest_for("2.0.0-beta.1+abc", "/dl/sized", signature)},
        {update_path("unsized"), manifest_for("2.0.0-beta.1+abc", "/dl/unsized", signature)},
        {update_path("zero"), manifest_for("2.0.0-beta.1+abc", "/dl/zero", signature)},
        {update_path("longer"), manifest_for("2.0.0-beta.1+abc", "/dl/longer", signature)},
        {"/dl/sized", body(json::object())},
        {"/dl/unsized", body({{"content_length", "none"}})},
        {"/dl/zero", body({{"content_length", "0"}, {"chunked", true}})},
        {"/dl/longer", body({{"content_length", "1000"}, {"chunked", true}})},
    });
    // The body has 500010 bytes in all four cases. Without a size, or with a size of 0, there is
    // nothing to work out a percentage from and no progress is expected. "longer" announces 1000
    // and sends more, so the share is held at 100 and reported once.
    struct Case {
        const char* name;
        std::vector<long> progress; // empty: only checked for a climb to 100
        bool sized;
    } cases[] = {
        {"sized", {}, true}, {"unsized", {}, false}, {"zero", {}, false}, {"longer", {100}, true}};
    for (const auto& c : cases) {
        // The argument with a space would show up as two if the arguments were ever joined and
        // split again.
        RecordingApp recording({"/opt/nimbrel/nimbrel", "--flag", "a b"});
        app = &recording;
        // NotInstalled although the download is valid: install_succeeds is still false, so the
        // installation itself refuses.
        EXPECT_EQ(run_startup_update(recording, options_for(c.name)),
                  StartupUpdateResult::NotInstalled);
        auto calls = recording.calls();
        EXPECT_EQ(
            without_progress(calls),
            failure_path_after({"hide main", "create cap-nhat",
                                "eval cap-nhat window.cnBuoc && window.cnBuoc('cai')", "install"}))
            << c.name;
        auto progress = progress_of(calls);
        if (!c.sized) {
            EXPECT_TRUE(progress.empty()) << c.name;
        } else if (!c.progress.empty()) {
            EXPECT_EQ(progress, c.progress) << c.name;
        } else {
            ASSERT_FALSE(progress.empty());
            // Whole percentages from 0 to 100 allow at most 101 different values, and the loop
            // below requires each to be higher than the one before.
            EXPECT_LE(progress.size(), 101u);
            EXPECT_EQ(progress.back(), 100);
            for (std::size_t i = 1; i < progress.size(); ++i) {
                EXPECT_GT(progress[i], progress[i - 1]);
            }
            // Index 2 follows "hide main" and "create cap-nhat", so progress starts as soon as the
            // window exists.
            EXPECT_EQ(calls[2].substr(0, kProgress.size()), kProgress);
            // The last report carries the full byte count beside the percentage, here "100,
            // 500010)".
            EXPECT_TRUE(std::find(calls.begin(), calls.end(),
                                  kProgress + "100, " + std::to_string(file.size()) + ")") !=
                        calls.end());
        }
        // The verified bytes reach the installation with the program's own arguments, after the
        // marker was written; a failed installation takes the marker away again.
        EXPECT_EQ(installed_bytes, file) << c.name;
        EXPECT_EQ(installed_args, recording.args());
        EXPECT_EQ(marker_at_install, "2.0.0-beta.1+abc") << c.name;
        EXPECT_FALSE(fs::exists(marker())) << c.name;
        // Without this, a later case that never reached the installation could pass on the bytes
        // of the one before.
        installed_bytes.clear();
    }
}

TEST_F(StartupUpdate, opens_the_update_window_with_filtered_versions) {
    std::string file = "#!/bin/sh\n";
    // One offered version is expected in two forms: the marker gets "2.0.0-beta.1+abc", without
    // the leading "v", and the page gets "2.0.0-beta.1abc", without the plus sign as well. The
    // call to sign also writes the file that the second route serves.
    serve_release({
        {update_path("window"), manifest_for("v2.0.0-beta.1+abc", "/dl/file", sign("file", file))},
        {"/dl/file", json::array({{{"body_file", (dir / "file").string()}}})},
    });
    RecordingApp recording;
    app = &recording;
    install_succeeds = true;
    EXPECT_EQ(run_startup_update(recording, options_for("window")), StartupUpdateResult::Installed);
    // After success the list ends with the 'mo_lai' step: the update window is not closed and the
    // main window is not shown again.
    EXPECT_EQ(
        without_progress(recording.calls()),
        (std::vector<std::string>{"hide main", "create cap-nhat",
                                  "eval cap-nhat window.cnBuoc && window.cnBuoc('cai')", "install",
                                  "eval cap-nhat window.cnBuoc && window.cnBuoc('mo_lai')"}));
    // After a successful installation the marker stays, whereas a failed one removes it.
    EXPECT_EQ(read_file(marker()), "2.0.0-beta.1+abc");
    auto windows = recording.windows();
    ASSERT_EQ(windows.size(), 1u);
    const auto& w = windows[0];
    EXPECT_EQ(w.label, "cap-nhat");
    EXPECT_EQ(w.url, "/cap-nhat.html");
    EXPECT_EQ(w.title, "Nimbrel");
    EXPECT_EQ(w.width, 460);
    EXPECT_EQ(w.height, 250);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.minimizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_TRUE(w.centred);
    // The versions are placed between quotes in a script, which is why characters outside the
    // permitted set must be gone before this point.
    EXPECT_EQ(w.init_script, "window.__CN = { hien: '" + std::string(nimbrel::config::kVersion) +
                                 "', moi: '2.0.0-beta.1abc' };");
}

TEST_F(StartupUpdate, fails_an_installation_of_a_zip_without_a_setup_program) {
    std::string zip_path = (dir / "notes.zip").string();
    // A valid archive with a valid signature, so the download is accepted and the failure can come
    // only from the installation.
    write_zip(zip_path, json::array({{{"name", "notes.txt"}, {"data", "no program here"}}}));
    std::string signature = minisign_sign(key, zip_path, SignatureFormat::Prehashed);
    serve_release({
        {update_path("zip"), manifest_for("2.0.0", "/dl/zip", signature)},
        {"/dl/zip", json::array({{{"body_file", zip_path}}})},
    });
    RecordingApp recording;
    const fs::path log = dir / "nimbrel.log";
    recording.set_log(nimbrel::Log(nimbrel::log_file(log)));
    auto options = options_for("zip");
    options.install = nimbrel::platform_install(); // the real one: it fails and returns
    EXPECT_EQ(run_startup_update(recording, options), StartupUpdateResult::NotInstalled);
    // There is no "install" entry here, because that one is recorded by the fixture's own function
    // and the platform's real one replaces it.
    EXPECT_EQ(without_progress(recording.calls()),
              failure_path_after({"hide main", "create cap-nhat",
                                  "eval cap-nhat window.cnBuoc && window.cnBuoc('cai')"}));
    EXPECT_FALSE(fs::exists(marker()));
    // TMPDIR points here, so an empty folder shows that the failed installation left no temporary
    // files behind.
    EXPECT_TRUE(fs::is_empty(tmp));
    const auto lines = lines_after_time(read_file(log));
    // Needed before the index below: with fewer than two lines, the unsigned size() - 2 would wrap
    // around.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "update handing over to the setup program of 2.0.0");
    EXPECT_EQ(lines.back(),
              "update hand-over to the setup program of 2.0.0 failed: the ZIP archive holds no "
              "installer");
}

TEST_F(StartupUpdate, starts_the_downloaded_setup_program_with_the_programs_arguments_and_ends) {
    RecordingSetup setup(dir.path());
    auto file = dir / "setup";
    write_file(file, setup.script());
    // The release as the release tool makes it: the server serves the folder it writes.
    auto release = dir / "release";
    // The routes name files that do not exist yet. The server has to come first, because the
    // release tool needs its address for --url; the tool then writes both files before the step
    // asks for them.
    serve_release({
        {update_path("real"), json::array({{{"body_file", (release / "manifest.json").string()}}})},
        {"/dl/setup.exe", json::array({{{"body_file", (release / "setup").string()}}})},
    });
    ASSERT_EQ(run_tool({std::string(NIMBREL_SOURCE_DIR) + "/tools/release", file.string(), "--key",
                        key.secret_file.string(), "--pubkey", key.public_file.string(), "--version",
                        "2.0.0", "--url", server->url("/dl/setup.exe"), "--out", release.string()})
                  .status,
              0);
    // The child's memory is lost to the parent, so its calls go through a file that both can open.
    auto log = dir / "calls.log";
    // A successful hand-over ends the calling process, which would take the test program with it;
    // hence the child. Status 9 means that the installation returned, 0 that the process ended
    // inside it.
    int status = run_in_child([&] {
        RecordingApp recording({"/opt/nimbrel/nimbrel", "--flag", "a b", ""}, log);
        auto options = options_for("real");
        options.install = nimbrel::platform_install();
        run_startup_update(recording, options);
        return 9; // only a failed installation returns
    });
    EXPECT_EQ(status, 0);
    // The report comes from the setup program, a process the test does not control, so the test
    // waits for it instead of reading at once.
    auto report = setup.wait_for_report();
    // The program's own arguments follow "/ARGS" unchanged, down to the empty last one; its path,
    // the first entry of the list, is left out.
    EXPECT_EQ(report.args,
              (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS", "--flag", "a b", ""}));
    auto calls = read_call_log(log);
    // The list stops at the 'cai' step: the process is gone before it could report 'mo_lai'.
    EXPECT_EQ(without_progress(calls),
              (std::vector<std::string>{"hide main", "create cap-nhat",
                                        "eval cap-nhat window.cnBuoc && window.cnBuoc('cai')"}));
    EXPECT_EQ(progress_of(calls).back(), 100);
    EXPECT_EQ(read_file(marker()), "2.0.0");
}

// A setup program that failed on the offered release lately leaves a record; the step then goes
// on as when there is no newer release, without a window or a download, until the wait is over.
TEST_F(StartupUpdate, leaves_a_release_whose_setup_program_failed_lately_alone) {
    std::string file = "#!/bin/sh\n";
    serve_release({
        {update_path("failed"), manifest_for("2.0.0", "/dl/file", sign("file", file))},
        {"/dl/file", json::array({{{"body_file", (dir / "file").string()}}})},
    });
    // Lies in the same folder as the marker but is a file of its own; the two are checked and
    // removed separately.
    const fs::path record =
        config_home / std::string(nimbrel::config::kAppIdentifier) / "cap-nhat-loi.txt";
    // Writes a record as a setup program would leave it, with the time moved back by ago. A run at
    // 12:00:30 with 60 seconds gives a time ending in "T11:59:30Z".
    auto failed = [](const char* version, const char* kind, std::chrono::seconds ago) {
        const std::time_t at = std::time(nullptr) - ago.count();
        std::tm utc{};
        // UTC, to agree with the "Z" in the format; local time would shift the age of the failure
        // by the zone's offset.
        gmtime_r(&at, &utc);
        char time[32];
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
        return "phien_ban=" + std::string(version) + "\nloai=" + kind + "\nso_lan=1\nluc=" + time +
               "\nly_do=cannot move the new version into place\n";
    };
    // Only a recent failure of the full kind on the offered version holds the release back. After
    // two hours it is tried again, a thin failure does not block the full release, and a record
    // about 1.9.0 is removed because it says nothing about 2.0.0.
    struct Case {
        const char* what;
        std::string record;
        bool installs;
        bool record_stays;
        // What the log says of the decision (after the line's time).
        std::string logged;
    } cases[] = {
        {"failed a minute ago", failed("2.0.0", "full", 60s), false, true,
         "update backing off 2.0.0: 2.0.0's setup program failed 1 time in a row, last at "},
        {"failed two hours ago", failed("2.0.0", "full", 7200s), true, true,
         "update back-off over: 2.0.0's setup program failed 1 time in a row, last at "},
        {"a thin setup program failed a minute ago", failed("2.0.0", "thin", 60s), true, true,
         "update 2.0.0's setup program failed 1 time in a row, last at "},
        {"an older release failed", failed("1.9.0", "full", 60s), true, false,
         "update failed-update record cleared (1.9.0's setup program failed 1 time in a row, "
         "last at "},
    };
    const fs::path log = dir / "nimbrel.log";
    // The second half of each log line, by case name. The line is checked in two parts because the
    // time between them changes with every run.
    const std::map<std::string, std::string> endings = {
        {"failed a minute ago", ": cannot move the new version into place; not handed over "
                                "before "},
        {"failed two hours ago", ": cannot move the new version into place; trying 2.0.0 again"},
        {"a thin setup program failed a minute ago",
         ": cannot move the new version into place (a thin setup program): the full release of "
         "2.0.0 is taken instead"},
        {"an older release failed",
         ": cannot move the new version into place); 2.0.0 is handed over as usual"},
    };
    for (const auto& c : cases) {
        write_file(record, c.record);
        fs::remove(log);
        // The server's request list grows over the whole test, so the downloads of one case are
        // the difference between two counts.
        const auto downloads_before = std::ranges::count_if(
            server->requests(), [](const json& r) { return r["path"] == "/dl/file"; });
        RecordingApp recording;
        recording.set_log(nimbrel::Log(nimbrel::log_file(log)));
        app = &recording;
        install_succeeds = true;
        EXPECT_EQ(run_startup_update(recording, options_for("failed")),
                  c.installs ? StartupUpdateResult::Installed : StartupUpdateResult::NotInstalled)
            << c.what;
        const std::string logged = read_file(log);
        // The line's own time ends in "Z" and a space, so searching with both ties the text to the
        // start of the message.
        const auto at = logged.find("Z " + c.logged);
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << logged;
        const auto line = logged.substr(at, logged.find('\n', at) - at);
        EXPECT_NE(line.find(endings.at(c.what)), std::string::npos) << line;
        const auto downloads = std::ranges::count_if(
            server->requests(), [](const json& r) { return r["path"] == "/dl/file"; });
        EXPECT_EQ(downloads - downloads_before, c.installs ? 1 : 0) << c.what;
        if (!c.installs) {
            EXPECT_TRUE(recording.calls().empty()) << c.what;
            EXPECT_FALSE(fs::exists(marker())) << c.what;
        }
        EXPECT_EQ(fs::exists(record), c.record_stays) << c.what;
        // Both files go before the next case, which must start with its own record and without the
        // marker of an earlier installation.
        fs::remove(record);
        fs::remove(marker());
    }
}

TEST_F(StartupUpdate, closing_the_update_window_during_the_download_abandons_the_step) {
    std::string file = "#!/bin/sh\n" + std::string(200000, '#');
    std::string good = sign("file", file);
    // The body stops after its first part for longer than the step would wait: only the
    // closed window can end the download before the stall limit does.
    serve_release({
        {update_path("closed"), manifest_for("2.0.0", "/dl/slow", good)},
        {"/dl/slow",
         json::array(
             {{{"body_file", (dir / "file").string()}, {"stall_after", 100000}, {"stall", 30}}})},
    });
    RecordingApp recording;
    app = &recording;
    // The close is triggered by the first progress call, so it falls in the middle of the
    // download, after data has arrived.
    recording.user_closes_on("cap-nhat", kProgress);
    auto options = options_for("closed");
    // Raised from 2 seconds; otherwise the stall limit could end the download first and the test
    // would see the failure path instead.
    options.stall_limit = 60s;

    EXPECT_EQ(run_startup_update(recording, options), StartupUpdateResult::NotInstalled);

    // No error is shown and the step closes no window, since the user has already closed it; the
    // main window still has to come back.
    EXPECT_EQ(without_progress(recording.calls()),
              (std::vector<std::string>{"hide main", "create cap-nhat", "user closes cap-nhat",
                                        "show main", "focus main"}));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(installed_bytes.empty());
}

// The thin release: taken when the installation's record shows the needed Node.js build there
// unchanged; otherwise, and whenever it fails before the hand-over, the full release.
TEST_F(StartupUpdate, takes_the_thin_release_only_over_the_recorded_build_and_else_the_full_one) {
    // The two files differ in text and size, so the bytes handed to the installation tell which
    // release was taken.
    const std::string full = "#!/bin/sh\n# full\n" + std::string(300000, '#');
    const std::string thin = "#!/bin/sh\n# thin\n" + std::string(30000, '#');
    const std::string full_signature = sign("full", full, "version:2.0.0");
    const std::string thin_signature = sign("thin", thin, "version:2.0.0");
    // The same thin bytes signed for 2.0.1: the download succeeds and the refusal comes from the
    // version in the signed comment.
    const std::string wrong_thin_signature = sign("thin-other", thin, "version:2.0.1");
    // The installation: a Node.js file and its record, written as the setup program writes it.
    const fs::path install = dir / "app";
    fs::create_directories(install / ".setup");
    write_file(install / "node", "a node build");
    // Not the real digest of the file's contents, yet the first case accepts it. The step compares
    // the recorded digest with the one the manifest needs and judges the file by its identity.
    const std::string digest = std::string(64, 'a');
    auto record = [&](const std::string& recorded_digest) {
        // With "sh -c" the first extra argument becomes $0 and the second $1, here the digest and
        // the folder. The line written holds the digest, then device, inode, size and modification
        // time with nine decimals, joined by colons.
        auto made =
            run_tool({"/bin/sh", "-c",
                      "printf '%s %s\\n' \"$0\" \"$(stat -c '%d:%i:%s:%.9Y' -- \"$1/node\")\" "
                      ">\"$1/.setup/node.identity\"",
                      recorded_digest, install.string()});
        ASSERT_EQ(made.status, 0);
    };
    // The full release is the same in all manifests and the thin one sits inside its platform
    // entry, so the cases vary only the thin path, its signature and the build it needs.
    auto manifest = [&](const std::string& thin_path, const std::string& signature,
                        const std::string& needs) {
        json thin_member = {{"url", "{{SELF}}" + thin_path},
                            {"signature", signature},
                            {"needs", {{"node_sha256", needs}}}};
        return json::array({{{"body", json({{"version", "2.0.0"},
                                            {"platforms",
                                             {{"linux-x86_64",
                                               {{"url", "{{SELF}}/dl/full"},
                                                {"signature", full_signature},
                                                {"thin", thin_member}}}}}})
                                          .dump()}}});
    };
    serve_release({
        {update_path("good"), manifest("/dl/thin", thin_signature, digest)},
        {update_path("other-build"), manifest("/dl/thin", thin_signature, std::string(64, 'b'))},
        {update_path("thin-missing"), manifest("/dl/none", thin_signature, digest)},
        {update_path("thin-unsigned"), manifest("/dl/thin", wrong_thin_signature, digest)},
        {"/dl/full", json::array({{{"body_file", (dir / "full").string()}}})},
        {"/dl/thin", json::array({{{"body_file", (dir / "thin").string()}}})},
        {"/dl/none", json::array({{{"status", 404}}})},
    });
    const fs::path failure_record =
        config_home / std::string(nimbrel::config::kAppIdentifier) / "cap-nhat-loi.txt";
    // The record of a failure of 2.0.0 one minute ago; only the kind varies, and that decides
    // between taking the full release and backing off.
    auto failed = [](const std::string& kind) {
        const std::time_t at = std::time(nullptr) - 60;
        std::tm utc{};
        gmtime_r(&at, &utc);
        char time[32];
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
        return "phien_ban=2.0.0\nloai=" + kind + "\nso_lan=1\nluc=" + time +
               "\nly_do=cannot move the new version into place\n";
    };
    // The calls of a successful run without progress. Entries 2 and 3, the install step and the
    // installation, are used again below for a second attempt.
    const std::vector<std::string> installing = {
        "hide main", "create cap-nhat", "eval cap-nhat window.cnBuoc && window.cnBuoc('cai')",
        "install", "eval cap-nhat window.cnBuoc && window.cnBuoc('mo_lai')"};
    struct Case {
        const char* name;
        const char* route;
        std::function<void()> before;
        bool thin_refused_by_setup; // the thin setup program ends before taking over
        std::string installed;
        // The download paths in the order they are asked for. An empty list also stands for a run
        // that must not install at all.
        std::vector<std::string> downloads;
    } cases[] = {
        {"the recorded build, untouched",
         "good",
         [&] { record(digest); },
         false,
         thin,
         {"/dl/thin"}},
        {"no record",
         "good",
         [&] { fs::remove(install / ".setup/node.identity"); },
         false,
         full,
         {"/dl/full"}},
        {"the file written to since",
         "good",
         [&] {
             // The record is made first and then goes stale: one more byte takes the file from 12
             // to 13 and changes its modification time. The temporary stream closes at the end of
             // its statement, so the change is on disk before the step runs.
             record(digest);
             std::ofstream(install / "node", std::ios::app) << "x";
         },
         false,
         full,
         {"/dl/full"}},
        {"the file replaced by a copy",
         "good",
         [&] {
             // The copy has the same contents and size but is another file with its own inode, so
             // the recorded identity no longer matches once it is renamed into place.
             record(digest);
             fs::copy_file(install / "node", install / "node.copy");
             fs::rename(install / "node.copy", install / "node");
         },
         false,
         full,
         {"/dl/full"}},
        {"another build needed", "other-build", [&] { record(digest); }, false, full, {"/dl/full"}},
        {"the thin download fails",
         "thin-missing",
         [&] { record(digest); },
         false,
         full,
         {"/dl/none", "/dl/full"}},
        {"the thin signature is not for this version",
         "thin-unsigned",
         [&] { record(digest); },
         false,
         full,
         {"/dl/thin", "/dl/full"}},
        {"the thin setup program refuses",
         "good",
         [&] { record(digest); },
         true,
         full,
         {"/dl/thin", "/dl/full"}},
        // After the hand-over a failed setup program leaves a record and starts this version
        // again: a thin one's failure sends that start to the full release at once, a full
        // one's backs the release off, thin and full alike.
        {"a thin setup program of this release failed a minute ago",
         "good",
         [&] {
             record(digest);
             write_file(failure_record, failed("thin"));
         },
         false,
         full,
         {"/dl/full"}},
        {"a full setup program of this release failed a minute ago",
         "good",
         [&] {
             record(digest);
             write_file(failure_record, failed("full"));
         },
         false,
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what an earlier case did to the file. It must come before c.before(), because
        // writing changes the modification time that record() is about to store.
        write_file(install / "node", "a node build");
        c.before();
        // Marks where this case's requests begin in the server's growing list.
        const auto asked_before = server->requests().size();
        RecordingApp recording;
        // Points the step at the made-up installation, where it finds the node file and its
        // record.
        recording.set_resource_dir(install);
        app = &recording;
        auto options = options_for(c.route);
        std::vector<std::string> offered;
        // Replaces the fixture's function, which keeps just the last bytes; here a refused thin
        // release can be followed by the full one, so all offers are kept.
        options.install = [&](std::span<const unsigned char> bytes, nimbrel::config::InstallMode,
                              const std::vector<std::string>&,
                              const nimbrel::Log&) -> std::expected<void, std::string> {
            std::string given(bytes.begin(), bytes.end());
            offered.push_back(given);
            recording.record("install");
            if (given == thin && c.thin_refused_by_setup) {
                return std::unexpected("the setup program ended with status 3 before it took over");
            }
            return {};
        };
        const bool installs = !c.downloads.empty();
        EXPECT_EQ(run_startup_update(recording, options),
                  installs ? StartupUpdateResult::Installed : StartupUpdateResult::NotInstalled);
        // The clean-up comes before the checks because the branch below leaves the loop body
        // early; a failure record left behind would change the next case.
        std::error_code ignored;
        fs::remove(failure_record, ignored);
        fs::remove(marker(), ignored);
        if (!installs) {
            EXPECT_TRUE(offered.empty());
            EXPECT_TRUE(recording.calls().empty());
            continue;
        }
        ASSERT_FALSE(offered.empty());
        // The last offer is the one that counts: after a refused thin release it has to be the
        // full one.
        EXPECT_EQ(offered.back(), c.installed);
        std::vector<std::string> downloads;
        const auto requests = server->requests();
        for (std::size_t i = asked_before; i < requests.size(); ++i) {
            const std::string path = requests[i]["path"];
            // Drops the update checks and keeps the downloads, whose order shows whether the thin
            // release was tried first.
            if (path.starts_with("/dl/")) {
                downloads.push_back(path);
            }
        }
        EXPECT_EQ(downloads, c.downloads);
        // The same window and page calls for either; a thin release refused by its setup
        // program shows the install step again for the full one.
        auto expected = installing;
        // Inserting at position 2 gives seven calls: hide, create, 'cai', install, 'cai', install,
        // 'mo_lai'. The window is created once, even though two releases are tried.
        if (c.thin_refused_by_setup) {
            expected.insert(expected.begin() + 2, {installing[2], installing[3]});
        }
        EXPECT_EQ(without_progress(recording.calls()), expected);
        // Whichever release was downloaded last must have been reported through to 100.
        EXPECT_EQ(progress_of(recording.calls()).back(), 100);
    }
}
