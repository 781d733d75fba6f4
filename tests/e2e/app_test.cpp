// The real program, built for its configured service origin, started as a user starts it. The
// service origin's host resolves to a local HTTPS server (with a test CA) inside private mount
// and network namespaces; the machine's own files and network are untouched.
#include "base/config.h"
#include "e2e/support/web_test.h"
#include "e2e/support/x11_probe.h"
#include "shell/origin.h"
#include "support/scratch_user.h"
#include "update/signature.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The files under `folder` (relative paths) whose bytes hold `text`.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file(error) &&
            test::read_file(entry->path()).find(text) != std::string::npos) {
            found.push_back(fs::relative(entry->path(), folder).string());
        }
    }
    return found;
}

class AppTest : public ::testing::Test {
protected:
    static const Origin& service() {
        static const Origin origin = *parse_origin(config::kServiceOrigin);
        return origin;
    }

    static test::TlsFiles& tls() {
        static test::TlsFiles files = [] {
            auto made = test::make_test_tls({service().host});
            test::enter_test_namespace(made,
                                       {.local_hosts = {service().host}, .private_network = true});
            return made;
        }();
        return files;
    }

    void SetUp() override {
        ASSERT_EQ(service().scheme, "https");
        server.emplace(tls(), test::pages_folder(), "127.0.0.1", service().port);
    }

    static test::Child start(const std::vector<std::string>& removed_env = {}) {
        return test::Child::start({NIMBREL_PROGRAM}, {}, removed_env);
    }

    // Waits for the program's page to report, then for its window. A program whose page never
    // reports is ended, and what it said goes with the failure.
    test::TopLevel shown(test::Child& program) {
        const json got = server->next_report();
        if (!got.is_object()) {
            program.signal(SIGKILL);
            (void)program.wait(
                std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience));
            ADD_FAILURE() << "the program's page never reported; the program said:\n"
                          << program.read_stderr();
            return {};
        }
        EXPECT_EQ(got.value("href", ""), std::string(config::kServiceOrigin) + "/");
        return window_of(program);
    }

    static test::TopLevel window_of(const test::Child& program) {
        std::optional<test::TopLevel> window;
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        while (!window && std::chrono::steady_clock::now() < deadline) {
            window = test::find_top_level(program.pid(), "Nimbrel");
        }
        EXPECT_TRUE(window) << "no shown window titled Nimbrel";
        return window.value_or(test::TopLevel{});
    }

    // Waits for the program's end and answers what it said on standard error; an exit status
    // other than 0 fails the test with that text. One that does not end in time is killed.
    static std::string expect_ends_with_0(test::Child& program) {
        const auto status =
            program.wait(std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience));
        if (!status) {
            program.signal(SIGKILL);
            (void)program.wait(
                std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience));
        }
        std::string said = program.read_stderr();
        EXPECT_EQ(status, 0) << "what the program said:\n" << said;
        return said;
    }

    std::optional<test::TestServer> server;
};

TEST_F(AppTest, main_window_opens_centred_at_its_size_with_its_minimum_on_the_service_root) {
    test::Child program = start();
    const json got = server->next_report();
    EXPECT_EQ(got["href"], std::string(config::kServiceOrigin) + "/");
    EXPECT_EQ(got["title"], "Nimbrel");
    EXPECT_EQ(got["results"][2]["value"], (json{{"width", 1280}, {"height", 820}}));

    const auto window = window_of(program);
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 820);
    EXPECT_EQ(window.x, (window.screen_width - 1280) / 2);
    EXPECT_EQ(window.y, (window.screen_height - 820) / 2);
    EXPECT_EQ(window.min_size, (std::pair{900, 600}));
    // The page sees the same position the window manager does.
    EXPECT_EQ(got["results"][3]["value"], (json{{"x", window.x}, {"y", window.y}}));

    program.signal(SIGTERM);
    expect_ends_with_0(program);
}

