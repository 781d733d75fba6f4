// The web engine's folders: under the user's data and cache folders, named by the identifier.
#include "base/config.h"
#include "shell/web_storage.h"
#include "support/scratch_user.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nimbrel::web_storage_folders;
using nimbrel::test::ScratchUser;

namespace {
const std::string kId(nimbrel::config::kAppIdentifier);
}

// Private folders are required even when one exists already: the data folder starts as 0755 and
// must end as 0700.
TEST(WebStorage, the_folders_are_the_identifiers_own_in_the_data_and_cache_folders) {
    ScratchUser user;
    // The setup program makes the identifier's data folder open to others (umask 022).
    const auto setup_made = user.root() / "data" / kId;
    fs::create_directory(setup_made);
    // Set explicitly, because the mode create_directory gives depends on the umask of the test
    // process.
    fs::permissions(setup_made, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const auto folders = web_storage_folders("engine");
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_EQ(folders->data, user.root() / "data" / kId / "engine");
    EXPECT_EQ(folders->cache, user.root() / "cache" / kId / "engine");
    // Each parent is the identifier's own folder, so both levels are checked.
    for (const auto& folder : {folders->data, folders->data.parent_path(), folders->cache,
                               folders->cache.parent_path()}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
}

// A plain file stands where the base folder should be, so no folder can be made beneath it,
// whatever the user's rights. The data and cache variables are blocked in turn.
TEST(WebStorage, a_folder_that_cannot_be_made_is_named_in_the_error) {
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        // Made anew in each round, so that only one of the two folders is blocked at a time.
        ScratchUser user;
        const auto blocker = user.root() / "a-file";
        nimbrel::test::write_file(blocker, "x");
        user.env().set(variable, blocker.string());
        const auto folders = web_storage_folders("engine");
        ASSERT_FALSE(folders) << variable;
        // The error must contain the path of the identifier's folder under the blocker.
        EXPECT_NE(folders.error().find((blocker / kId).string()), std::string::npos)
            << variable << ": " << folders.error();
    }
}
