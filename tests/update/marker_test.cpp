/*
 * Tests the small text file that carries a version from an update to a later start. One function
 * writes it, one deletes it, and the consuming one compares it with the version passed in, reports
 * a match and removes the file. Each test makes its ScratchUser first, before the data folder is
 * asked for.
 */
#include "platform/data_folder.h"
#include "support/scratch_user.h"
#include "update/marker.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nimbrel::consume_just_updated_marker;
using nimbrel::data_folder;
using nimbrel::delete_just_updated_marker;
using nimbrel::write_just_updated_marker;
using nimbrel::test::read_file;
using nimbrel::test::ScratchUser;
using nimbrel::test::write_file;

TEST(JustUpdatedMarker, is_written_as_the_bare_version_replacing_what_was_there) {
    ScratchUser user;
    fs::path file = data_folder() / "vua-cap-nhat.txt";
    // Longer than the new text, so a write that did not truncate the file would leave a tail
    // behind.
    write_file(file, "an older, much longer marker text\n");
    write_just_updated_marker("2.3.0-beta.1");
    EXPECT_EQ(read_file(file), "2.3.0-beta.1");
}

TEST(JustUpdatedMarker, is_deleted_and_a_missing_one_is_fine) {
    ScratchUser user;
    write_just_updated_marker("2.3.0");
    delete_just_updated_marker();
    EXPECT_FALSE(fs::exists(data_folder() / "vua-cap-nhat.txt"));
    delete_just_updated_marker();
    EXPECT_FALSE(fs::exists(data_folder() / "vua-cap-nhat.txt"));
}

// White space around the version is trimmed, Unicode spaces included; after that the match is
// exact, case and pre-release too. A marker for another version is removed without a report, while
// one that holds no readable text stays as it was.
TEST(JustUpdatedMarker, is_consumed_once_and_reported_only_when_it_is_the_running_version) {
    struct Case {
        const char* what;
        std::optional<std::string> content; // nullopt: no file
        const char* reported;
        bool stays;
    } cases[] = {
        {"running version", "2.3.0", "2.3.0", false},
        {"running version and a line end", "2.3.0\n", "2.3.0", false},
        {"running version between spaces and CRLF", "  2.3.0 \r\n", "2.3.0", false},
        {"running version between Unicode spaces",
         "\xC2\xA0"
         "2.3.0\xE3\x80\x80",
         "2.3.0", false},
        {"another version", "2.2.9", "", false},
        {"a pre-release of the running version", "2.3.0-beta.1", "", false},
        {"another case", "V2.3.0", "", false},
        {"empty", "", "", true},
        {"blank", " \n\t ", "", true},
        {"not UTF-8", "2.3.0\xFF", "", true},
        {"no marker", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        // A new user for each row, so that a file left by one cannot reach the next.
        ScratchUser user;
        fs::path file = data_folder() / "vua-cap-nhat.txt";
        if (c.content) {
            write_file(file, *c.content);
        }
        EXPECT_EQ(consume_just_updated_marker("2.3.0"), c.reported) << c.what;
        EXPECT_EQ(fs::exists(file), c.stays) << c.what;
        if (c.stays) {
            EXPECT_EQ(read_file(file), *c.content) << c.what;
        }
        // For the rows whose file stays, this also shows that it goes unreported each time.
        EXPECT_EQ(consume_just_updated_marker("2.3.0"), "") << c.what << ": second call";
    }
}
