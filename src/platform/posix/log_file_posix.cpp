#include "platform/log_file.h"
#include "platform/posix/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

namespace nimbrel {
namespace {

std::string failed(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

UniqueFd open_for_append(const std::filesystem::path& path) {
    return UniqueFd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// The folder, made the user's alone when this makes it (its parents as the system makes them).
void make_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (std::filesystem::create_directories(folder, ignored)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ignored);
    }
}

} // namespace

std::expected<void, std::string> append_log_line(const std::filesystem::path& path,
                                                 std::string_view line, std::uint64_t limit) {
    UniqueFd fd = open_for_append(path);
    if (!fd && errno == ENOENT) {
        make_folder(path.parent_path());
        fd = open_for_append(path);
    }
    if (!fd) {
        return std::unexpected(failed("cannot open", path));
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        return std::unexpected(failed("cannot examine", path));
    }
    if (opened.st_size > 0 && static_cast<std::uint64_t>(opened.st_size) + line.size() > limit) {
        // Whoever holds the lock on the full file moves it, once: a writer that gets the lock
        // after the move finds another file (or none) at the path and leaves it alone.
        if (::flock(fd.get(), LOCK_EX) == 0) {
            struct stat now {};
            if (::stat(path.c_str(), &now) == 0 && now.st_ino == opened.st_ino &&
                now.st_dev == opened.st_dev) {
                auto older = path;
                older += ".1";
                (void)::rename(path.c_str(), older.c_str());
            }
            (void)::flock(fd.get(), LOCK_UN);
        }
        fd = open_for_append(path);
        if (!fd) {
            return std::unexpected(failed("cannot open", path));
        }
    }
    // One write: with O_APPEND the line lands whole at the end, whoever else appends.
    const auto written = ::write(fd.get(), line.data(), line.size());
    if (written < 0 || static_cast<std::size_t>(written) != line.size()) {
        return std::unexpected(failed("cannot write", path));
    }
    return {};
}

} // namespace nimbrel
