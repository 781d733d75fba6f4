/*
 * Runs the file helpers against a real file system and compares both the returned result and what
 * is left on disk: bytes, permission bits and entry counts. Each test works below the root of a
 * ScratchUser of its own. Where access matters, the process umask is changed just around the call
 * and put back before anything is asserted, because a failed ASSERT returns at once and would
 * leave the changed mask to later tests. The lock test probes through could_lock(), which opens
 * the file anew and so acts as a second holder.
 */
#include "platform/file_io.h"
#include "support/scratch_user.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nimbrel::FileLock;
using nimbrel::LockMode;
using nimbrel::read_whole_file;
using nimbrel::replace_file;
using nimbrel::test::read_file;
using nimbrel::test::ScratchUser;
using nimbrel::test::write_file;

namespace {

// The empty braces become a default directory_iterator, which is the end mark. Names that start
// with a dot are counted too, so a leftover temporary shows up.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// Whether another open file description could take the lock in `mode` right now.
bool could_lock(const fs::path& lock_file, int mode) {
    // A flock belongs to the open file description, so the probe needs an open() of its own; a
    // duplicate of the holder's descriptor would share its lock. Without O_CREAT a missing lock
    // file counts as not lockable.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    // LOCK_NB turns a conflict into an immediate failure; without it the test would hang on a lock
    // held by its own process.
    bool ok = fd >= 0 && ::flock(fd, mode | LOCK_NB) == 0;
    // Closing also drops a lock the probe did get, so one probe cannot disturb the next.
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

} // namespace

TEST(FileIo, replaces_a_file_whole_with_user_only_access_and_no_leftovers) {
    ScratchUser user;
    fs::path file = user.root() / "f.json";
    // Longer than the new bytes, so that writing over it without cutting it would leave a visible
    // tail.
    write_file(file, "a much longer old content than the new one");
    // Starts from wider access, so the 0600 expected below cannot have come from the old file.
    fs::permissions(file, fs::perms(0644));
    // The length is 3 + 1 + 7 = 11. Without it the string would end at the NUL and hold only
    // "new".
    std::string bytes("new\0content", 11);
    ASSERT_TRUE(replace_file(file, bytes));
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    EXPECT_EQ(entries_in(user.root()), 6U) << "home, config, data, cache, run and the file";
    EXPECT_EQ(*read_whole_file(file), bytes);
}

TEST(FileIo, reports_failures_as_the_system_describes_them) {
    ScratchUser user;
    EXPECT_EQ(read_whole_file(user.root() / "missing").error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(replace_file(user.root() / "missing" / "f", "x").error(),
              "No such file or directory (os error 2)");
    // Renaming over a folder fails after the temporary file was written: it is removed.
    fs::create_directories(user.root() / "d" / "f" / "inside");
    EXPECT_EQ(replace_file(user.root() / "d" / "f", "x").error(), "Is a directory (os error 21)");
    // The one entry is the folder f itself; a temporary left behind would make two.
    EXPECT_EQ(entries_in(user.root() / "d"), 1U);
}

TEST(FileIo, removes_only_the_temporaries_of_the_named_file) {
    ScratchUser user;
    fs::path file = user.root() / "f.json";
    // A temporary is named after its file: a dot, the file's name, ".tmp-" and a suffix. The
    // second one differs only in the file's name and has to stay.
    write_file(user.root() / ".f.json.tmp-123456", "half");
    write_file(user.root() / ".g.json.tmp-123456", "other");
    write_file(file, "kept");
    nimbrel::remove_stale_temporaries(file);
    EXPECT_FALSE(fs::exists(user.root() / ".f.json.tmp-123456"));
    EXPECT_TRUE(fs::exists(user.root() / ".g.json.tmp-123456"));
    EXPECT_EQ(read_file(file), "kept");
}

TEST(FileIo, shared_locks_exclude_exclusive_ones_across_file_descriptions) {
    ScratchUser user;
    fs::path lock_file = user.root() / ".lock";
    {
        // The block ends this lock before the exclusive one is asked for. The two objects open the
        // file separately, so they would conflict even within one process.
        FileLock shared(lock_file, LockMode::Shared);
        ASSERT_TRUE(shared.held());
        EXPECT_TRUE(could_lock(lock_file, LOCK_SH));
        EXPECT_FALSE(could_lock(lock_file, LOCK_EX));
    }
    {
        FileLock exclusive(lock_file, LockMode::Exclusive);
        ASSERT_TRUE(exclusive.held());
        EXPECT_FALSE(could_lock(lock_file, LOCK_SH));
        FileLock moved = std::move(exclusive);
        EXPECT_FALSE(could_lock(lock_file, LOCK_SH)) << "a move keeps the lock";
    }
    EXPECT_TRUE(could_lock(lock_file, LOCK_EX)) << "released when the holder goes";
    // The lock file cannot be created in a missing folder; the failure shows in held() and not as
    // an exception.
    FileLock nowhere(user.root() / "missing" / ".lock", LockMode::Exclusive);
    EXPECT_FALSE(nowhere.held());
}

TEST(FileIo, private_folders_are_new_the_users_alone_whatever_the_umask) {
    ScratchUser user;
    // A umask of 0 takes nothing away, so the access seen below is what the helper itself asked
    // for.
    const mode_t old_mask = ::umask(0);
    auto first = nimbrel::make_private_folder(user.root(), "p-");
    auto second = nimbrel::make_private_folder(user.root(), "p-");
    ::umask(old_mask);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        EXPECT_EQ(folder.parent_path(), user.root());
        EXPECT_TRUE(folder.filename().string().starts_with("p-"));
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    }
    EXPECT_FALSE(nimbrel::make_private_folder(user.root() / "missing", "p-"));
}

TEST(FileIo, user_folders_are_made_with_their_parents_the_users_alone_whatever_the_umask) {
    ScratchUser user;
    const auto open_parent = user.root() / "shared";
    fs::create_directory(open_parent);
    fs::permissions(open_parent, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    const auto before = fs::status(open_parent).permissions();
    const auto folder = open_parent / "a" / "b" / "c";

    const mode_t old_mask = ::umask(0);
    const auto made = nimbrel::make_user_folder(folder);
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error();
    // Each level that had to be created is checked, since the parents must be as closed as the
    // last folder.
    for (const auto& each : {open_parent / "a", open_parent / "a" / "b", folder}) {
        EXPECT_EQ(fs::status(each).permissions(), fs::perms::owner_all) << each;
    }
    // A parent that was there keeps its access.
    EXPECT_EQ(fs::status(open_parent).permissions(), before);

    // Taken again, and made the user's alone when it had been opened up meanwhile.
    write_file(folder / "kept", "x");
    // Turns 0700 into 0704. The next call has to bring it back to 0700 without touching what the
    // folder holds.
    fs::permissions(folder, fs::perms::others_read, fs::perm_options::add);
    ASSERT_TRUE(nimbrel::make_user_folder(folder));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(read_file(folder / "kept"), "x");

    // A file where a folder must go is a failure that names the path.
    const auto made_through_file = nimbrel::make_user_folder(folder / "kept" / "d");
    ASSERT_FALSE(made_through_file);
    EXPECT_NE(made_through_file.error().find((folder / "kept").string()), std::string::npos)
        << made_through_file.error();
    // Here the file is the last part of the path itself, where above it stood in place of a
    // parent.
    EXPECT_FALSE(nimbrel::make_user_folder(folder / "kept"));

    // A link planted where the folder goes is refused, and what it points at keeps its access.
    fs::create_directory_symlink(open_parent, folder / "planted");
    // Following the link would lead to a real folder, and narrowing its access would turn the
    // parent's 0755 into 0700.
    const auto through_link = nimbrel::make_user_folder(folder / "planted");
    ASSERT_FALSE(through_link);
    EXPECT_NE(through_link.error().find("is not a folder"), std::string::npos)
        << through_link.error();
    EXPECT_EQ(fs::status(open_parent).permissions(), before);
}

TEST(FileIo, a_new_program_file_is_created_here_and_now_and_never_through_what_is_there) {
    ScratchUser user;
    const std::string bytes = "#!/bin/sh\nexit 0\n";
    const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size());
    const fs::path target = user.root() / "someone-elses";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> arrange;
        bool written;
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, true},
        {"a file there", [](const fs::path& p) { write_file(p, "keep me"); }, false},
        {"a link to another file", [&](const fs::path& p) { fs::create_symlink(target, p); },
         false},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(user.root() / "x", p); },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(target, "keep me");
        // A number per case, setup-1 to setup-4, keeps what one case leaves from standing in the
        // way of the next.
        const fs::path path = user.root() / ("setup-" + std::to_string(++n));
        c.arrange(path);
        // 0700 without the bits of 0177 is 0600, so a mode given only at creation would fall short
        // of the owner_all expected below.
        const mode_t old_mask = ::umask(0177); // would take the owner's execute right away
        auto result = nimbrel::write_new_program_file(path, data);
        ::umask(old_mask);
        EXPECT_EQ(bool(result), c.written);
        // The target is written afresh for each case, so a change here would mean the link was
        // followed. The next check does the same for the dangling link, whose missing target must
        // not come into being.
        EXPECT_EQ(read_file(target), "keep me");
        EXPECT_FALSE(fs::exists(user.root() / "x"));
        if (c.written) {
            EXPECT_EQ(read_file(path), bytes);
            EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
        } else {
            EXPECT_TRUE(result.error().find("could not be created: File exists (os error 17)") !=
                        std::string::npos)
                << result.error();
        }
    }
}
