#include "base/owned.h"
#include "platform/folders.h"
#include "platform/win/module_path.h"
#include "platform/win/system_error.h"
#include "platform/win/windows_api.h"

#include <algorithm>

namespace nimbrel {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    // Freed whether or not the lookup succeeded.
    OwnedPtr<wchar_t, ::CoTaskMemFree> folder;
    HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, folder.out());
    if (FAILED(result) || !folder) {
        return std::nullopt;
    }
    return std::filesystem::path(folder.get());
}

} // namespace

std::optional<std::filesystem::path> roaming_config_home() {
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> local_data_home() {
    return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> cache_home() {
    return known_folder(FOLDERID_LocalAppData);
}

std::expected<std::filesystem::path, std::string> module_file_name(std::size_t first_size) {
    std::wstring buffer(std::max<std::size_t>(first_size, 1), L'\0');
    while (true) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return std::unexpected(last_error_text());
        }
        // A name that does not fit is cut to the buffer's size.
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

std::expected<std::filesystem::path, std::string> current_executable() {
    // Long paths exceed MAX_PATH: the buffer grows as needed.
    return module_file_name(MAX_PATH);
}

} // namespace nimbrel
