// The full path of this process's executable, read with a buffer that grows until it fits.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace nimbrel {

// `first_size` is the first buffer's size in characters; it is doubled until the whole path
// fits (the longest is 32767 characters).
[[nodiscard]] std::expected<std::filesystem::path, std::string>
module_file_name(std::size_t first_size);

} // namespace nimbrel