TEST_F(AppTest, its_windows_go_by_the_identifier_and_pages_keep_their_data_in_its_own_folders) {
    // A user of its own, whose data, cache and configuration folders start empty.
    test::ScratchUser user;
    const std::string id(config::kAppIdentifier);
    test::Child program = start();
    // The page has stored a cookie and a local storage value before it reports.
    const test::TopLevel window = shown(program);

    // The desktop ties the window to the desktop entry of that name, and shows its icon.
    EXPECT_EQ(window.wm_class, (std::pair{id, id}));
    EXPECT_TRUE(window.icon_size) << "the window has no icon";

    const fs::path data = user.root() / "data" / id / "webkit";
    const fs::path cache = user.root() / "cache" / id / "webkit";
    std::vector<std::string> cookie_files;
    std::vector<std::string> storage_files;
    // The engine writes both a moment after the page stores them.
    EXPECT_TRUE(test::eventually([&] {
        cookie_files = files_holding(data, "nimbrel-probe-cookie");
        storage_files = files_holding(data, "nimbrel-probe-storage");
        return !cookie_files.empty() && !storage_files.empty();
    })) << "cookie in "
        << testing::PrintToString(cookie_files) << ", local storage in "
        << testing::PrintToString(storage_files);
    program.signal(SIGTERM);
    expect_ends_with_0(program);

    // Its caches are in a folder of its own too, and every folder it made is the user's alone.
    EXPECT_TRUE(fs::is_directory(cache) && !fs::is_empty(cache)) << cache;
    for (const auto& folder : {data.parent_path(), data, cache.parent_path(), cache}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    // The engine wrote nowhere else: not beside its folders (where its defaults would put
    // things once the program has a name), nor in a "webkitgtk" folder (its defaults without
    // one) in the user's data, cache or home folders.
    for (const auto& folder : {data.parent_path(), cache.parent_path()}) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"webkit"}) << folder;
    }
    std::vector<std::string> defaults;
    for (const char* folder : {"data", "cache", "home"}) {
        for (const auto& entry : fs::recursive_directory_iterator(user.root() / folder)) {
            if (entry.path().filename() == "webkitgtk") {
                defaults.push_back(entry.path().string());
            }
        }
    }
    EXPECT_TRUE(defaults.empty()) << testing::PrintToString(defaults);
}

TEST_F(AppTest, without_its_web_process_extension_beside_it_the_program_answers_no_command) {
    // A saved configuration, and the log on: without Node.js beside it either, the runner's
    // start fails, and the log says why.
    test::ScratchUser user;
    user.env().set("NIMBREL_LOG", "1");
    const std::string id(config::kAppIdentifier);
    fs::create_directories(user.root() / "config" / id);
    std::ofstream(user.root() / "config" / id / "cau-hinh.json")
        << json{{"nut", "nut-alone"}, {"token", "token-alone"}, {"trung_tam", ""}}.dump();
    // The program alone in a folder of its own: no web-extensions/ beside it.
    const auto folder =
        std::filesystem::temp_directory_path() / ("nimbrel-alone-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(NIMBREL_PROGRAM, folder / "nimbrel");
    test::Child program = test::Child::start({(folder / "nimbrel").string()});

    const json got = server->next_report();
    EXPECT_EQ(got["href"], std::string(config::kServiceOrigin) + "/");
    const std::string refusal = "the command bridge could not be reached: the shell's "
                                "web-process extension is not loaded";
    EXPECT_EQ(got["title"], (json{{"error", refusal}}));
    ASSERT_EQ(got["results"].size(), 4u) << got;
    for (const auto& result : got["results"]) {
        EXPECT_EQ(result.value("ok", true), false) << result;
        EXPECT_EQ(result.value("error", ""), refusal) << result;
    }
    // The supervisor's start comes after its update check, whenever that ends.
    const fs::path log = user.root() / "state" / id / "nimbrel.log";
    const std::string failed =
        " runner start failed: thieu Node dong kem (" + (folder / "node").string() + ")\n";
    EXPECT_TRUE(test::eventually([&] {
        return test::read_file(log).find(failed) != std::string::npos;
    })) << test::read_file(log);

    program.signal(SIGTERM);
    const std::string said = expect_ends_with_0(program);
    EXPECT_NE(said.find("the command bridge's web-process extension is missing"),
              std::string::npos);
    std::filesystem::remove_all(folder);
}

// With the log on, three runs of the real program: with the service there (its update endpoint
// answers 404), with a service whose certificate nobody trusts, and with no service at all.
// The log says why the page and the update check failed each time, in words that tell a
// refused certificate from no service, and holds the saved token nowhere.
TEST_F(AppTest, with_the_log_on_a_run_says_why_its_page_and_update_failed_and_never_the_token) {
    test::ScratchUser user;
    user.env().set("NIMBREL_LOG", "1");
    const std::string id(config::kAppIdentifier);
    const std::string token = "token-of-app-test-7f3a";
    fs::create_directories(user.root() / "config" / id);
    // A token without the protected form's prefix reads as plain text; the runner starts.
    std::ofstream(user.root() / "config" / id / "cau-hinh.json")
        << json{{"nut", "nut-app-test"}, {"token", token}, {"trung_tam", ""}}.dump();
    const fs::path log = user.root() / "state" / id / "nimbrel.log";
    const std::string root = std::string(config::kServiceOrigin) + "/";
    const auto logged = [&](const std::string& text) {
        return test::eventually(
            [&] { return test::read_file(log).find(text) != std::string::npos; });
    };

    // The service is there; its update endpoint is not.
    {
        test::Child program = start();
        shown(program);
        EXPECT_TRUE(logged("runner started (pid ")) << test::read_file(log);
        EXPECT_TRUE(logged("update check " + std::string(config::kServiceOrigin) +
                           "/update/linux/x86_64/" + std::string(config::kVersion) +
                           ": status 404"))
            << test::read_file(log);
        EXPECT_TRUE(logged("update check failed: Could not fetch a valid release JSON"));
        program.signal(SIGTERM);
        expect_ends_with_0(program);
        EXPECT_TRUE(logged(") as the program ends"));
    }
    const auto port = service().port;
    // A service whose certificate comes from a CA that nobody here trusts.
    server.reset();
    {
        auto untrusted = test::make_test_tls({service().host});
        test::TestServer impostor(untrusted, test::pages_folder(), "127.0.0.1", port);
        test::Child program = start();
        EXPECT_TRUE(logged("window main: could not load " + root +
                           ": its certificate was refused (its issuer is not trusted)"))
            << test::read_file(log);
        EXPECT_TRUE(logged("unable to get local issuer certificate")) << test::read_file(log);
        program.signal(SIGTERM);
        expect_ends_with_0(program);
    }
    // No service at all.
    {
        const auto before = test::read_file(log).size();
        test::Child program = start();
        EXPECT_TRUE(test::eventually([&] {
            return test::read_file(log).find("window main: could not load " + root + ": ",
                                             before) != std::string::npos;
        })) << test::read_file(log);
        program.signal(SIGTERM);
        expect_ends_with_0(program);
        const auto text = test::read_file(log).substr(before);
        EXPECT_EQ(text.find("certificate"), std::string::npos) << text;
        EXPECT_NE(text.find("Could not connect"), std::string::npos) << text;
    }

    const std::string text = test::read_file(log);
    std::istringstream lines(text);
    const std::regex line_form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [a-z]+ .*)");
    int starts = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, line_form)) << line;
        starts += line.find(" start Nimbrel " + std::string(config::kVersion) +
                            ", installer kind ") != std::string::npos;
    }
    EXPECT_EQ(starts, 3) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(fs::status(log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(log.parent_path()).permissions(), fs::perms::owner_all);
    // Printed for the documentation's example.
    std::printf("%s", text.c_str());
}

