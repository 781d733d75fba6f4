// The per-user folders on POSIX: the XDG variables, else the folders under the home folder.
#include "platform/folders.h"
#include "support/scratch_user.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nimbrel::test::ScratchUser;

TEST(Folders, each_per_user_folder_follows_its_xdg_variable_or_the_home_folder) {
    struct Folder {
        const char* variable;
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
