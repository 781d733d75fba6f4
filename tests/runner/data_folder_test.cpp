/*
 * Checks where the data folder lies, that looking it up creates it, and what is answered when it
 * cannot be created or no home exists. The answers depend on the environment, so each test changes
 * it through a ScratchUser; the last one needs a child process, because giving up root cannot be
 * undone.
 */
#include "base/config.h"
#include "platform/data_folder.h"
#include "support/scratch_user.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nimbrel::data_folder;
using nimbrel::test::ScratchUser;

namespace {
const std::string kId(nimbrel::config::kAppIdentifier);
}

TEST(DataFolder, is_the_config_home_joined_with_the_identifier_and_is_created) {
    ScratchUser user;
    struct Case {
        const char* what;
        std::optional<std::string> xdg; // nullopt: unset
        fs::path expected;
    } cases[] = {
        {"absolute XDG_CONFIG_HOME", (user.root() / "xdg").string(), user.root() / "xdg" / kId},
        {"XDG_CONFIG_HOME unset", std::nullopt, user.root() / "home" / ".config" / kId},
        {"XDG_CONFIG_HOME empty", "", user.root() / "home" / ".config" / kId},
        {"XDG_CONFIG_HOME relative", "rel/config", user.root() / "home" / ".config" / kId},
    };
    // An empty or relative value counts as unset, so the last three rows expect the same folder,
    // and the later two find it already there.
    for (const auto& c : cases) {
        if (c.xdg) {
            user.env().set("XDG_CONFIG_HOME", *c.xdg);
        } else {
            user.env().unset("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(data_folder(), c.expected) << c.what;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.what << ": missing parents made too";
        EXPECT_EQ(fs::status(c.expected).permissions(), fs::perms::owner_all)
            << c.what << ": the user's alone";
    }
}

TEST(DataFolder, is_created_again_on_every_lookup) {
    ScratchUser user;
    fs::path first = data_folder();
    fs::remove_all(first);
    ASSERT_FALSE(fs::exists(first));
    EXPECT_EQ(data_folder(), first);
    EXPECT_TRUE(fs::is_directory(first));
}

TEST(DataFolder, ignores_a_folder_that_cannot_be_created) {
    ScratchUser user;
    nimbrel::test::write_file(user.root() / "a-file", "x");
    user.env().set("XDG_CONFIG_HOME", (user.root() / "a-file").string());
    // The path is still answered, without an exception; whoever uses it then meets the error.
    EXPECT_EQ(data_folder(), user.root() / "a-file" / kId);
}

TEST(DataFolder, is_the_working_folder_when_no_home_can_be_found) {
    // Only a user without a password-database entry has no home to fall back on; becoming one
    // takes root. The lookup runs in a child that drops to such a user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become a user without a home";
    }
    ScratchUser user;
    user.env().unset("XDG_CONFIG_HOME");
    user.env().unset("HOME");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(out[0]);
        constexpr uid_t kNoSuchUser = 3999999;
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group.
        if (::setgid(kNoSuchUser) != 0 || ::setuid(kNoSuchUser) != 0) {
            ::_exit(2);
        }
        // The child reports through the pipe and leaves with _exit, so it never runs the parent's
        // remaining tests or exit handlers.
        std::string folder = data_folder().string();
        ssize_t n = ::write(out[1], folder.data(), folder.size());
        ::_exit(n == static_cast<ssize_t>(folder.size()) ? 0 : 3);
    }
    ::close(out[1]);
    std::string got;
    char buffer[256];
    // Ends only because the parent closed its own write end above; otherwise read() would wait
    // forever.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Just the working folder, without the identifier appended.
    EXPECT_EQ(got, ".");
}
