// An archive entry's path, read and set in the form the system's file functions take: UTF-8
// bytes on POSIX, wide characters on Windows, where libarchive would otherwise go through the
// ANSI code page, which cannot hold most names.
#pragma once

#include <archive_entry.h>
#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel {

// The entry's path as stored, in UTF-8; nothing when the library cannot give it.
std::optional<std::string> entry_path(archive_entry* entry);

// Where the entry is unpacked to.
void set_entry_target(archive_entry* entry, const std::filesystem::path& target);

} // namespace nimbrel
