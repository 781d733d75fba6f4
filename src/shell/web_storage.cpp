/*
 * Joins each home folder with the application identifier and the engine name and creates the
 * result, data first and cache second; the first failure ends the call, so a caller gets both
 * paths or an error.
 */
#include "shell/web_storage.h"

#include "base/config.h"
#include "platform/file_io.h"
#include "platform/folders.h"

#include <optional>

namespace nimbrel {
namespace {

// `what` serves the error text alone. The path is `home`, then the identifier, then `engine`, and
// an unknown home stops here before anything is made on disk.
std::expected<std::filesystem::path, std::string>
own_folder(const std::optional<std::filesystem::path>& home, std::string_view what,
           std::string_view engine) {
    if (!home) {
        return std::unexpected("no " + std::string(what) + " folder: the home folder is unknown");
    }
    auto folder = *home / std::string(config::kAppIdentifier) / std::string(engine);
    // The identifier's folder holds more than the engine's (the installer's records, the token
    // key), so it is made the user's alone first.
    if (auto made = make_user_folder(folder.parent_path()); !made) {
        return std::unexpected(made.error());
    }
    if (auto made = make_user_folder(folder); !made) {
        return std::unexpected(made.error());
    }
    return folder;
}

} // namespace

std::expected<WebStorageFolders, std::string> web_storage_folders(std::string_view engine) {
    auto data = own_folder(local_data_home(), "data", engine);
    if (!data) {
        return std::unexpected(data.error());
    }
    auto cache = own_folder(cache_home(), "cache", engine);
    if (!cache) {
        return std::unexpected(cache.error());
    }
    return WebStorageFolders{.data = std::move(*data), .cache = std::move(*cache)};
}

} // namespace nimbrel
