// Where the web engine keeps what pages store (cookies, local storage, databases) and its
// caches: folders of the program's own, named by the application identifier and chosen here
// rather than left to the engine, outside the install folder, which every update replaces whole.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

struct WebStorageFolders {
    std::filesystem::path data;  // <local data home>/<identifier>/<engine>
    std::filesystem::path cache; // <cache home>/<identifier>/<engine>
};

// The folders for the engine named `engine`, made (with their parents) the user's alone. The
// error names the folder that could not be found or made.
[[nodiscard]] std::expected<WebStorageFolders, std::string>
web_storage_folders(std::string_view engine);

} // namespace nimbrel
