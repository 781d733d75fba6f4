/*
 * Checks how the record of a failed update is read, how long it holds back the next try and when
 * it is removed. The tests go from the parser and the waiting time to decide_failed_update, which
 * gets the record, both versions and the time as arguments, and end with check_failed_update,
 * which works on a real file in a scratch user's config folder. Apart from the waiting times, the
 * cases build on one sample record, kRecord, or one moment of failure, kAt, so the two must name
 * the same time. Each case carries a label or its input into the failure message.
 */
#include "base/config.h"
#include "support/scratch_user.h"
#include "update/failed_update.h"

#include <gtest/gtest.h>

namespace nimbrel {
// Failures show the record's fields rather than its bytes.
void PrintTo(const FailedUpdate& r, std::ostream* out) {
    *out << "{" << r.version.text() << ", " << (r.kind == SetupKind::Full ? "full" : "thin") << ", "
         << r.failures << ", " << r.at.time_since_epoch().count() << ", \"" << r.reason << "\"}";
}
} // namespace nimbrel

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nimbrel::FailedUpdate;
using nimbrel::FailedUpdateAction;
using nimbrel::parse_version;
using nimbrel::SetupKind;
using nimbrel::Version;

// value() throws on text that is not a version, so a mistyped version in a table fails the test
// instead of being compared.
Version v(const char* text) {
    return parse_version(text).value();
}

// 2027-01-04T14:38:00Z
const sys_seconds kAt = sys_days(year(2027) / January / 4) + hours(14) + minutes(38);

// The final line feed belongs to the record: the parser refuses the text without it. The parser
// test's expected value repeats these fields, so change both together.
const std::string kRecord = "phien_ban=0.1.27\n"
                            "loai=full\n"
                            "so_lan=2\n"
                            "luc=2027-01-04T14:38:00Z\n"
                            "ly_do=cannot lay out the new files beside /home/a/Nimbrel app\n";

