// The per-user folders on POSIX: the XDG variables, else the folders under the home folder.
#include "platform/folders.h"
#include "support/scratch_user.h"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nimbrel::test::ScratchUser;

TEST(Folders, each_per_user_folder_follows_its_xdg_variable_or_the_home_folder) {
    struct Folder {
        const char* variable;
        // The lookup runs anew for each case, so it has to see the environment as it is at that
        // moment and not a value kept from an earlier call.
        std::optional<fs::path> (*lookup)();
        const char* under_home;
    } folders[] = {
        {"XDG_CONFIG_HOME", nimbrel::roaming_config_home, ".config"},
        {"XDG_DATA_HOME", nimbrel::local_data_home, ".local/share"},
        {"XDG_CACHE_HOME", nimbrel::cache_home, ".cache"},
    };
    ScratchUser user;
    const fs::path home = user.root() / "home";
    for (const auto& folder : folders) {
        // An absolute value is taken as it stands, with nothing appended, and although no folder
        // "xdg" is made here. Unset, empty and relative values all lead to the default, so
        // "rel/xdg" for XDG_DATA_HOME still gives .local/share under the home folder.
        struct Case {
            const char* what;
            std::optional<std::string> value; // nullopt: unset
            fs::path expected;
        } cases[] = {
            {"absolute", (user.root() / "xdg").string(), user.root() / "xdg"},
            {"unset", std::nullopt, home / folder.under_home},
            {"empty", "", home / folder.under_home},
            {"relative", "rel/xdg", home / folder.under_home},
        };
        for (const auto& c : cases) {
            if (c.value) {
                user.env().set(folder.variable, *c.value);
            } else {
                user.env().unset(folder.variable);
            }
            EXPECT_EQ(folder.lookup(), c.expected) << folder.variable << " " << c.what;
        }
    }
}

TEST(Folders, user_folders_follow_the_xdg_variables_and_user_dirs_dirs) {
    ScratchUser user;
    const fs::path home = user.root() / "home";
    // As xdg-user-dirs writes the file, with a comment, an absolute value and a broken line.
    std::ofstream(user.root() / "config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
        << "XDG_DOWNLOAD_DIR=\"$HOME/Tai ve\"\n"
        << "  XDG_MUSIC_DIR=\"/srv/music\"\n"
        << "XDG_PICTURES_DIR=\"$HOME\"\n"
        << "XDG_VIDEOS_DIR=\"relative/videos\"\n"
        << "XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n"
        << "XDG_TEMPLATES_DIRX=\"$HOME/not-this-key\"\n";
    user.env().set("TMPDIR", (user.root() / "tmp").string());
    // Unset so that the Executable case gets its default under the home folder, whatever the
    // environment running the tests has.
    user.env().unset("XDG_BIN_HOME");
    using nimbrel::UserFolder;
    // "$HOME/Tai ve" becomes that folder under home with its space kept, "$HOME" alone is home
    // itself, and blanks before a key do no harm. The relative video path, the document value
    // without its closing quote and the key with an extra X count as no entry; Public has no line
    // at all. Only Desktop gets a default when its entry is missing.
    struct Case {
        UserFolder folder;
        std::optional<fs::path> expected; // nullopt: none
    } cases[] = {
        {UserFolder::Home, home},
        {UserFolder::Config, user.root() / "config"},
        {UserFolder::Data, user.root() / "data"},
        {UserFolder::LocalData, user.root() / "data"},
        {UserFolder::Cache, user.root() / "cache"},
        {UserFolder::Runtime, user.root() / "run"},
        {UserFolder::Temp, user.root() / "tmp"},
        {UserFolder::Executable, home / ".local/bin"},
        {UserFolder::Font, user.root() / "data" / "fonts"},
        {UserFolder::Download, home / "Tai ve"},
        {UserFolder::Music, fs::path("/srv/music")},
        {UserFolder::Picture, home},
        {UserFolder::Desktop, home / "Desktop"}, // the one with a default
        {UserFolder::Video, std::nullopt},
        {UserFolder::Document, std::nullopt},
        {UserFolder::Template, std::nullopt},
        {UserFolder::Public, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = nimbrel::user_folder(c.folder);
        if (c.expected) {
            EXPECT_EQ(found, *c.expected) << static_cast<int>(c.folder);
        } else {
            // Reading *found is fine here: the message is built only when the assertion fails,
            // which means there is a value.
            ASSERT_FALSE(found) << static_cast<int>(c.folder) << " " << *found;
            EXPECT_TRUE(found.error().starts_with("this user has no ")) << found.error();
        }
    }
    // Both had a value above. Without one, the runtime folder is an error while the temporary
    // folder falls back to /tmp.
    user.env().unset("XDG_RUNTIME_DIR");
    user.env().unset("TMPDIR");
    EXPECT_EQ(nimbrel::user_folder(UserFolder::Runtime).error(), "this user has no runtime folder");
    EXPECT_EQ(nimbrel::user_folder(UserFolder::Temp), fs::path("/tmp"));
}
