// Whole-file reads, atomic replacement and file locks on Windows.
#include "platform/file_io.h"
#include "platform/win/user_only_access.h"
#include "win_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::TempFolder;

// Runs the file functions against real files below a TempFolder and looks at what is left on disk
// as well as at what they return. names_in gives a folder's names in sorted order, so a leftover
// or a wrongly removed file shows up in one comparison. exclusive_lock_free tries a lock through a
// handle of its own, which shows whether a FileLock in the same test really keeps others out.
// Steps that later lines depend on are asserted, so a test stops there.
std::vector<std::wstring> names_in(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().wstring());
    }
    // The directory iterator promises no order, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileIo, a_replaced_file_reads_back_whole_and_leaves_no_temporary_file) {
    TempFolder folder;
    auto file = folder.path() / L"cau-hinh.json";
    // The empty content follows a longer one, so bytes kept from the old file would show. The last
    // is 100,004 bytes with a CR LF and a two-byte character, which would show a short write or a
    // translation of line ends.
    const std::vector<std::string> contents = {"{\n  \"nut\": \"a\"\n}", "",
                                               std::string(100000, 'x') + "\r\n\xC3\xA9"};
    for (const auto& content : contents) {
        ASSERT_TRUE(replace_file(file, content));
        EXPECT_EQ(read_whole_file(file), content);
        EXPECT_EQ(names_in(folder.path()), std::vector<std::wstring>{L"cau-hinh.json"});
    }
}

TEST(FileIo, failures_give_the_system_description) {
    TempFolder folder;
    auto missing = read_whole_file(folder.path() / L"missing.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();

    // Here the parent folder is missing, which the system reports as 3 (path not found) and not as
    // 2 (file not found).
    auto no_folder = replace_file(folder.path() / L"no-folder" / L"cau-hinh.json", "x");
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().ends_with(" (os error 3)")) << no_folder.error();
}

TEST(FileIo, a_file_keeps_its_identity_until_it_is_replaced_or_rewritten) {
    TempFolder folder;
    auto file = folder.path() / L"cau-hinh.json";
    ASSERT_TRUE(replace_file(file, "abc"));
    auto first = file_identity(file);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size, 3u);
    auto read = read_file_with_identity(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->bytes, "abc");
    // The identity that comes with the bytes must equal the one asked for by path, since the two
    // are compared to see whether a file has changed.
    EXPECT_EQ(read->identity, *first);
    EXPECT_EQ(file_identity(file), *first);

    // Replaced by another file of the same size.
    ASSERT_TRUE(replace_file(file, "xyz"));
    auto replaced = file_identity(file);
    ASSERT_TRUE(replaced) << replaced.error();
    // Both contents are three bytes long, so the size cannot tell the files apart and the file
    // part has to.
    EXPECT_NE(replaced->file, first->file);

    // Rewritten in place, its write time set 100 ns past the one it had.
    {
        // OPEN_EXISTING keeps the same file, where a replacement would make a new one. Share mode
        // 0 shuts out other opens, so the handle must be closed by the end of this block before
        // the file is read again.
        UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(handle);
        FILETIME written{};
        ASSERT_TRUE(::GetFileTime(handle.get(), nullptr, nullptr, &written));
        DWORD count = 0;
        // Again three bytes, so the size stays the same and only the write time is left to differ.
        ASSERT_TRUE(::WriteFile(handle.get(), "123", 3, &count, nullptr));
        // FILETIME holds the time in two 32-bit halves. Adding through the 64-bit value carries
        // from one to the other: a low half of 0xFFFFFFFF becomes 0 and the high half goes up by
        // one.
        ULARGE_INTEGER later{};
        later.LowPart = written.dwLowDateTime;
        later.HighPart = written.dwHighDateTime;
        ++later.QuadPart;
        written.dwLowDateTime = later.LowPart;
        written.dwHighDateTime = later.HighPart;
        // Set after the write, so that the write cannot put the current time over it. The step of
        // one unit makes the difference certain, however little time the test takes.
        ASSERT_TRUE(::SetFileTime(handle.get(), nullptr, nullptr, &written));
    }
    auto rewritten = read_file_with_identity(file);
    ASSERT_TRUE(rewritten) << rewritten.error();
    EXPECT_EQ(rewritten->bytes, "123");
    EXPECT_EQ(rewritten->identity.file, replaced->file);
    EXPECT_NE(rewritten->identity, *replaced);

    auto missing = file_identity(folder.path() / L"missing.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
}

TEST(FileIo, stale_temporaries_of_the_file_are_removed_and_nothing_else) {
    TempFolder folder;
    auto file = folder.path() / L"cau-hinh.json";
    // The first two names start with a dot, the file's own name and ".tmp-", and go whatever
    // follows. The temporary of other.json has the same shape but belongs to another file, so it
    // must stay.
    for (const wchar_t* name : {L".cau-hinh.json.tmp-1-2-3", L".cau-hinh.json.tmp-x",
                                L"cau-hinh.json", L".other.json.tmp-1", L"vua-cap-nhat.txt"}) {
        test::write_file(folder.path() / name, "x");
    }
    remove_stale_temporaries(file);
    EXPECT_EQ(
        names_in(folder.path()),
        (std::vector<std::wstring>{L".other.json.tmp-1", L"cau-hinh.json", L"vua-cap-nhat.txt"}));
}

