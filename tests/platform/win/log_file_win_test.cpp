// The diagnostic log's file on Windows, under Wine: appends through FILE_APPEND_DATA, the move
// to the one older file when a line would pass the limit, and lines of many threads, whole.
#include "platform/log_file.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <vector>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

// Splits at each newline and drops it: "a\nb\n" and "a\nb" both give a and b, and empty text gives
// no lines. A blank line inside the text stays as an empty string, so the caller's pattern check
// would catch it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(LogFileWin, a_line_that_would_pass_the_limit_starts_a_new_file_and_one_older_is_kept) {
    test::TempFolder scratch;
    const fs::path log = scratch.path() / L"state" / L"nimbrel.log";
    const fs::path older = scratch.path() / L"state" / L"nimbrel.log.1";
    // ASSERT_TRUE leaves only this lambda, so a failed append is reported but the test runs on.
    const auto append = [&](char c) {
        ASSERT_TRUE(append_log_line(log, std::string(25, c) + "\n", 100));
    };
    // Each line is 26 bytes with its newline, so three make 78 and still fit in 100; the fourth
    // would make 104.
    for (char c : {'a', 'b', 'c'}) {
        append(c);
    }
    EXPECT_FALSE(fs::exists(older));
    append('d');
    EXPECT_EQ(lines_of(test::read_file(older)),
              (std::vector<std::string>{std::string(25, 'a'), std::string(25, 'b'),
                                        std::string(25, 'c')}));
    EXPECT_EQ(test::read_file(log), std::string(25, 'd') + "\n");
    // After d the log holds 26 bytes; e and f bring it to 78, and g forces a second move, which
    // replaces the older file's a, b and c with d, e and f.
    for (char c : {'e', 'f', 'g'}) {
        append(c);
    }
    EXPECT_EQ(lines_of(test::read_file(older)).front(), std::string(25, 'd'));
    EXPECT_EQ(test::read_file(log), std::string(25, 'g') + "\n");
}

TEST(LogFileWin, lines_of_many_threads_never_interleave_even_across_moves) {
    test::TempFolder scratch;
    const fs::path path = scratch.path() / L"nimbrel.log";
    const Log log(log_file(path, 8 * 1024));
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) {
                log.write("test", "thread ", t, " line ", i, " ", std::string(40, 'x'));
            }
        });
    }
    // Every writer must have ended before the files are read, or a move could fall between the two
    // reads.
    for (auto& thread : threads) {
        thread.join();
    }
    // regex_match needs the entire line to fit, so a cut line or two run together fail.
    const std::regex whole(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z test thread \d line \d+ x{40})");
    std::size_t count = 0;
    for (const auto& file : {path, fs::path(path.wstring() + L".1")}) {
        for (const auto& line : lines_of(test::read_file(file))) {
            EXPECT_TRUE(std::regex_match(line, whole)) << line;
            ++count;
        }
    }
    // The 800 lines of under 90 bytes far exceed both files, so early ones are lost to moves. One
    // full file holds about 91 lines, above the bound of 81.
    EXPECT_GT(count, 8u * 1024 / 100);
}

} // namespace
} // namespace nimbrel
