// Names for downloads, and moving a finished download into a folder without replacing anything,
// on a real file system.
#include "platform/file_io.h"
#include "shell/download_names.h"
#include "support/scratch_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace nimbrel {
namespace {

// The folder part goes first and the leading dots after it: "../../.bashrc" becomes ".bashrc",
// then "bashrc". A name with nothing left becomes "download".
TEST(DownloadNames, suggested_names_lose_folders_hidden_dots_and_control_characters) {
    // Far over the limit of 255 bytes. The cut takes from the stem and spares the extension: 251 +
    // 4 = 255.
    const std::string long_stem(300, 'a');
    // 200 characters of two bytes make 400 bytes. Beside ".pdf" there is room for 251, which would
    // end in the middle of the 126th character, so the stem has to stop at 250.
    const std::string accented_stem = [] {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text += "\xC3\xA9"; // é, two bytes
        }
        return text;
    }();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x.pdf", "x.pdf"},
        {"../../.bashrc", "bashrc"},
        {"a/b/c.txt", "c.txt"},
        {"  .hidden file.txt  ", "hidden file.txt"},
        {"tab\there\n.sh", "tab_here_.sh"},
        {"...", "download"},
        {"", "download"},
        {"dir/", "download"},
        {long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
        // Cut at a whole character: 125 of them are 250 bytes, and ".pdf" makes 254.
        {accented_stem + ".pdf", accented_stem.substr(0, 250) + ".pdf"},
    };
    for (const auto& [suggested, expected] : cases) {
        // The style is passed in explicitly, so both rule sets can be tested on one platform.
        EXPECT_EQ(safe_file_name(suggested, PathStyle::Posix), expected) << suggested;
    }
}

TEST(DownloadNames, windows_names_also_lose_what_its_file_names_refuse_and_never_name_a_device) {
    // On Linux a backslash is an ordinary character, so "..\\..\\AppData\\evil.exe" loses only its
    // two leading dots. On Windows each refused character becomes one underscore, so ">|?*" gives
    // four. The device check ignores case and looks at what stands before the first dot, without
    // trailing spaces: "com1.tar.gz" and "nul .txt" are caught, "console.txt" and "com0.txt" are
    // not.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // suggested, on Windows, on Linux
        {"x.pdf", "x.pdf", "x.pdf"},
        {"..\\..\\AppData\\evil.exe", "evil.exe", "\\..\\AppData\\evil.exe"},
        {"a/b\\c.txt", "c.txt", "b\\c.txt"},
        {"report: \"q1\" <final>|?*.csv", "report_ _q1_ _final____.csv",
         "report: \"q1\" <final>|?*.csv"},
        {"x.pdf:hidden", "x.pdf_hidden", "x.pdf:hidden"},
        {"trailing. . .", "trailing", "trailing. . ."},
        {"nul", "_nul", "nul"},
        {"CON.txt", "_CON.txt", "CON.txt"},
        {"com1.tar.gz", "_com1.tar.gz", "com1.tar.gz"},
        {"Lpt9", "_Lpt9", "Lpt9"},
        {"nul .txt", "_nul .txt", "nul .txt"},
        {"conout$", "_conout$", "conout$"},
        {"com0.txt", "com0.txt", "com0.txt"},
        {"console.txt", "console.txt", "console.txt"},
        {"null", "null", "null"},
        {"...", "download", "download"},
        {"dir\\", "download", "dir\\"},
    };
    for (const auto& [suggested, windows, posix] : cases) {
        EXPECT_EQ(safe_file_name(suggested, PathStyle::Windows), windows) << suggested;
        EXPECT_EQ(safe_file_name(suggested, PathStyle::Posix), posix) << suggested;
    }
}

// Attempt 0 is the name itself. The number goes before the last extension only, and an overlong
// ending counts as part of the stem. For the long name, " (3)" and ".pdf" take 8 bytes, so the 250
// letters are cut to 247 to make 255.
TEST(DownloadNames, numbered_names_keep_the_extension_and_fit_one_file_name) {
    const std::string long_name = std::string(250, 'b') + ".pdf";
    const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
        {"x.pdf", 0, "x.pdf"},
        {"x.pdf", 1, "x (1).pdf"},
        {"x.pdf", 12, "x (12).pdf"},
        {"README", 2, "README (2)"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"name.with-an-extension-far-too-long-to-be-one", 1,
         "name.with-an-extension-far-too-long-to-be-one (1)"},
        {long_name, 3, std::string(247, 'b') + " (3).pdf"},
    };
    for (const auto& [name, attempt, expected] : cases) {
        EXPECT_EQ(numbered_name(name, attempt), expected) << name << " " << attempt;
        EXPECT_LE(numbered_name(name, attempt).size(), 255u);
    }
}

// Tries x.pdf, x (1).pdf and x (2).pdf, finds each one taken, and settles on x (3).pdf.
TEST(DownloadNames, a_finished_download_takes_the_first_name_nothing_has) {
    const auto base = make_private_folder(std::filesystem::temp_directory_path(), "nimbrel-dl-");
    ASSERT_TRUE(base) << base.error();
    const auto folder = *base / "Downloads";
    const auto staging = *base / "staging";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(staging);
    // Every kind of thing that may hold a name: a file, a folder, a link to nowhere.
    std::ofstream(folder / "x.pdf") << "precious";
    std::filesystem::create_directory(folder / "x (1).pdf");
    // exists() follows links and would call this name free, so the move has to respect the link
    // itself.
    std::filesystem::create_symlink(*base / "nowhere", folder / "x (2).pdf");
    std::ofstream(staging / "download") << "new";

    const auto moved = move_in_as_new(staging / "download", folder, "x.pdf");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, folder / "x (3).pdf");
    EXPECT_EQ(test::read_file(folder / "x (3).pdf"), "new");
    // The download is moved, not copied, so nothing may stay behind in staging.
    EXPECT_FALSE(std::filesystem::exists(staging / "download"));
    EXPECT_EQ(test::read_file(folder / "x.pdf"), "precious");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "x (1).pdf"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "x (2).pdf"));
    // Had the move written through the dangling link, its target would exist now.
    EXPECT_FALSE(std::filesystem::exists(*base / "nowhere"));

    // A folder that is not there takes nothing, and says so.
    std::ofstream(staging / "download") << "again";
    // A failed move must leave the staged file whole, so the download isn't lost and can be moved
    // elsewhere.
    const auto nowhere = move_in_as_new(staging / "download", *base / "missing", "x.pdf");
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().find("No such file or directory"), std::string::npos)
        << nowhere.error();
    EXPECT_EQ(test::read_file(staging / "download"), "again");
    std::filesystem::remove_all(*base);
}

} // namespace
} // namespace nimbrel
