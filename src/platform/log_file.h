// The diagnostic log's file: lines appended in one write each, the file bounded in size with one
// older file kept beside it.
#pragma once

#include "base/log.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace nimbrel {

// A file that grows past this becomes "<file>.1" and a new file starts.
inline constexpr std::uint64_t kLogLimit = 1024 * 1024;

// Appends `line` to the file at `path` in one append write (O_APPEND, FILE_APPEND_DATA), so that
// lines of other threads and processes never interleave with it. When the line would take a
// file that holds something past `limit`, the file first becomes "<path>.1" (replacing the one
// before) and a new file starts; of writers that meet the limit together, one moves it (and
// each of the others may have added its line: the bound holds up to one line per writer). The file
// is made readable by the user alone, and so is its folder when this makes it.
[[nodiscard]] std::expected<void, std::string>
append_log_line(const std::filesystem::path& path, std::string_view line, std::uint64_t limit);

// A sink that appends to the file at `path`.
std::shared_ptr<const LogSink> log_file(std::filesystem::path path,
                                        std::uint64_t limit = kLogLimit);

} // namespace nimbrel