// Whether another handle could take an exclusive lock on the file right now.
bool exclusive_lock_free(const std::filesystem::path& lock_file) {
    // The lock file must exist already. All three share modes are given so that the open does not
    // clash with a FileLock's handle and the lock alone decides. Windows ties such locks to the
    // handle, so this one conflicts even within the same process.
    UniqueHandle other(::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call would wait for a lock that the calling test
    // itself holds, and never return. The range runs from offset 0 over the greatest length, so it
    // overlaps a lock on whatever part of the file.
    if (!::LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
        return false;
    }
    ::UnlockFileEx(other.get(), 0, MAXDWORD, MAXDWORD, &whole);
    return true;
}

TEST(FileIo, a_user_folder_is_made_with_its_parents_and_taken_again) {
    TempFolder folder;
    const auto made = folder.path() / L"a" / L"b" / L"c";
    ASSERT_TRUE(make_user_folder(made));
    EXPECT_TRUE(std::filesystem::is_directory(made));
    // A file inside shows that the second call takes the folder as it is and does not make it
    // afresh.
    ASSERT_TRUE(replace_file(made / L"kept", "x"));
    ASSERT_TRUE(make_user_folder(made));
    EXPECT_EQ(read_whole_file(made / L"kept"), "x");
    // A file where a folder must go is a failure.
    EXPECT_FALSE(make_user_folder(made / L"kept"));
    // The file stands in the place of a parent here, and in the place of the last folder in the
    // line before.
    EXPECT_FALSE(make_user_folder(made / L"kept" / L"d"));
}

TEST(FileIo, user_folders_are_made_with_an_access_list_for_the_user_and_the_system_alone) {
    // Wine keeps no access list of its own on files (it answers one made from the Unix mode),
    // so what the folders get is shown on the descriptor they are given, as the system's own
    // parser made it.
    const auto descriptor = user_only_descriptor();
    ASSERT_TRUE(descriptor) << descriptor.error();
    const auto access = test::access_of(descriptor->get());
    // Without this protection, entries inherited from the parent folder would be added to the two
    // below.
    EXPECT_TRUE(access.protected_from_parent);
    // With both flags, files and subfolders made inside inherit the entry.
    const BYTE inherited_inside = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const std::vector<test::AccessEntry> user_and_system = {
        {ACCESS_ALLOWED_ACE_TYPE, inherited_inside, FILE_ALL_ACCESS, test::current_user_sid()},
        {ACCESS_ALLOWED_ACE_TYPE, inherited_inside, FILE_ALL_ACCESS, L"S-1-5-18"},
    };
    // An empty SID on both sides would let the comparison below succeed without showing who has
    // access.
    ASSERT_FALSE(user_and_system[0].sid.empty());
    EXPECT_EQ(access.entries, user_and_system);

    // New folders and one that was there already both take it.
    TempFolder folder;
    const auto before = folder.path() / L"made-before";
    ASSERT_TRUE(::CreateDirectoryW(before.c_str(), nullptr));
    for (const auto& path : {folder.path() / L"a" / L"b", before}) {
        const auto made = make_user_folder(path);
        EXPECT_TRUE(made) << test::to_utf8(path.wstring()) << ": " << made.error();
    }
}

TEST(FileIo, a_move_to_a_new_name_never_replaces_what_has_the_name) {
    TempFolder folder;
    const auto from = folder.path() / L"staged";
    ASSERT_TRUE(replace_file(from, "new"));
    ASSERT_TRUE(replace_file(folder.path() / L"file", "precious"));
    ASSERT_TRUE(::CreateDirectoryW((folder.path() / L"folder").c_str(), nullptr));
    // Both attempts use the same source, so a refused move has to leave it in place for the moves
    // that follow.
    for (const wchar_t* taken : {L"file", L"folder"}) {
        const auto moved = move_to_new_name(from, folder.path() / taken);
        ASSERT_FALSE(moved) << test::to_utf8(taken);
        EXPECT_TRUE(moved.error().name_taken) << moved.error().text;
    }
    EXPECT_EQ(read_whole_file(folder.path() / L"file"), "precious");
    // An existing folder counts as a taken name: the file must not be moved into it.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / L"folder"));
    // Another failure is told apart from a taken name.
    const auto nowhere = move_to_new_name(from, folder.path() / L"missing" / L"x");
    ASSERT_FALSE(nowhere);
    EXPECT_FALSE(nowhere.error().name_taken) << nowhere.error().text;
    ASSERT_TRUE(move_to_new_name(from, folder.path() / L"\u00e9t\u00e9.pdf"));
    EXPECT_EQ(read_whole_file(folder.path() / L"\u00e9t\u00e9.pdf"), "new");
    EXPECT_FALSE(std::filesystem::exists(from));
}

TEST(FileIo, shared_locks_go_together_and_keep_an_exclusive_one_out_until_released) {
    TempFolder folder;
    auto lock_file = folder.path() / L"cau-hinh.lock";
    {
        // The inner block releases both locks before the check after it, which also needs the lock
        // file to be still there.
        FileLock first(lock_file, LockMode::Shared);
        FileLock second(lock_file, LockMode::Shared);
        EXPECT_TRUE(first.held());
        EXPECT_TRUE(second.held());
        EXPECT_FALSE(exclusive_lock_free(lock_file));
    }
    EXPECT_TRUE(exclusive_lock_free(lock_file));
    {
        FileLock only(lock_file, LockMode::Exclusive);
        EXPECT_TRUE(only.held());
        EXPECT_FALSE(exclusive_lock_free(lock_file));
    }
    EXPECT_TRUE(exclusive_lock_free(lock_file));
}

TEST(FileIo, a_lock_file_that_cannot_be_opened_holds_nothing) {
    TempFolder folder;
    // The missing parent folder keeps the lock file from being created. The constructor must not
    // throw, and held() is how a caller learns of it.
    FileLock lock(folder.path() / L"no-folder" / L"cau-hinh.lock", LockMode::Exclusive);
    EXPECT_FALSE(lock.held());
}

} // namespace
} // namespace nimbrel
