// File reads and identities (stat, fstat), atomic replacement (mkstemp, fsync, rename, fsync of the
// folder), private folders (mkdtemp, mkdir 0700), files created exclusively (O_EXCL | O_NOFOLLOW)
// and flock.
#include "base/errno_text.h"
#include "platform/file_io.h"
#include "platform/posix/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace nimbrel {
namespace {

// replace_file adds six random characters to this and remove_stale_temporaries searches for it, so
// the two must agree: "/etc/app.json" gives ".app.json.tmp-".
std::string temporary_prefix(const std::filesystem::path& file) {
    return "." + file.filename().string() + ".tmp-";
}

// write may take fewer bytes than offered: of 10 with 4 taken, the next call gets the other 6. On
// false, errno still holds the error of write, to be saved before another call. Empty input
// succeeds without a write.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until read returns 0 and relies on no size taken beforehand. An error part-way discards
// the bytes already gathered.
std::expected<std::string, std::string> read_all(int fd) {
    std::string content;
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

// A program can set the modification time back but not the change time, so a rewrite of equal size
// with its old mtime restored still shows in the changed_ fields.
FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{
        .device = static_cast<std::uint64_t>(st.st_dev),
        .file = static_cast<std::uint64_t>(st.st_ino),
        .size = static_cast<std::uint64_t>(st.st_size),
        .modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec),
        .modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
        .changed_seconds = static_cast<std::int64_t>(st.st_ctim.tv_sec),
        .changed_nanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec),
    };
}

} // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(errno_text(errno));
    }
    return read_all(fd.get());
}

std::expected<FileIdentity, std::string> file_identity(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return std::unexpected(errno_text(errno));
    }
    return identity_of(st);
}

std::expected<FileContent, std::string> read_file_with_identity(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(errno_text(errno));
    }
    // Taken from the open descriptor, so identity and bytes belong to one file even if the name is
    // replaced meanwhile. It comes before the read: after a write during the read, a later
    // file_identity differs from this one. In the reverse order old bytes could carry the new
    // identity.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(errno_text(errno));
    }
    auto bytes = read_all(fd.get());
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return FileContent{.bytes = std::move(*bytes), .identity = identity_of(st)};
}

// The bytes go to a temporary that is renamed over `file`, so a reader sees the old content or the
// whole new one. The result is a new file with mode 0600 whatever the old mode was, and a symbolic
// link at the path is replaced, not followed.
std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                              std::string_view bytes) {
    // The temporary has to be in the same folder, since rename cannot cross file systems. A bare
    // name such as "app.json" has an empty parent, which could not be opened for the last fsync.
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string name = (folder / (temporary_prefix(file) + "XXXXXX")).string();
    // mkostemp writes over the six X's, so it needs a writable copy with its own terminating null.
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    // mkstemp creates the file with mode 0600: the configuration holds the protected token.
    UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC));
    if (!fd) {
        return std::unexpected(errno_text(errno));
    }
    const char* temporary = templ.data();
    int err = 0;
    // The content must be on the disk before the rename, or a crash could leave the name on an
    // empty or partial file.
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        err = errno;
    }
    // close can report a write error too, so its result counts; release() keeps the destructor
    // from closing the same number again. An earlier error is kept.
    if (::close(fd.release()) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && ::rename(temporary, file.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temporary);
        return std::unexpected(errno_text(err));
    }
    // The rename itself reaches the disk with the folder; a failure here loses nothing that a
    // reader could see, so it is not reported.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
        ::fsync(dir.get());
    }
    return {};
}

// Clears what an interrupted replace_file left behind. It goes by the prefix alone, so a temporary
// still being written matches as well. Errors are not reported: a file that cannot be removed is
// passed over.
void remove_stale_temporaries(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::string prefix = temporary_prefix(file);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

struct FileLock::Impl {
    UniqueFd fd;
};

// Blocks until the lock is granted. A failed open (a symbolic link at the path included) or flock
// leaves m_impl null, so callers have to ask held().
FileLock::FileLock(const std::filesystem::path& lock_file, LockMode mode) {
    // Each lock opens its own file description, so flock also orders threads of one process.
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return;
    }
    int op = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
    int r = 0;
    while ((r = ::flock(fd.get(), op)) != 0 && errno == EINTR) {
    }
    if (r == 0) {
        m_impl = std::make_unique<Impl>(Impl{std::move(fd)});
    }
}

FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
// Closing the descriptor releases the lock.
FileLock::~FileLock() = default;

bool FileLock::held() const {
    return m_impl != nullptr;
}

std::expected<std::filesystem::path, std::string>
make_private_folder(const std::filesystem::path& base, std::string_view prefix) {
    // mkdtemp fills in the X's within this string and makes the folder with mode 0700; afterwards
    // the string is the finished path.
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("no private folder in " + base.string() + ": " + errno_text(errno));
    }
    return std::filesystem::path(pattern);
}

std::expected<void, std::string> make_user_folder(const std::filesystem::path& folder) {
    // Parents first, each made with mode 0700 (a umask can only take bits away from it).
    std::filesystem::path made;
    // For "/home/u/app" this calls mkdir on "/", "/home", "/home/u" and "/home/u/app". EEXIST
    // passes for whatever kind of entry is there, which is why the last one is examined below.
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(made.string() + " could not be created: " + errno_text(errno));
        }
    }
    // What is there must be a folder of this user's, not a link planted in its place.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return std::unexpected(folder.string() + ": " + errno_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(folder.string() + " is not a folder");
    }
    if (st.st_uid != ::geteuid()) {
        return std::unexpected(folder.string() + " belongs to another user");
    }
    // 0755 & 077 leaves 055, so such a folder is set to 0700; one that is 0700 already is not
    // touched.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(folder.string() +
                               " could not be made the user's alone: " + errno_text(errno));
    }
    return {};
}

std::expected<void, std::string> write_new_program_file(const std::filesystem::path& path,
                                                        std::span<const unsigned char> bytes) {
    // O_EXCL refuses a name that exists, so the unlink after a failure removes a file made here.
    UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)};
    if (!fd) {
        return std::unexpected(path.string() + " could not be created: " + errno_text(errno));
    }
    // The mode asked for passes through the umask; the file is ours alone and runnable anyway.
    const bool written =
        ::fchmod(fd.get(), 0700) == 0 &&
        write_all(fd.get(),
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const int err = errno;
    // Linux does not execute a file that is open for writing, so it is closed before success is
    // reported. If the writing failed, close is not reached and err holds the cause; otherwise
    // errno is that of close.
    if (!written || ::close(fd.release()) != 0) {
        const int failure = written ? errno : err;
        ::unlink(path.c_str());
        return std::unexpected(path.string() + " could not be written: " + errno_text(failure));
    }
    return {};
}

// Says no only when the mount is known to be noexec; a failed statvfs counts as yes.
bool programs_may_run_from(const std::filesystem::path& folder) {
    struct statvfs info {};
    return ::statvfs(folder.c_str(), &info) != 0 || (info.f_flag & ST_NOEXEC) == 0;
}

std::expected<void, MoveFailure> move_to_new_name(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    int err = errno;
    // EINVAL means the file system lacks the flag, ENOSYS that the kernel lacks the call. Until
    // the unlink both names lead to the file. Folders cannot be hard-linked, so for them the error
    // of link is returned.
    if (err == EINVAL || err == ENOSYS) {
        // A file system without exclusive renames: a new hard link is just as exclusive.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        err = errno;
    }
    return std::unexpected(MoveFailure{.name_taken = err == EEXIST, .text = errno_text(err)});
}

} // namespace nimbrel
