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

TEST(Folders, user_folders_are_the_known_folders_of_their_names) {
    // Each as the older lookup by CSIDL names it.
    const std::pair<UserFolder, int> known[] = {
        {UserFolder::Home, CSIDL_PROFILE},        {UserFolder::Config, CSIDL_APPDATA},
        {UserFolder::Data, CSIDL_APPDATA},        {UserFolder::LocalData, CSIDL_LOCAL_APPDATA},
        {UserFolder::Cache, CSIDL_LOCAL_APPDATA}, {UserFolder::Desktop, CSIDL_DESKTOPDIRECTORY},
        {UserFolder::Document, CSIDL_PERSONAL},   {UserFolder::Music, CSIDL_MYMUSIC},
        {UserFolder::Picture, CSIDL_MYPICTURES},  {UserFolder::Video, CSIDL_MYVIDEO},
        {UserFolder::Template, CSIDL_TEMPLATES},  {UserFolder::Font, CSIDL_FONTS},
    };
    for (const auto& [folder, csidl] : known) {
        std::wstring expected(MAX_PATH, L'\0');
        ASSERT_EQ(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, expected.data()),
                  S_OK)
            << csidl;
        expected.resize(std::wcslen(expected.c_str()));
        const auto found = user_folder(folder);
        ASSERT_TRUE(found) << csidl << " " << found.error();
        EXPECT_EQ(found->wstring(), expected) << csidl;
    }
    std::wstring temp(MAX_PATH + 2, L'\0');
    temp.resize(::GetTempPathW(MAX_PATH + 2, temp.data()));
    EXPECT_EQ(user_folder(UserFolder::Temp)->wstring(), temp);
    EXPECT_EQ(user_folder(UserFolder::Runtime).error(), "Windows has no runtime folder");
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
