// The startup update step against a hostile update server. Every case ends in "no newer
// release" (nothing shown) or in the failure path, writes nothing outside the private
// temporary folder (which is gone afterwards), and keeps memory bounded.
//
// The test's world (home, data and key folders, temporary folder, working folder and a folder
// "outside") is a folder of its own; it must look the same after each case.
#include "hardening/support/hardening_limits.h"
#include "hardening/support/hostile_server.h"
#include "support/child_run.h"
#include "support/scratch_dir.h"
#include "support/test_ca.h"
#include "update/download.h"
#include "update/startup_update.h"
#include "update/support/minisign_tool.h"
#include "update/support/recording_app.h"
#include "update/support/zip_fixture.h"
#include "update/zip_extract.h"

#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

using namespace nimbrel;
using namespace nimbrel::test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kSetup = "#!/bin/sh\nexit 0\n";
const std::string kUpdateWindow = "cap-nhat";
const std::string kProgress = "eval cap-nhat window.cnTienDo && window.cnTienDo(";
const std::vector<std::string> kFailurePathEnd = {"eval cap-nhat window.cnLoi && window.cnLoi()",
                                                  "close cap-nhat", "show main", "focus main"};

// A folder made on the spot, for member initialisers.
fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

std::vector<std::string> without_progress(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (!c.starts_with(kProgress)) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> failure_path_after(std::vector<std::string> before) {
    before.insert(before.end(), kFailurePathEnd.begin(), kFailurePathEnd.end());
    return before;
}

class HostileUpdate : public ::testing::Test {
protected:
    HostileUpdate() {
        for (const char* sub : {"home", "config", "data", "tmp", "cwd", "outside"}) {
            fs::create_directories(world / sub);
        }
        // The data folder exists beforehand: the step may look it up (and so create it).
        fs::create_directories(world / "config" / std::string(config::kAppIdentifier));
        write_file(release_file, kSetup);
        release_signature = minisign_sign(key, release_file, SignatureFormat::Prehashed);
        m_old_cwd = fs::current_path();
        fs::current_path(world / "cwd");
    }
    ~HostileUpdate() override { fs::current_path(m_old_cwd); }

    void serve(const json& routes) {
        server = std::make_unique<HostileServer>(
            made(fixed / "server"),
            json{
                {"good", {{"cert", good.cert.string()}, {"key", good.key.string()}}},
                {"untrusted", {{"cert", untrusted.cert.string()}, {"key", untrusted.key.string()}}},
                {"wrong_name",
                 {{"cert", wrong_name.cert.string()}, {"key", wrong_name.key.string()}}},
                {"plain", json::object()},
                {"silent", {{"silent", true}}}},
            routes);
    }

    // A newer release whose installer is at `url` ("{{listener}}/path").
    static json manifest(const std::string& url, const std::string& signature) {
        return {
            {"body", json{{"version", "9.0.0"}, {"url", url}, {"signature", signature}}.dump()}};
    }

    StartupUpdateOptions options_for(const std::string& endpoint) const {
        StartupUpdateOptions o;
        o.settings.endpoints = {endpoint};
        o.settings.pubkey = key.pubkey;
        o.settings.install_mode = config::InstallMode::Quiet;
        o.settings.installer_kind = std::nullopt;
        o.settings.current_version = *parse_version("1.0.0");
        o.settings.ca_file = ca.ca_file();
        o.first_check_limit = 2s;
        o.release_check_limit = 2s;
        o.stall_limit = 1s; // the injected stall limit: 60 s in the program
        o.before_install = 1ms;
        o.after_success = 1ms;
        o.failure_shown = 1ms;
        o.install = [](std::span<const unsigned char>, config::InstallMode,
                       const std::vector<std::string>&,
                       const Log&) -> std::expected<void, std::string> {
            ADD_FAILURE() << "a hostile download reached the installation";
            return std::unexpected("refused by the test");
        };
        return o;
    }

    // Runs the step; returns its calls on the application handle.
    std::vector<std::string> run(const StartupUpdateOptions& options) {
        RecordingApp app;
        EXPECT_EQ(run_startup_update(app, options), StartupUpdateResult::NotInstalled);
        return app.calls();
    }

    // Nothing was written anywhere in the world, and the temporary folder is empty again.
    void expect_world_untouched(const std::string& name) const {
        EXPECT_EQ(snapshot(world), m_world_before) << name;
        EXPECT_TRUE(fs::is_empty(world / "tmp")) << name;
    }
    void remember_world() { m_world_before = snapshot(world); }

    // Runs one hostile case: its memory growth is reported and bounded, and it leaves the
    // world as it found it.
    template <typename Case>
    void run_bounded(const std::string& name, Case&& one_case) {
        PeakMemory memory;
        one_case();
        auto growth = memory.growth_mib();
        std::cout << "[ memory ] " << name << ": +" << growth << " MiB at the peak\n";
        EXPECT_LT(growth, 24U) << name;
        expect_world_untouched(name);
    }

    ScratchDir dir;
    fs::path fixed = made(dir / "fixed");
    fs::path world = made(dir / "world");
    ScopedEnv home{"HOME", (world / "home").string()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", (world / "config").string()};
    ScopedEnv data_home{"XDG_DATA_HOME", (world / "data").string()};
    ScopedEnv tmp{"TMPDIR", (world / "tmp").string()};
    ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (fixed / "no-bus").string()};
    TestCa ca{made(fixed / "ca")};
    TestCa other_ca{made(fixed / "other-ca")};
    ServerCert good = ca.issue("good", "IP:127.0.0.1");
    ServerCert wrong_name = ca.issue("wrong-name", "DNS:wrong.example");
    ServerCert untrusted = other_ca.issue("untrusted", "IP:127.0.0.1");
    MinisignKey key = make_minisign_key(made(fixed / "keys"), "release");
    fs::path release_file = fixed / "setup.sh";
    std::string release_signature;
    std::unique_ptr<HostileServer> server;

private:
    fs::path m_old_cwd;
    std::map<std::string, std::string> m_world_before;
};

} // namespace

