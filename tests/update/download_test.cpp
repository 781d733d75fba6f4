/*
 * Tests the installer download in three parts: reading the announced size, turning byte counts
 * into percentages, and whole downloads from a local HTTPS server. The first two call
 * announced_size and DownloadProgress directly. The rest define routes with serve(), download
 * through fetch() and compare the returned bytes and the collected reports. Several routes
 * announce a size that differs from the body, since the size may steer progress but must not
 * decide how much is kept.
 */
#include "update/download.h"
#include "update/support/https_fixture.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string_view>

using namespace nimbrel::test;
using namespace std::chrono_literals;
using nimbrel::announced_size;
using nimbrel::download_installer;
using nimbrel::DownloadOptions;
using nimbrel::DownloadProgress;
using nlohmann::json;

namespace {

// One call of the progress callback. Equality lets whole sequences be compared at once.
struct Report {
    std::int64_t percentage;
    std::uint64_t received;
    bool operator==(const Report&) const = default;
};

// The reports must climb: each percentage above the one before, bytes never falling.
void expect_climbing(const std::vector<Report>& reports) {
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].percentage, reports[i - 1].percentage);
        EXPECT_GE(reports[i].received, reports[i - 1].received);
    }
}

class Download : public HttpsFixture {
protected:
    std::expected<std::vector<unsigned char>, std::string>
    fetch(const std::string& path, std::chrono::milliseconds stall = 60s) {
        // Cleared first, so reports holds the calls of the latest fetch alone, also when that
        // fetch fails.
        reports.clear();
        return download_installer(DownloadOptions{.url = server->url(path),
                                                  .stall_limit = stall,
                                                  .ca_file = ca.ca_file(),
                                                  .abandoned = {}},
                                  [this](std::int64_t p, std::uint64_t r) {
                                      reports.push_back({p, r});
                                  });
    }
    std::vector<Report> reports;
};

} // namespace

TEST(DownloadSize, reads_content_length_as_an_unsigned_decimal_with_an_optional_plus) {
    // 18446744073709551615 is the largest 64-bit value; one more must give no size instead of
    // wrapping to 0. A single plus is accepted, but digits have to follow it, and nothing else may
    // stand in the text.
    struct Case {
        const char* text;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"123", 123},
        {"+5", 5},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"-5", std::nullopt},
        {"5 5", std::nullopt},
        {"0x10", std::nullopt},
        {"ten", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(announced_size(c.text), c.size) << c.text;
    }
}

TEST(DownloadProgressRule, reports_each_whole_percentage_once_and_never_without_a_size) {
    std::vector<Report> reports;
    auto record = [&](std::int64_t p, std::uint64_t r) { reports.push_back({p, r}); };

    DownloadProgress sized(record);
    for (int i = 0; i < 1000; ++i) {
        sized.received(3, 3000); // 0.1 % each
    }
    // 0 to 100 makes 101 reports out of 1000 calls. The first call has 3 of 3000 bytes, 0.1 %,
    // which rounds down to 0 and is still reported.
    EXPECT_EQ(reports.size(), 101u);
    EXPECT_EQ(reports.front(), (Report{0, 3}));
    EXPECT_EQ(reports.back(), (Report{100, 3000}));
    expect_climbing(reports);

    reports.clear();
    DownloadProgress longer(record);
    longer.received(50, 100);
    longer.received(50, 100);
    // The total is now 600 of 100 bytes. 100 was already reported, so neither this call nor the
    // next adds a report, and the percentage stays capped.
    longer.received(500, 100);
    longer.received(500, 100);
    EXPECT_EQ(reports, (std::vector<Report>{{50, 50}, {100, 100}}));

    reports.clear();
    DownloadProgress unsized(record);
    unsized.received(10, std::nullopt);
    unsized.received(10, std::nullopt);
    DownloadProgress zero(record);
    // An announced size of 0 counts as no size; a percentage of it would divide by zero.
    zero.received(10, 0);
    EXPECT_TRUE(reports.empty());

    DownloadProgress huge(record);
    // Multiplying this count by 100 would overflow 64 bits. UINT64_MAX is odd, so its half is
    // rounded down and lies just below 50 %.
    huge.received(UINT64_MAX / 2, UINT64_MAX); // 49.99…%
    EXPECT_EQ(reports, (std::vector<Report>{{49, UINT64_MAX / 2}}));
}

