// File reads and identities (GetFileInformationByHandle and its Ex form), atomic replacement (a new
// temporary file, FlushFileBuffers, MoveFileExW with REPLACE_EXISTING and WRITE_THROUGH), folders
// and files created new (CreateDirectoryW, CREATE_NEW) and LockFileEx locks on Windows.
#include "base/owned.h"
#include "platform/file_io.h"
#include "platform/win/system_error.h"
#include "platform/win/unique_handle.h"
#include "platform/win/user_only_access.h"
#include "platform/win/windows_api.h"

#include <aclapi.h>
#include <algorithm>
#include <random>
#include <system_error>
#include <vector>

namespace nimbrel {
namespace {

// Shared by replace_file and remove_stale_temporaries, which finds leftovers by this text alone:
// settings.json gives .settings.json.tmp- as the prefix.
std::wstring temporary_prefix(const std::filesystem::path& file) {
    return L"." + file.filename().wstring() + L".tmp-";
}

// On false the reason is still in GetLastError, so callers read it before any other system call.
bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so each call gets at most 1 GiB (1u << 30): 2.5 GiB
        // needs at least three calls. The loop advances by what was really written, so a short
        // write is continued.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Others may read, write, rename and delete the file meanwhile, as on POSIX.
UniqueHandle open_for_reading(const std::filesystem::path& file, DWORD access) {
    return UniqueHandle(::CreateFileW(file.c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::expected<std::string, std::string> read_all(HANDLE handle) {
    std::string content;
    char buffer[16384];
    while (true) {
        DWORD count = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &count, nullptr)) {
            return std::unexpected(last_error_text());
        }
        if (count == 0) {
            return content;
        }
        content.append(buffer, count);
    }
}

// File times count 100-nanosecond intervals.
void split_time(LARGE_INTEGER time, std::int64_t& seconds, std::int64_t& nanoseconds) {
    // 25,000,001 intervals give 2 seconds and 5,000,001 * 100 = 500,000,100 nanoseconds. The
    // seconds count from 1601, the Windows origin, not from 1970.
    seconds = time.QuadPart / 10'000'000;
    nanoseconds = time.QuadPart % 10'000'000 * 100;
}

// Two queries are needed: the first has volume, file index and size, but the change time comes
// from FILE_BASIC_INFO. Both ask the same open handle, so they describe one file even if its name
// passes to another meanwhile.
std::expected<FileIdentity, std::string> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
        return std::unexpected(last_error_text());
    }
    FileIdentity identity{
        .device = info.dwVolumeSerialNumber,
        .file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
        .size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
        .modified_seconds = 0,
        .modified_nanoseconds = 0,
        .changed_seconds = 0,
        .changed_nanoseconds = 0,
    };
    split_time(times.LastWriteTime, identity.modified_seconds, identity.modified_nanoseconds);
    split_time(times.ChangeTime, identity.changed_seconds, identity.changed_nanoseconds);
    return identity;
}

} // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
    UniqueHandle handle = open_for_reading(file, GENERIC_READ);
    if (!handle) {
        return std::unexpected(last_error_text());
    }
    return read_all(handle.get());
}

std::expected<FileIdentity, std::string> file_identity(const std::filesystem::path& file) {
    UniqueHandle handle = open_for_reading(file, FILE_READ_ATTRIBUTES);
    if (!handle) {
        return std::unexpected(last_error_text());
    }
    return identity_of(handle.get());
}

std::expected<FileContent, std::string> read_file_with_identity(const std::filesystem::path& file) {
    UniqueHandle handle = open_for_reading(file, GENERIC_READ);
    if (!handle) {
        return std::unexpected(last_error_text());
    }
    // The identity is taken before the bytes and from the same handle. Replacing the name in
    // between cannot pair one file's identity with another's content, and a write during the read
    // leaves an identity older than the bytes, which a later comparison can notice.
    auto identity = identity_of(handle.get());
    if (!identity) {
        return std::unexpected(identity.error());
    }
    auto bytes = read_all(handle.get());
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return FileContent{.bytes = std::move(*bytes), .identity = *identity};
}

// The new content is complete and flushed under a temporary name before the move gives it the real
// one, so a failure at an earlier step leaves the old file as it was. The temporary lies in the
// same folder because this move does not copy between volumes.
std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                              std::string_view bytes) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // CREATE_NEW never opens something already there; a taken name moves on to the next. The
    // new file gets the folder's inherited permissions (the user's own profile folder).
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    std::filesystem::path temporary;
    UniqueHandle handle;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 16 && !handle; ++attempt) {
        temporary = folder / (temporary_prefix(file) + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(::GetCurrentThreadId()) + L"-" +
                              std::to_wstring(counter.QuadPart + attempt));
        handle = UniqueHandle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        error = handle ? ERROR_SUCCESS : ::GetLastError();
        // Success and unexpected errors both end the loop; only a taken name tries the next
        // number. After 16 taken names the last error stays for the return below.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (!handle) {
        return std::unexpected(system_error_text(error));
    }
    if (!write_all(handle.get(), bytes) || !::FlushFileBuffers(handle.get())) {
        // Kept before the handle is closed, which could change the thread's last error.
        error = ::GetLastError();
    }
    // The file was opened without sharing, so it must be closed before it can be moved or deleted.
    handle.reset();
    if (error == ERROR_SUCCESS &&
        !::MoveFileExW(temporary.c_str(), file.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ::GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(system_error_text(error));
    }
    return {};
}