TEST_F(HostileUpdate, a_check_that_meets_a_hostile_answer_finds_no_newer_release) {
    auto big = fixed / "big-manifest.json";
    {
        // Many megabytes, and a newer release if it were read to its end.
        std::string notes(40 * 1024 * 1024, 'n');
        write_file(big, json{{"version", "9.0.0"},
                             {"notes", notes},
                             {"url", "https://127.0.0.1:1/x"},
                             {"signature", release_signature}}
                            .dump());
    }
    json newer = manifest("{{good}}/dl/file", release_signature);
    serve({
        {"/check/manifest", newer},
        {"/dl/file", {{"body_file", release_file.string()}}},
        {"/check/drip", {{"drip_headers", 0.2}}},
        {"/check/endless-headers", {{"endless_headers", true}}},
        {"/check/endless", {{"endless", true}}},
        {"/check/big", {{"body_file", big.string()}}},
        {"/check/big-unannounced", {{"body_file", big.string()}, {"content_length", "none"}}},
        {"/check/to-http",
         {{"status", 302}, {"headers", {{"Location", "{{plain}}/check/manifest"}}}}},
    });
    struct Case {
        const char* name;
        std::string endpoint;
    } cases[] = {
        {"headers slower than the time limit", server->origin("good") + "/check/drip"},
        {"a server that never speaks", server->origin("silent") + "/check/manifest"},
        {"headers without end", server->origin("good") + "/check/endless-headers"},
        {"a body without end", server->origin("good") + "/check/endless"},
        {"a manifest of 40 MiB, announced", server->origin("good") + "/check/big"},
        {"a manifest of 40 MiB, not announced", server->origin("good") + "/check/big-unannounced"},
        {"a redirect to plain HTTP", server->origin("good") + "/check/to-http"},
        {"an untrusted certificate", server->origin("untrusted") + "/check/manifest"},
        {"a certificate for another name", server->origin("wrong_name") + "/check/manifest"},
    };
    remember_world();
    for (const auto& c : cases) {
        // The manifest is capped at 1 MiB: whatever the server sends, the check holds little.
        run_bounded(c.name, [&] {
            EXPECT_EQ(run(options_for(c.endpoint)), std::vector<std::string>{}) << c.name;
        });
    }
    // The refused peers never got a request; the good server got no plain-HTTP follow-up.
    EXPECT_EQ(server->requests_to("plain"), 0U);
    EXPECT_EQ(server->requests_to("untrusted"), 0U);
    EXPECT_EQ(server->requests_to("wrong_name"), 0U);
    // The same manifest from the good server is a newer release: the cases above failed for
    // their own reason.
    auto sound = options_for(server->origin("good") + "/check/manifest");
    bool installed = false;
    sound.install = [&](std::span<const unsigned char>, config::InstallMode,
                        const std::vector<std::string>&,
                        const Log&) -> std::expected<void, std::string> {
        installed = true;
        return std::unexpected("stopped by the test");
    };
    run(sound);
    EXPECT_TRUE(installed);
}

