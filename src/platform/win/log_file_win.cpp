#include "platform/log_file.h"
#include "platform/win/system_error.h"
#include "platform/win/unique_handle.h"
#include "platform/win/windows_api.h"

#include <system_error>

namespace nimbrel {
namespace {

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands whole at the end. Reading data is
// asked for only because a byte-range lock needs it; nothing is read.
UniqueHandle open_for_append(const std::filesystem::path& path) {
    return UniqueHandle(::CreateFileW(
        path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool same_file(HANDLE opened, const std::filesystem::path& path) {
    UniqueHandle now(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return now && ::GetFileInformationByHandle(opened, &a) &&
           ::GetFileInformationByHandle(now.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::string failed(const char* what, const std::filesystem::path& path, DWORD error) {
    return std::string(what) + " " + path.string() + ": " + system_error_text(error);
}

} // namespace

std::expected<void, std::string> append_log_line(const std::filesystem::path& path,
                                                 std::string_view line, std::uint64_t limit) {
    UniqueHandle file = open_for_append(path);
    if (!file && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        file = open_for_append(path);
    }
    if (!file) {
        return std::unexpected(failed("cannot open", path, ::GetLastError()));
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        return std::unexpected(failed("cannot examine", path, ::GetLastError()));
    }
    if (size.QuadPart > 0 && static_cast<std::uint64_t>(size.QuadPart) + line.size() > limit) {
        // A lock far past any end the file reaches stands for the whole file: whoever holds it
        // on the full file moves that file, once; a writer that gets it after the move finds
        // another file at the path and leaves it alone.
        OVERLAPPED lock_range{};
        lock_range.OffsetHigh = 0x40000000;
        if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_range)) {
            if (same_file(file.get(), path)) {
                auto older = path;
                older += ".1";
                (void)::MoveFileExW(path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING);
            }
            (void)::UnlockFileEx(file.get(), 0, 1, 0, &lock_range);
        }
        file = open_for_append(path);
        if (!file) {
            return std::unexpected(failed("cannot open", path, ::GetLastError()));
        }
    }
    DWORD written = 0;
    if (!::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
        return std::unexpected(failed("cannot write", path, ::GetLastError()));
    }
    return {};
}

} // namespace nimbrel