// Failures are not reported. A temporary that replace_file still has open is not shared, so its
// removal fails and the scan goes on; an error of the iteration itself ends the scan.
void remove_stale_temporaries(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::wstring prefix = temporary_prefix(file);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().wstring().starts_with(prefix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Made only after LockFileEx succeeded, so a non-null Impl means that the lock is held through
// this handle.
struct FileLock::Impl {
    UniqueHandle file;
};

FileLock::FileLock(const std::filesystem::path& lock_file, LockMode mode) {
    // Each lock opens its own handle: LockFileEx locks of two handles exclude each other in one
    // process as across processes.
    UniqueHandle file(::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return;
    }
    OVERLAPPED whole_file{};
    DWORD flags = mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    // Offset zero and the largest length cover a file of any size, even an empty one. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call waits its turn, so a thread that holds an exclusive lock
    // and asks for another on the same file would wait for itself.
    if (::LockFileEx(file.get(), flags, 0, MAXDWORD, MAXDWORD, &whole_file)) {
        m_impl = std::make_unique<Impl>(Impl{std::move(file)});
    }
}

FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
// Closing the handle releases the lock.
FileLock::~FileLock() = default;

bool FileLock::held() const {
    return m_impl != nullptr;
}

std::expected<std::filesystem::path, std::string>
make_private_folder(const std::filesystem::path& base, std::string_view prefix) {
    // The user's temporary folder is already the user's alone; CreateDirectoryW fails on
    // anything already there, so a name is only ever taken new.
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto path = base / (std::string(prefix) + std::to_string(random()));
        if (::CreateDirectoryW(path.c_str(), nullptr)) {
            return path;
        }
        // Only a taken name is worth another random number; a missing base, for one, ends the
        // search at once.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::unexpected("no private folder in " + base.string() + ": " +
                                   last_error_text());
        }
    }
    return std::unexpected("no private folder in " + base.string());
}

std::expected<void, std::string> make_user_folder(const std::filesystem::path& folder) {
    const auto fail = [&folder](const std::string& why) {
        return std::unexpected(folder.string() + " could not be created: " + why);
    };
    auto descriptor = user_only_descriptor();
    if (!descriptor) {
        return fail(descriptor.error());
    }
    SECURITY_ATTRIBUTES access{sizeof access, descriptor->get(), FALSE};
    // Each missing folder from the top down is the user's alone from the moment it exists.
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    // Walks up to the nearest folder that exists: with C:\a there, C:\a\b\c collects C:\a\b\c and
    // then C:\a\b. The next loop runs in reverse, since CreateDirectoryW makes one level and needs
    // its parent.
    for (auto at = folder; !at.empty() && !std::filesystem::exists(at, error);
         at = at.parent_path()) {
        missing.push_back(at);
        // A root is its own parent, so without this stop a missing drive would loop for ever.
        if (at == at.parent_path()) {
            break;
        }
    }
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        // Another process may make the folder between the check and this call, which is accepted;
        // whether the last name really is a folder is checked after the loop.
        if (!::CreateDirectoryW(made->c_str(), &access) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return fail(last_error_text());
        }
    }
    if (!std::filesystem::is_directory(folder, error)) {
        return fail(error ? error.message() : std::string("not a folder"));
    }
    // A folder that was there already (made by the setup program, or an older version) is made
    // the user's alone too.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted)) {
        return fail(last_error_text());
    }
    // The protected flag keeps the parent's inheritable entries from being added to these. Only
    // the last folder is changed here, not parents that already existed. The call returns its
    // error code, so that value is checked and not GetLastError.
    const DWORD set =
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr);
    if (set != ERROR_SUCCESS) {
        return fail(system_error_text(set));
    }
    return {};
}

std::expected<void, std::string> write_new_program_file(const std::filesystem::path& path,
                                                        std::span<const unsigned char> bytes) {
    // CREATE_NEW refuses an existing name, and FILE_FLAG_OPEN_REPARSE_POINT keeps a link at that
    // name from being followed to its target. Without sharing, others cannot open the file for
    // reading or writing until it is closed.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return std::unexpected(path.string() + " could not be created: " + last_error_text());
    }
    if (!write_all(file.get(),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        // The text is taken first because closing and deleting may change the last error; closing
        // precedes deleting because the file is not shared.
        const std::string failure = last_error_text();
        file.reset();
        ::DeleteFileW(path.c_str());
        return std::unexpected(path.string() + " could not be written: " + failure);
    }
    return {};
}

bool programs_may_run_from(const std::filesystem::path&) {
    return true; // no file system here forbids it by a mount option
}

std::expected<void, MoveFailure> move_to_new_name(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any name already there.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    // The code tells a name already in use, where a caller can try another, from other failures. A
    // file move to another volume is one of those, since MOVEFILE_COPY_ALLOWED is not passed.
    const DWORD code = ::GetLastError();
    return std::unexpected(
        MoveFailure{.name_taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS,
                    .text = system_error_text(code)});
}

} // namespace nimbrel