TEST_F(HostileUpdate, a_download_that_meets_a_hostile_answer_takes_the_failure_path) {
    std::string file = kSetup + std::string(200000, '#');
    auto big_release = fixed / "big-setup.sh";
    write_file(big_release, file);
    std::string big_signature = minisign_sign(key, big_release, SignatureFormat::Prehashed);
    serve({
        {"/check/drip", manifest("{{good}}/dl/drip", release_signature)},
        {"/check/silent", manifest("{{silent}}/dl/file", release_signature)},
        {"/check/stall", manifest("{{good}}/dl/stall", big_signature)},
        {"/check/endless-headers", manifest("{{good}}/dl/endless-headers", release_signature)},
        {"/check/to-http", manifest("{{good}}/dl/to-http", release_signature)},
        {"/check/untrusted", manifest("{{untrusted}}/dl/file", release_signature)},
        {"/check/wrong-name", manifest("{{wrong_name}}/dl/file", release_signature)},
        {"/dl/file", {{"body_file", release_file.string()}}},
        {"/dl/drip", {{"drip_headers", 0.2}}},
        {"/dl/stall", {{"body_file", big_release.string()}, {"stall_after", 50000}}},
        {"/dl/endless-headers", {{"endless_headers", true}}},
        {"/dl/to-http", {{"status", 302}, {"headers", {{"Location", "{{plain}}/dl/file"}}}}},
    });
    struct Case {
        const char* name;
        const char* check;
        bool progress; // body bytes arrived before the failure
    } cases[] = {
        {"headers slower than the stall limit", "/check/drip", false},
        {"a server that never speaks", "/check/silent", false},
        {"a download that stalls", "/check/stall", true},
        {"headers without end", "/check/endless-headers", false},
        {"a redirect to plain HTTP", "/check/to-http", false},
        {"an untrusted certificate", "/check/untrusted", false},
        {"a certificate for another name", "/check/wrong-name", false},
    };
    remember_world();
    for (const auto& c : cases) {
        run_bounded(c.name, [&] {
            auto calls = run(options_for(server->origin("good") + c.check));
            EXPECT_EQ(without_progress(calls),
                      failure_path_after({"hide main", "create " + kUpdateWindow}))
                << c.name;
            EXPECT_EQ(calls.size() != without_progress(calls).size(), c.progress) << c.name;
        });
    }
    EXPECT_EQ(server->requests_to("plain"), 0U);
    EXPECT_EQ(server->requests_to("untrusted"), 0U);
    EXPECT_EQ(server->requests_to("wrong_name"), 0U);
}

TEST_F(HostileUpdate, a_download_without_end_stops_at_the_cap_with_memory_near_it) {
    serve({{"/dl/endless", {{"endless", true}}}});
    remember_world();
    // The program's cap is 1 GiB (kMaxInstallerBytes), which takes the test server half a
    // minute to send; the same code is met here at 64 MiB.
    constexpr std::uint64_t kCap = 64ull * 1024 * 1024;
    PeakMemory memory;
    auto bytes = download_installer(DownloadOptions{.url = server->origin("good") + "/dl/endless",
                                                    .stall_limit = 1s,
                                                    .ca_file = ca.ca_file(),
                                                    .max_bytes = kCap,
                                                    .abandoned = {}},
                                    [](std::int64_t, std::uint64_t) {});
    auto growth = memory.growth_mib();
    std::cout << "[ memory ] a download without end, cap 64 MiB: +" << growth
              << " MiB at the peak\n";
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "the response body is longer than 67108864 bytes");
    expect_world_untouched("a download without end");
    // The body is held in memory up to the cap, and no further: a vector that grows by
    // doubling briefly holds the old copy beside the new one.
    EXPECT_LT(growth, 2 * kCap / (1024 * 1024) + 16);
}