// kRecord with one text replaced.
std::string with(std::string_view from, std::string_view to) {
    // Only the first match is replaced: with("\n", "\r\n") alters just the first line's end. When
    // `from` does not occur, find returns npos and replace throws, so a case cannot silently test
    // the unchanged record.
    std::string text = kRecord;
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(FailedUpdateRecord, reads_exactly_the_five_lines_the_setup_programs_write) {
    const FailedUpdate expected{.version = v("0.1.27"),
                                .kind = SetupKind::Full,
                                .failures = 2,
                                .at = kAt,
                                .reason =
                                    "cannot lay out the new files beside /home/a/Nimbrel app"};
    // Copies the expected record, alters one field and wraps it in an optional, the type the
    // parser's result is compared with.
    auto changed = [&](auto change) {
        FailedUpdate r = expected;
        change(r);
        return std::optional<FailedUpdate>(r);
    };
    struct Case {
        const char* what;
        // A std::string and not a C string, since one case holds a NUL byte; that case passes the
        // length 11 because the text would otherwise end at the NUL.
        std::string file;
        // The refused texts are near misses of the accepted ones. A count runs from 1 to 999999999
        // without leading zeros, so 02 and 1000000000 give no record at all instead of a corrected
        // one.
        std::optional<FailedUpdate> expected; // nullopt: no record
    } cases[] = {
        {"the record", kRecord, expected},
        {"a thin setup program", with("loai=full", "loai=thin"),
         changed([](FailedUpdate& r) { r.kind = SetupKind::Thin; })},
        {"a pre-release with build metadata", with("0.1.27", "1.2.0-beta.1+abc"),
         changed([](FailedUpdate& r) { r.version = v("1.2.0-beta.1+abc"); })},
        {"an empty reason",
         with("ly_do=cannot lay out the new files beside /home/a/Nimbrel app", "ly_do="),
         changed([](FailedUpdate& r) { r.reason = ""; })},
        {"a Windows path with quotes, backslashes and Vietnamese in the reason",
         with("/home/a/Nimbrel app", "\"C:\\Users\\Nguyễn\\AppData\" = x"),
         changed([](FailedUpdate& r) {
             // The second equals sign stays in the reason: only the one after the key separates.
             // Quotes and backslashes come through as they are, with no unescaping.
             r.reason = "cannot lay out the new files beside \"C:\\Users\\Nguyễn\\AppData\" = x";
         })},
        {"the largest count", with("so_lan=2", "so_lan=999999999"),
         changed([](FailedUpdate& r) { r.failures = 999999999; })},
        {"a leap day", with("2027-01-04", "2028-02-29"), changed([](FailedUpdate& r) {
             // 2028 is a leap year, so this day exists; 2027-02-29 further down must be refused.
             r.at = sys_days(year(2028) / February / 29) + hours(14) + minutes(38);
         })},
        {"empty file", "", std::nullopt},
        {"the last line without its line feed", kRecord.substr(0, kRecord.size() - 1),
         std::nullopt},
        {"a line after the five", kRecord + "x=y\n", std::nullopt},
        {"an empty line after the five", kRecord + "\n", std::nullopt},
        {"carriage returns", with("\n", "\r\n"), std::nullopt},
        {"a byte-order mark", "\xEF\xBB\xBF" + kRecord, std::nullopt},
        {"two lines swapped", with("loai=full\nso_lan=2\n", "so_lan=2\nloai=full\n"), std::nullopt},
        {"a key in capitals", with("loai=", "LOAI="), std::nullopt},
        {"a space before the equals sign", with("loai=", "loai ="), std::nullopt},
        {"a missing line", with("so_lan=2\n", ""), std::nullopt},
        {"a version with a leading v", with("=0.1.27", "=v0.1.27"), std::nullopt},
        {"no version", with("=0.1.27", "="), std::nullopt},
        {"another kind", with("loai=full", "loai=Full"), std::nullopt},
        {"a count of zero", with("so_lan=2", "so_lan=0"), std::nullopt},
        {"a count with a leading zero", with("so_lan=2", "so_lan=02"), std::nullopt},
        {"a negative count", with("so_lan=2", "so_lan=-2"), std::nullopt},
        {"a count too large", with("so_lan=2", "so_lan=1000000000"), std::nullopt},
        {"a time with an offset", with("14:38:00Z", "14:38:00+00:00"), std::nullopt},
        {"a time with a fraction", with("14:38:00Z", "14:38:00.5Z"), std::nullopt},
        {"a time in lower case", with("T14:38:00Z", "t14:38:00z"), std::nullopt},
        {"no such day", with("2027-01-04", "2027-02-29"), std::nullopt},
        {"no such hour", with("T14", "T24"), std::nullopt},
        {"a tab in the reason", with("new files", "new\tfiles"), std::nullopt},
        {"broken UTF-8 in the reason", with("new files", "new \xC3 files"), std::nullopt},
        {"a NUL byte in the reason", with("new files", std::string("new \0 files", 11)),
         std::nullopt},
        {"a record far too long", with("ly_do=", "ly_do=" + std::string(9000, 'x')), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nimbrel::parse_failed_update(c.file), c.expected) << c.what;
    }
}

TEST(FailedUpdateBackOff, is_an_hour_doubling_with_each_failure_up_to_a_day) {
    // The wait is 2^(failures - 1) hours, cut at 24: five failures give 16 hours, six would give
    // 32 and get 24. The last count is the largest the parser accepts; doubling that often without
    // stopping at the cap would overflow.
    const std::pair<std::uint32_t, hours> cases[] = {
        {1, hours(1)},  {2, hours(2)},  {3, hours(4)},   {4, hours(8)},          {5, hours(16)},
        {6, hours(24)}, {7, hours(24)}, {64, hours(24)}, {999999999, hours(24)},
    };
    for (const auto& [failures, wait] : cases) {
        EXPECT_EQ(nimbrel::failed_update_back_off(failures), wait) << failures;
    }
}

TEST(FailedUpdateDecision, backs_off_only_the_full_release_that_failed_and_only_for_its_wait) {
    auto record = [](const char* version, SetupKind kind, std::uint32_t failures) {
        return std::optional<FailedUpdate>(FailedUpdate{
            .version = v(version), .kind = kind, .failures = failures, .at = kAt, .reason = "x"});
    };
    constexpr auto H = FailedUpdateAction::HandOver;
    constexpr auto B = FailedUpdateAction::BackOff;
    struct Case {
        const char* what;
        std::optional<FailedUpdate> record;
        // An offer newer than the failed version makes the record obsolete and clears it. An older
        // offer is handed over but leaves the record in place, since the failed release may be
        // offered again.
        const char* offered;
        // A running version equal to or above the failed one also clears the record, because that
        // update is no longer needed.
        const char* running;
        // Added to kAt to give the current time. The wait ends exactly on its last second: after
        // 59:59 the update is still held back, after one hour it goes ahead. A negative value is a
        // clock set back to before the failure, which must not block the update.
        seconds since_failure;
        FailedUpdateAction action;
        bool cleared;
        // Counted from the failure, not from now, and still set once the wait is over: one failure
        // and one hour passed gives HandOver with hours(1). It is empty when the record does not
        // hold back this offer.
        std::optional<seconds> next_try_after_failure;
    } cases[] = {
        {"no record", std::nullopt, "0.1.27", "0.1.26", {}, H, false, std::nullopt},
        {"the setup program's restart, right after its failure",
         record("0.1.27", SetupKind::Full, 1), "0.1.27", "0.1.26", seconds(0), B, false, hours(1)},
        {"a start within the first hour", record("0.1.27", SetupKind::Full, 1), "0.1.27", "0.1.26",
         minutes(59) + seconds(59), B, false, hours(1)},
        {"a start once the hour has passed", record("0.1.27", SetupKind::Full, 1), "0.1.27",
         "0.1.26", hours(1), H, false, hours(1)},
        {"three failures: four hours, not yet", record("0.1.27", SetupKind::Full, 3), "0.1.27",
         "0.1.26", hours(3), B, false, hours(4)},
        {"three failures: four hours passed", record("0.1.27", SetupKind::Full, 3), "0.1.27",
         "0.1.26", hours(4), H, false, hours(4)},
        {"many failures: a day at most", record("0.1.27", SetupKind::Full, 40), "0.1.27", "0.1.26",
         hours(24), H, false, hours(24)},
        {"the same version written otherwise", record("1.2.0-beta.1", SetupKind::Full, 1),
         "1.2.0-beta.1", "1.1.0", seconds(10), B, false, hours(1)},
        {"a newer release than the one that failed", record("0.1.27", SetupKind::Full, 1), "0.1.28",
         "0.1.26", seconds(10), H, true, std::nullopt},
        {"the failed version runs: it was installed after all",
         record("0.1.27", SetupKind::Full, 1), "0.1.28", "0.1.27", seconds(10), H, true,
         std::nullopt},
        {"a newer version runs", record("0.1.27", SetupKind::Full, 1), "0.1.29", "0.1.28",
         seconds(10), H, true, std::nullopt},
        {"an older release than the one that failed", record("0.1.28", SetupKind::Full, 1),
         "0.1.27", "0.1.26", seconds(10), H, false, std::nullopt},
        {"a thin setup program failed: the full one may follow at once",
         record("0.1.27", SetupKind::Thin, 1), "0.1.27", "0.1.26", seconds(0), H, false,
         std::nullopt},
        {"a thin setup program of an older release failed", record("0.1.27", SetupKind::Thin, 1),
         "0.1.28", "0.1.26", seconds(0), H, true, std::nullopt},
        {"the clock went back since the failure", record("0.1.27", SetupKind::Full, 1), "0.1.27",
         "0.1.26", -hours(30), H, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto decision = nimbrel::decide_failed_update(c.record, v(c.offered), v(c.running),
                                                      kAt + c.since_failure);
        EXPECT_EQ(decision.action, c.action) << c.what;
        EXPECT_EQ(decision.clear_record, c.cleared) << c.what;
        // Worked out from the case instead of listed: true only when the thin setup program failed
        // for the very version on offer. A thin failure of 0.1.27 counts for an offer of 0.1.27,
        // not for 0.1.28.
        EXPECT_EQ(decision.thin_failed, c.record && c.record->kind == SetupKind::Thin &&
                                            c.record->version == v(c.offered))
            << c.what;
        // The record comes back unchanged even when it is to be cleared.
        EXPECT_EQ(decision.record, c.record) << c.what;
        std::optional<sys_seconds> next_try;
        // Stays empty without a wait, so a next try reported for a record that does not apply
        // fails the comparison.
        if (c.next_try_after_failure) {
            next_try = kAt + *c.next_try_after_failure;
        }
        EXPECT_EQ(decision.next_try, next_try) << c.what;
    }
}

TEST(FailedUpdateCheck, reads_the_record_in_the_data_folder_and_removes_it_when_done_with) {
    // Must come first: check_failed_update takes no path and finds the file through the
    // environment that this object redirects.
    nimbrel::test::ScratchUser user;
    const fs::path file =
        user.root() / "config" / std::string(nimbrel::config::kAppIdentifier) / "cap-nhat-loi.txt";
    struct Case {
        const char* what;
        std::optional<std::string> file; // nullopt: none
        const char* offered;
        FailedUpdateAction action;
        // Whether the file is there after the check; false for the first case too, where none was
        // written.
        bool stays;
    } cases[] = {
        {"no record", std::nullopt, "0.1.27", FailedUpdateAction::HandOver, false},
        {"the offered version failed a minute ago", kRecord, "0.1.27", FailedUpdateAction::BackOff,
         true},
        {"a newer version is offered", kRecord, "0.1.28", FailedUpdateAction::HandOver, false},
        // Whoever wrote it, the next failure replaces it.
        {"an unreadable record", with("so_lan=2", "so_lan=two"), "0.1.27",
         FailedUpdateAction::HandOver, true},
    };
    for (const auto& c : cases) {
        // Each case starts without the program's folder, so a record kept by the case before
        // cannot leak in; write_file makes the folder again.
        fs::remove_all(file.parent_path());
        if (c.file) {
            nimbrel::test::write_file(file, *c.file);
        }
        // One minute after the failure lies well inside the two hours that kRecord's two failures
        // call for, so the offered version alone decides between the two readable cases.
        EXPECT_EQ(nimbrel::check_failed_update(v(c.offered), v("0.1.26"), kAt + minutes(1)).action,
                  c.action)
            << c.what;
        EXPECT_EQ(fs::exists(file), c.stays) << c.what;
        if (c.stays) {
            // A record that stays must be left byte for byte as it was, the unreadable one
            // included.
            EXPECT_EQ(nimbrel::test::read_file(file), *c.file) << c.what;
        }
    }
}

} // namespace
