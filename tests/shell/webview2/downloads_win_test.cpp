// Taken downloads against the user's real Download folder: staged out of sight inside it, then
// moved in under a name nothing there has, and the staging folder gone either way.
#include "platform/folders.h"
#include "platform/win/wide_text.h"
#include "shell/webview2/downloads.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <map>

namespace nimbrel::webview2 {
namespace {

namespace fs = std::filesystem;

// The files (name, content) in `folder`, folders marked as such.
std::map<std::wstring, std::string> files_in(const fs::path& folder) {
    std::map<std::wstring, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().wstring()] =
            entry.is_directory() ? "(folder)" : test::read_file(entry.path());
    }
    return files;
}

// The user's Download folder with a test folder of its own inside, removed at the end.
class DownloadsWin : public ::testing::Test {
protected:
    void SetUp() override {
        const auto downloads = user_folder(UserFolder::Download);
        ASSERT_TRUE(downloads) << downloads.error();
        ASSERT_TRUE(fs::is_directory(*downloads));
        m_folder = *downloads / (L"downloads-win-test-" + std::to_wstring(::GetCurrentProcessId()));
        fs::create_directory(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path m_folder;
};

TEST_F(DownloadsWin, a_finished_download_takes_the_first_free_name_and_leaves_the_users_files) {
    test::write_file(m_folder / L"report.pdf", "precious");
    fs::create_directory(m_folder / L"report (1).pdf");
    struct Row {
        std::string suggested; // as the runtime's own path names the file
        std::wstring staged;   // the name the runtime writes under
        std::wstring saved;
    };
    const std::vector<Row> rows = {
        {test::to_utf8((m_folder / L"report.pdf").wstring()), L"report.pdf", L"report (2).pdf"},
        {"C:\\Users\\x\\Downloads\\CON.txt", L"_CON.txt", L"_CON.txt"},
        {"what: \"now\".csv", L"what_ _now_.csv", L"what_ _now_.csv"},
        {"b\xC3\xA1o c\xC3\xA1o.xlsx", L"b\u00e1o c\u00e1o.xlsx", L"b\u00e1o c\u00e1o.xlsx"},
    };
    std::map<std::wstring, std::string> expected = {{L"report.pdf", "precious"},
                                                    {L"report (1).pdf", "(folder)"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.suggested);
        auto staged = StagedDownload::make(m_folder, row.suggested);
        ASSERT_TRUE(staged) << staged.error();
        const fs::path staging = staged->file().parent_path();
        EXPECT_EQ(staging.parent_path(), m_folder);
        EXPECT_EQ(staged->file().filename().wstring(), row.staged);
        // Out of sight in the user's folder while the runtime writes it.
        EXPECT_NE(::GetFileAttributesW(staging.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
        test::write_file(staged->file(), "from the service");

        const auto moved = staged->move_in();
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(*moved, m_folder / row.saved);
        EXPECT_FALSE(fs::exists(staging));
        expected[row.saved] = "from the service";
        EXPECT_EQ(files_in(m_folder), expected);
    }
}

TEST_F(DownloadsWin, a_download_that_never_finishes_leaves_nothing_behind) {
    fs::path staging;
    {
        auto staged = StagedDownload::make(m_folder, "partial.zip");
        ASSERT_TRUE(staged) << staged.error();
        staging = staged->file().parent_path();
        test::write_file(staged->file(), "half");
        // Failed: discarded at once.
        staged->discard();
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(staged->move_in());
    }
    {
        // Never ended while the program ran: gone with the program's record of it.
        auto staged = StagedDownload::make(m_folder, "partial.zip");
        ASSERT_TRUE(staged) << staged.error();
        staging = staged->file().parent_path();
        test::write_file(staged->file(), "half");
    }
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(files_in(m_folder).empty());
}

} // namespace
} // namespace nimbrel::webview2