TEST_F(HostileUpdate, zip_entries_that_reach_outside_or_link_end_in_the_failure_path) {
    const fs::path outside = world / "outside";
    // Each archive also holds a good setup program at its top: if the hostile entry were let
    // through, the installation would go on and start it.
    const json good_setup = {{"name", "setup.sh"}, {"data", kSetup}};
    struct Case {
        const char* name;
        json entries;
    } cases[] = {
        {"dot-dot", {good_setup, {{"name", "../escaped.sh"}, {"data", kSetup}}}},
        {"dot-dot twice", {good_setup, {{"name", "a/../../../escaped.sh"}, {"data", kSetup}}}},
        {"absolute", {good_setup, {{"name", (outside / "escaped.sh").string()}, {"data", kSetup}}}},
        {"symbolic link to a folder outside",
         {{{"name", "link"}, {"symlink", outside.string()}},
          {{"name", "link/escaped.sh"}, {"data", kSetup}},
          good_setup}},
        {"symbolic link as the setup program", {{{"name", "setup.sh"}, {"symlink", "/bin/sh"}}}},
        {"the same file twice", {good_setup, {{"name", "setup.sh"}, {"data", "#!/bin/sh\n:\n"}}}},
        {"a file named after its own folder", {{{"name", "."}, {"data", kSetup}}, good_setup}},
    };
    json routes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto file = write_zip(fixed / ("case" + std::to_string(i) + ".zip"), cases[i].entries);
        std::string signature = minisign_sign(key, file, SignatureFormat::Prehashed);
        routes["/check/" + std::to_string(i)] =
            manifest("{{good}}/dl/" + std::to_string(i), signature);
        routes["/dl/" + std::to_string(i)] = {{"body_file", file.string()}};
    }
    serve(routes);
    remember_world();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto log = fixed / ("calls" + std::to_string(i) + ".log");
        auto options = options_for(server->origin("good") + "/check/" + std::to_string(i));
        // The program's own installation, in a child: a success would end that process.
        options.install = platform_install();
        int status = run_in_child([&] {
            RecordingApp app({"/opt/nimbrel/nimbrel"}, log);
            return run_startup_update(app, options) == StartupUpdateResult::NotInstalled ? 42 : 43;
        });
        EXPECT_EQ(status, 42) << c.name << ": the installation went on (0) or the step failed";
        EXPECT_EQ(without_progress(read_call_log(log)),
                  failure_path_after({"hide main", "create " + kUpdateWindow,
                                      "eval cap-nhat window.cnBuoc && window.cnBuoc('cai')"}))
            << c.name;
        EXPECT_TRUE(fs::is_empty(outside)) << c.name;
        // The marker written before the installation is gone again with its failure.
        expect_world_untouched(c.name);
    }
}

TEST(ZipEntries, a_file_named_after_its_folder_or_twice_is_refused_and_the_folder_keeps_its_mode) {
    ScratchDir dir;
    auto zip = [&](const json& entries) { return read_file(write_zip(dir / "case.zip", entries)); };
    struct Case {
        const char* name;
        json entries;
    } cases[] = {
        {"a file named '.'", {{{"name", "."}, {"data", kSetup}}}},
        {"a file named 'a/.'",
         {{{"name", "a/"}, {"dir", true}}, {{"name", "a/."}, {"data", kSetup}}}},
        {"a file where a folder is",
         {{{"name", "d/"}, {"dir", true}}, {{"name", "d"}, {"data", "x"}}}},
        {"a file twice",
         {{{"name", "setup.sh"}, {"data", kSetup}}, {{"name", "setup.sh"}, {"data", "other"}}}},
        {"a folder where a file is",
         {{{"name", "f"}, {"data", "x"}}, {{"name", "f/"}, {"dir", true}}}},
    };
    for (const auto& c : cases) {
        auto folder = dir / "out";
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        std::string bytes = zip(c.entries);
        auto unpacked = extract_zip(
            {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, folder);
        EXPECT_FALSE(unpacked) << c.name;
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << c.name;
        fs::remove_all(folder);
    }
    // A folder named again, and plain files beside and below it, are fine.
    auto folder = dir / "out";
    fs::create_directory(folder);
    std::string bytes = zip({{{"name", "d/"}, {"dir", true}},
                             {{"name", "d/x"}, {"data", "x"}},
                             {{"name", "d/"}, {"dir", true}},
                             {{"name", "./y"}, {"data", "y"}}});
    auto unpacked =
        extract_zip({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, folder);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(unpacked->size(), 2U);
    EXPECT_EQ(read_file(folder / "d/x"), "x");
    EXPECT_EQ(read_file(folder / "y"), "y");
}
