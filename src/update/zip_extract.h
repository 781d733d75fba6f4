// Safe unpacking of a ZIP archive held in memory.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

// Unpacks every entry under `folder`. The whole archive is refused, before or while anything
// is written, when an entry is a link (symbolic or hard) or anything but a file or folder, or
// when its path is empty, absolute, names a drive, or has a ".." part, when a file entry's path
// ends in "." (it would name its own folder), or when an entry names a path that an earlier
// one took (a folder may be named again). Returns the files
// written, relative to `folder`, in archive order.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
extract_zip(std::span<const unsigned char> archive, const std::filesystem::path& folder);

} // namespace nimbrel
