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

std::optional<std::filesystem::path> state_home() {
    return known_folder(FOLDERID_LocalAppData);
}

// The same folder as local_data_home gives, so callers that use both must keep their entries apart
// by name.
std::optional<std::filesystem::path> cache_home() {
    return known_folder(FOLDERID_LocalAppData);
}

std::expected<std::filesystem::path, std::string> user_folder(UserFolder folder) {
    const auto known =
        [](REFKNOWNFOLDERID id,
           std::string_view what) -> std::expected<std::filesystem::path, std::string> {
        if (auto found = known_folder(id)) {
            return *found;
        }
        return std::unexpected("this user has no " + std::string(what) + " folder");
    };
    switch (folder) {
    case UserFolder::Home:
        return known(FOLDERID_Profile, "home");
    // Config and Data share the roaming folder, as LocalData and Cache share the local one below.
    case UserFolder::Config:
    case UserFolder::Data:
        return known(FOLDERID_RoamingAppData, "roaming application data");
    case UserFolder::LocalData:
    case UserFolder::Cache:
        return known(FOLDERID_LocalAppData, "local application data");
    case UserFolder::Temp: {
        wchar_t buffer[MAX_PATH + 2] = {};
        const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
        // On success the length leaves out the terminator, so the longest path the 262 characters
        // can hold is 261, MAX_PATH + 1. A larger answer is the size needed, and the buffer then
        // holds no path.
        if (length == 0 || length > MAX_PATH + 1) {
            return std::unexpected(last_error_text());
        }
        return std::filesystem::path(std::wstring(buffer, length));
    }
    case UserFolder::Font:
        return known(FOLDERID_Fonts, "font");
    case UserFolder::Desktop:
        return known(FOLDERID_Desktop, "desktop");
    case UserFolder::Document:
        return known(FOLDERID_Documents, "documents");
    case UserFolder::Download:
        return known(FOLDERID_Downloads, "download");
    case UserFolder::Music:
        return known(FOLDERID_Music, "music");
    case UserFolder::Picture:
        return known(FOLDERID_Pictures, "pictures");
    case UserFolder::Public:
        return known(FOLDERID_Public, "public");
    case UserFolder::Template:
        return known(FOLDERID_Templates, "templates");
    case UserFolder::Video:
        return known(FOLDERID_Videos, "videos");
    case UserFolder::Runtime:
        return std::unexpected(std::string("Windows has no runtime folder"));
    case UserFolder::Executable:
        return std::unexpected(std::string("Windows has no per-user program folder"));
    }
    return std::unexpected(std::string("unknown folder"));
}

std::expected<std::filesystem::path, std::string> module_file_name(std::size_t first_size) {
    // At least one character, because doubling a size of zero would never grow the buffer.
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
        // Bounds the growth: from 260 the sizes run 520, 1040 and so on up to 33280, and a name
        // cut even there ends in an error.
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
