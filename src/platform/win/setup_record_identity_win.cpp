#include "platform/setup_record_identity.h"
#include "platform/win/unique_handle.h"
#include "platform/win/windows_api.h"

#include <cstdint>

namespace nimbrel {

std::optional<std::string> setup_record_identity(const std::filesystem::path& file) {
    UniqueHandle handle(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    const auto wide = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string(wide(info.nFileIndexHigh, info.nFileIndexLow)) + ":" +
           std::to_string(wide(info.nFileSizeHigh, info.nFileSizeLow)) + ":" +
           std::to_string(
               wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
}

} // namespace nimbrel