TEST_F(Download, follows_the_announced_size_or_stays_silent_without_one) {
    std::string body(300000, 'b');
    body[0] = 'A';
    // With chunked transfer the chunks mark the end of the body, so Content-Length can say 0, 1000
    // or +300000 while 300000 bytes arrive.
    serve({
        {"/sized", json::array({{{"body", body}}})},
        {"/unsized", json::array({{{"body", body}, {"content_length", "none"}}})},
        {"/zero", json::array({{{"body", body}, {"content_length", "0"}, {"chunked", true}}})},
        {"/longer", json::array({{{"body", body}, {"content_length", "1000"}, {"chunked", true}}})},
        {"/plus",
         json::array({{{"body", body}, {"content_length", "+300000"}, {"chunked", true}}})},
    });

    auto sized = fetch("/sized");
    ASSERT_TRUE(sized) << sized.error();
    EXPECT_EQ(std::string(sized->begin(), sized->end()), body);
    ASSERT_FALSE(reports.empty());
    // How many pieces the body arrives in is open, so there is only an upper bound: one report for
    // each value from 0 to 100.
    EXPECT_LE(reports.size(), 101u);
    EXPECT_EQ(reports.back(), (Report{100, body.size()}));
    expect_climbing(reports);

    auto unsized = fetch("/unsized");
    ASSERT_TRUE(unsized) << unsized.error();
    EXPECT_EQ(unsized->size(), body.size());
    EXPECT_TRUE(reports.empty());

    auto zero = fetch("/zero");
    ASSERT_TRUE(zero) << zero.error();
    EXPECT_EQ(zero->size(), body.size());
    EXPECT_TRUE(reports.empty());

    auto longer = fetch("/longer");
    ASSERT_TRUE(longer) << longer.error();
    EXPECT_EQ(longer->size(), body.size());
    // One report means that the first piece already reached the announced 1000 bytes; the other
    // 299000 bytes add none.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].percentage, 100);

    auto plus = fetch("/plus");
    ASSERT_TRUE(plus) << plus.error();
    EXPECT_EQ(reports.back(), (Report{100, body.size()}));
    expect_climbing(reports);

    for (const auto& request : server->requests()) {
        EXPECT_EQ(request["headers"]["Accept"], "application/octet-stream");
        EXPECT_EQ(request["headers"]["User-Agent"], nimbrel::update_user_agent());
    }
}

TEST_F(Download, a_large_body_arrives_whole_whether_it_keeps_to_its_announced_size_or_not) {
    // Large enough for the buffer to be backed ahead of the writer on a thread of its own.
    constexpr std::size_t kSize = 40u << 20;
    // Each 4 KiB block starts with its own number, so a block out of place shows.
    std::string body(kSize, 'x');
    // 40 MiB give 10240 blocks, numbered 0 to 10239. The number overwrites the filler in place, so
    // the body's length stays the same.
    for (std::size_t at = 0; at < body.size(); at += 4096) {
        std::string number = std::to_string(at / 4096) + ":";
        body.replace(at, number.size(), number);
    }
    auto file = dir / "large.bin";
    {
        // The inner scope closes the stream, so the whole file is written out before the server
        // reads it.
        std::ofstream out(file, std::ios::binary);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    struct Case {
        const char* path;
        const char* content_length;
        // The body's 40 MiB against the announced size, rounded down and capped at 100: 40 of 48
        // MiB is 83.3 %, so 83.
        std::int64_t last_percentage;
    } cases[] = {
        {"/as-announced", "auto", 100},
        {"/longer", "33554432", 100}, // 32 MiB: the buffer has to move near the end
        {"/shorter", "50331648", 83}, // 48 MiB: the body ends before the buffer is full
    };
    json routes = json::object();
    for (const auto& c : cases) {
        // Only a wrong Content-Length needs chunked transfer; without it the client would go by
        // the announced size and cut the body short or wait for more.
        routes[c.path] = json::array({{{"body_file", file.string()},
                                       {"content_length", c.content_length},
                                       {"chunked", std::string_view(c.content_length) != "auto"}}});
    }
    serve(routes);
    for (const auto& c : cases) {
        auto got = fetch(c.path);
        ASSERT_TRUE(got) << c.path << ": " << got.error();
        ASSERT_EQ(got->size(), body.size()) << c.path;
        EXPECT_EQ(std::memcmp(got->data(), body.data(), body.size()), 0) << c.path;
        ASSERT_FALSE(reports.empty()) << c.path;
        EXPECT_EQ(reports.back().percentage, c.last_percentage) << c.path;
        expect_climbing(reports);
    }
}

TEST_F(Download, fails_on_another_status_a_stall_or_plain_http) {
    serve({
        {"/missing", json::array({{{"status", 404}, {"body", "not here"}}})},
        {"/stalls",
         json::array({{{"body", std::string(20000, 's')}, {"stall_after", 5000}, {"stall", 30}}})},
        {"/to-http",
         json::array({{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/x"}}}}})},
    });
    auto missing = fetch("/missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Download request failed with status: 404");
    EXPECT_TRUE(reports.empty());

    // The server pauses after 5000 of the 20000 bytes, and the short limit keeps the test from
    // waiting out the pause. What arrived before it has been reported, so a failed download can
    // leave progress behind.
    auto stalled = fetch("/stalls", 700ms);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "no data arrived for 700 ms");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().received, 5000u);

    EXPECT_FALSE(fetch("/to-http"));
}