TEST_F(AppTest, the_version_option_prints_the_builds_values_without_a_display_or_a_window) {
    test::ScratchUser user;
    user.env().set("NIMBREL_LOG", "1");
    test::Child program =
        test::Child::start({NIMBREL_PROGRAM, "--version"}, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(program.wait(std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience)),
              0);
    std::string printed;
    char buffer[512];
    for (ssize_t got; (got = read(program.stdout_fd(), buffer, sizeof buffer)) > 0;) {
        printed.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(
        printed,
        "version: " + std::string(config::kVersion) +
            "\ninstaller kind: unknown\nservice origin: " + std::string(config::kServiceOrigin) +
            "\nidentifier: " + std::string(config::kAppIdentifier) +
            "\nupdate key id: " + public_key_id(config::kUpdatePubkey).value() + "\n");
    EXPECT_EQ(program.read_stderr(), "");
    // Nothing was started that would say so in the log.
    EXPECT_FALSE(fs::exists(user.root() / "state"));
}

TEST_F(AppTest, closing_the_main_window_ends_the_program_with_status_0) {
    test::Child program = start();
    const test::TopLevel window = shown(program);
    test::request_close(window.id);
    expect_ends_with_0(program);
}

TEST_F(AppTest, termination_signals_end_the_program_like_closing_the_main_window) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        test::Child program = start();
        shown(program);
        program.signal(signal_number);
        expect_ends_with_0(program);
    }
}

TEST_F(AppTest, a_shell_that_cannot_be_built_says_so_and_starts_nothing) {
    // With the log on, which says it too: a windowed program's standard error is read by nobody.
    test::ScratchUser user;
    user.env().set("NIMBREL_LOG", "1");
    test::Child program = start({"DISPLAY", "WAYLAND_DISPLAY"});
    const auto status =
        program.wait(std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience));
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    const std::string error = program.read_stderr();
    EXPECT_TRUE(error.starts_with("khong khoi dong duoc app")) << error;
    EXPECT_NE(error.find("cannot open a display"), std::string::npos) << error;
    // Nothing asked the service for anything: no page, no update check.
    EXPECT_TRUE(server->requests().empty());
    const std::string logged = test::read_file(user.root() / "state" /
                                               std::string(config::kAppIdentifier) / "nimbrel.log");
    EXPECT_NE(logged.find("Z start khong khoi dong duoc app: cannot open a display"),
              std::string::npos)
        << logged;
}

TEST_F(AppTest, a_second_start_runs_an_independent_instance) {
    test::Child first = start();
    shown(first);
    test::Child second = start();
    shown(second);

    first.signal(SIGTERM);
    expect_ends_with_0(first);
    // The second instance goes on with its own window.
    EXPECT_EQ(second.wait(0ms), std::nullopt);
    EXPECT_TRUE(test::find_top_level(second.pid(), "Nimbrel"));
    second.signal(SIGTERM);
    expect_ends_with_0(second);
}

} // namespace
} // namespace nimbrel
