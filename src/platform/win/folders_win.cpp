#include "platform/folders.h"
#include "platform/win/system_error.h"
#include "platform/win/windows_api.h"

#include <memory>

namespace nimbrel {

std::optional<std::filesystem::path> roaming_config_home() {
    wchar_t* folder = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    // Freed whether or not the lookup succeeded.
    std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(folder, &::CoTaskMemFree);
    if (FAILED(result) || !folder) {
        return std::nullopt;
    }
    return std::filesystem::path(folder);
}

std::expected<std::filesystem::path, std::string> current_executable() {
    // Long paths exceed MAX_PATH: grow the buffer until the name fits (the longest is 32767).
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return std::unexpected(last_error_text());
        }
        if (length < size) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() > 32768) {
            return std::unexpected(system_error_text(ERROR_INSUFFICIENT_BUFFER));
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace nimbrel
