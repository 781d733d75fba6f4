// The diagnostic log: its lines, its bound and its one older file, appends from many threads at
// once, and when a run writes it at all.
#include "base/config.h"
#include "platform/diagnostic_log.h"
#include "platform/log_file.h"
#include "support/scratch_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::lines_of;
using test::read_file;

unsigned mode_of(const fs::path& path) {
    struct stat s {};
    EXPECT_EQ(::stat(path.c_str(), &s), 0) << path;
    return s.st_mode & 0777;
}

TEST(LogLine, starts_with_the_utc_time_and_the_component_and_stays_one_line) {
    const auto when = sys_days{2027y / January / 4} + 14h + 37min + 59s + 123ms;
    struct Case {
        std::string_view text;
        std::string_view line;
    } cases[] = {
        {"check: newer release 0.1.27",
         "2027-01-04T14:37:59.123Z update check: newer release 0.1.27\n"},
        {"", "2027-01-04T14:37:59.123Z update \n"},
        // A text from outside (an engine's message, a server's) cannot start a line of its own.
        {"a\nb\r\tc\x7f", "2027-01-04T14:37:59.123Z update a\\x0Ab\\x0D\\x09c\\x7F\n"},
        {"không kết nối", "2027-01-04T14:37:59.123Z update không kết nối\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_line(when, "update", c.text), c.line) << c.text;
    }
    EXPECT_EQ(rfc3339_utc(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms),
              "1999-12-31T23:59:59.999Z");
    EXPECT_EQ(rfc3339_utc(sys_days{2028y / February / 29} + 1ms), "2028-02-29T00:00:00.001Z");
}

TEST(LogLine, urls_lose_their_query_fragment_and_user_information) {
    struct Case {
        std::string_view url;
        std::string_view logged;
    } cases[] = {
        {"https://nimbrel.test/releases/setup.run?token=abc#x",
         "https://nimbrel.test/releases/setup.run"},
        {"https://nimbrel.test/#/may?token=abc", "https://nimbrel.test/"},
        {"https://user:secret@nimbrel.test:8443/a?b", "https://nimbrel.test:8443/a"},
        {"https://nimbrel.test/a@b/c", "https://nimbrel.test/a@b/c"},
        {"nimbrel-app://localhost/index.html", "nimbrel-app://localhost/index.html"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loggable_url(c.url), c.logged) << c.url;
    }
}

TEST(LogLine, the_users_variable_turns_it_on_or_off_over_the_setting) {
    struct Case {
        bool setting;
        std::optional<std::string_view> variable;
        bool on;
    } cases[] = {
        {false, std::nullopt, false}, {true, std::nullopt, true},
        {false, "1", true},           {true, "1", true},
        {true, "0", false},           {false, "0", false},
        {false, "", false},           {true, "", true},
        {false, "yes", false},        {true, "off", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_wanted(c.setting, c.variable), c.on)
            << c.setting << " " << c.variable.value_or("(unset)");
    }
}

TEST(LogFile, a_line_that_would_pass_the_limit_starts_a_new_file_and_one_older_is_kept) {
    test::ScratchDir dir;
    // A folder the log makes itself, below one that exists.
    const fs::path log = dir / "state/nimbrel/nimbrel.log";
    const fs::path older = dir / "state/nimbrel/nimbrel.log.1";
    const auto append = [&](char c) {
        std::string text(25, c); // with its "\n", 26 bytes
        text.push_back('\n');
        ASSERT_TRUE(append_log_line(log, text, 100));
    };
    append('a');
    EXPECT_EQ(mode_of(log.parent_path()), 0700u);
    EXPECT_EQ(mode_of(log), 0600u);
    append('b');
    append('c'); // 78 bytes: a fourth line would make 104
    EXPECT_FALSE(fs::exists(older));
    append('d');
    EXPECT_EQ(lines_of(read_file(older)),
              (std::vector<std::string>{std::string(25, 'a'), std::string(25, 'b'),
                                        std::string(25, 'c')}));
    EXPECT_EQ(read_file(log), std::string(25, 'd') + "\n");
    EXPECT_EQ(mode_of(log), 0600u);
    for (char c : {'e', 'f', 'g'}) {
        append(c);
    }
    // The second move replaces the older file: two files at most, the newest lines kept.
    EXPECT_EQ(lines_of(read_file(older)).front(), std::string(25, 'd'));
    EXPECT_EQ(read_file(log), std::string(25, 'g') + "\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(log.parent_path())) {
        names.push_back(entry.path().filename());
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"nimbrel.log", "nimbrel.log.1"}));

    // A line longer than the limit still goes in, into a file of its own.
    ASSERT_TRUE(append_log_line(log, std::string(150, 'h') + "\n", 100));
    EXPECT_EQ(read_file(log), std::string(150, 'h') + "\n");
}

TEST(LogFile, lines_of_many_threads_never_interleave_even_across_moves) {
    test::ScratchDir dir;
    const fs::path path = dir / "nimbrel.log";
    const Log log(log_file(path, 16 * 1024));
    constexpr int kThreads = 6;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                log.write("test", "thread ", t, " line ", i, " ", std::string(40, 'x'));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::regex whole(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z test thread \d line \d+ x{40})");
    std::size_t count = 0;
    for (const auto& file : {path, fs::path(path.string() + ".1")}) {
        const auto text = read_file(file);
        EXPECT_TRUE(text.ends_with('\n'));
        for (const auto& line : lines_of(text)) {
            EXPECT_TRUE(std::regex_match(line, whole)) << line;
            ++count;
        }
        // Writers that meet the limit together may each have put their line in: the bound
        // holds up to one line of each.
        EXPECT_LE(text.size(), 16u * 1024 + kThreads * 100) << file;
    }
    // Each file holds what fits; older lines went with the files replaced.
    EXPECT_GT(count, 16u * 1024 / 100);
}

TEST(DiagnosticLog, goes_to_the_users_state_folder_when_the_variable_or_the_setting_says_so) {
    test::ScratchDir dir;
    test::ScratchEnv env;
    env.set("XDG_STATE_HOME", (dir / "state").string());
    const fs::path expected = dir / "state" / std::string(config::kAppIdentifier) / "nimbrel.log";
    EXPECT_EQ(diagnostic_log_path(), expected);

    env.set("NIMBREL_LOG", "1");
    const Log on = diagnostic_log();
    ASSERT_TRUE(on.on());
    EXPECT_EQ(on.path(), expected);
    on.write("start", "one line");
    EXPECT_TRUE(read_file(expected).ends_with(" start one line\n")) << read_file(expected);

    env.set("NIMBREL_LOG", "0");
    EXPECT_FALSE(diagnostic_log().on());
    EXPECT_EQ(diagnostic_log().path(), std::nullopt);
    env.unset("NIMBREL_LOG");
    EXPECT_EQ(diagnostic_log().on(), config::kLogByDefault);

    // Without XDG_STATE_HOME: the home folder's .local/state.
    env.unset("XDG_STATE_HOME");
    env.set("HOME", (dir / "home").string());
    EXPECT_EQ(diagnostic_log_path(),
              dir / "home/.local/state" / std::string(config::kAppIdentifier) / "nimbrel.log");
}

} // namespace
} // namespace nimbrel
