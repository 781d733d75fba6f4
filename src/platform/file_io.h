// Files that matter: read whole, replaced atomically, and guarded by a lock that every thread
// and every instance of the program honours.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

// The whole content of a file, or the system's description of the failure.
[[nodiscard]] std::expected<std::string, std::string>
read_whole_file(const std::filesystem::path& file);

// What tells one state of a file from another without reading it: which file it is (device
// and file number) and its size, modification time and change time. Times are kept to the
// nanosecond (100 ns on Windows). A file rewritten in place gets new times; a file replaced by a
// rename is another file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at the path (a link is followed), or the system's description of the
// failure.
[[nodiscard]] std::expected<FileIdentity, std::string>
file_identity(const std::filesystem::path& file);

struct FileContent {
    std::string bytes;
    // Taken when the file was opened, before the read: a change made while it was read or
    // later gives the file an identity that differs from this one.
    FileIdentity identity;
};

// The whole content of a file and its identity, or the system's description of the failure.
[[nodiscard]] std::expected<FileContent, std::string>
read_file_with_identity(const std::filesystem::path& file);

// Replaces `file` with `bytes` so that a reader sees the old content or the new, never a part:
// the bytes go to a temporary file in the same folder (named "." + file name + ".tmp-" and a
// unique suffix, readable and writable by the user only), are flushed to the disk, and the
// temporary file is renamed over `file`. On failure the temporary file is removed and the error
// is the system's description of it, such as "Permission denied (os error 13)".
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                                            std::string_view bytes);

// Removes temporary files that replace_file left for `file` when the process died half-way.
// Call it only while holding the exclusive lock that every writer of `file` takes.
void remove_stale_temporaries(const std::filesystem::path& file);

// A new folder inside `base`, named `prefix` and a unique random suffix, readable, writable and
// searchable by the user only from the moment it exists (mkdtemp on POSIX). Nothing already
// there, a planted link included, is ever taken for it.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
make_private_folder(const std::filesystem::path& base, std::string_view prefix);

// Makes `folder` and the parents it lacks, each readable, writable and searchable by the user
// only from the moment it exists (mode 0700 on POSIX); `folder` itself is made the user's alone
// when it was there already. On POSIX a link in its place, or another user's folder, is refused
// and left as it is. For the program's own folders under the user's per-user folders:
// unlike make_private_folder, the same path is taken again on every run.
[[nodiscard]] std::expected<void, std::string>
make_user_folder(const std::filesystem::path& folder);

// Why move_to_new_name() failed.
struct MoveFailure {
    // Something (a file, a folder, a link) already has the name; nothing was changed.
    bool name_taken = false;
    // The system's description of the failure.
    std::string text;
};

// Moves the file `from` to `to` on the same volume without ever replacing or removing anything
// that `to` names: when the name is taken the move fails and both stay as they were.
[[nodiscard]] std::expected<void, MoveFailure> move_to_new_name(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);

// Writes `bytes` to a new file at `path` that is created here and now: anything already at the
// path, a link included, is a failure and is left alone. On POSIX the file is the user's alone
// and runnable (0700) from its creation. On failure a half-written file is removed.
[[nodiscard]] std::expected<void, std::string>
write_new_program_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);

// False when programs cannot be started from files in `folder`, as on a file system mounted
// noexec; true when they can or when it cannot be told.
bool programs_may_run_from(const std::filesystem::path& folder);

enum class LockMode { Shared, Exclusive };

// An advisory lock on a lock file, held until the object is destroyed. Shared holders exclude
// exclusive ones, across threads and processes alike. Taking it waits for the holders that
// exclude it. Best effort: when the lock file cannot be opened or locked the object holds
// nothing and the caller goes on unguarded; the file operation that follows reports its own
// failure.
class FileLock {
public:
    FileLock(const std::filesystem::path& lock_file, LockMode mode);
    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    bool held() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace nimbrel
