// Per-user folders and the running executable on Windows.
#include "platform/folders.h"
#include "platform/win/module_path.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(Folders, the_roaming_folder_is_the_known_folder_roaming_app_data) {
    auto home = roaming_config_home();
    ASSERT_TRUE(home);
    // The same folder as the older lookup by CSIDL names it.
    std::wstring expected(MAX_PATH, L'\0');
    ASSERT_EQ(
        ::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, expected.data()),
        S_OK);
    expected.resize(std::wcslen(expected.c_str()));
    EXPECT_EQ(home->wstring(), expected);
    EXPECT_TRUE(home->is_absolute());
}

TEST(Folders, the_local_data_and_cache_folders_are_the_known_folder_local_app_data) {
    std::wstring expected(MAX_PATH, L'\0');
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                 expected.data()),
              S_OK);
    expected.resize(std::wcslen(expected.c_str()));
    for (const auto& [what, folder] :
         {std::pair{"local data", local_data_home()}, std::pair{"cache", cache_home()}}) {
        ASSERT_TRUE(folder) << what;
        EXPECT_EQ(folder->wstring(), expected) << what;
    }
    // Not the roaming one: what stays on this machine does not travel with the profile.
    EXPECT_NE(local_data_home(), roaming_config_home());
}

TEST(Folders, the_current_executable_is_this_test_program) {
    auto executable = current_executable();
    ASSERT_TRUE(executable) << executable.error();
    EXPECT_TRUE(executable->is_absolute());
    EXPECT_EQ(executable->filename(), L"folders_win_test.exe");
    EXPECT_TRUE(std::filesystem::equivalent(*executable,
                                            test::programs_folder() / L"folders_win_test.exe"));
}

TEST(Folders, an_executable_path_longer_than_the_first_buffer_is_given_whole) {
    // Wine starts no program from a path longer than MAX_PATH, so the growing buffer is
    // exercised by starting it small: the system cuts the name at the buffer's end.
    auto executable = current_executable();
    ASSERT_TRUE(executable) << executable.error();
    for (std::size_t first_size : {1u, 2u, 7u, 16u}) {
        auto read = module_file_name(first_size);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, *executable) << first_size;
    }
}

} // namespace
} // namespace nimbrel
