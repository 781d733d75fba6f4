// Names for downloads as they reach the user's Download folder: only names that did not exist
// there. The engine writes a download into a private staging folder of the program's own (where
// its partial files can harm nothing); the finished file is then moved in without ever
// replacing or removing a file of the user's.
#pragma once

#include "shell/path_rules.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

// A name that is safe to create from the one a server or page suggests: its last path component
// (by `style`'s separators), control characters replaced, no leading dots or spaces, at most one
// file name long; "download" when nothing is left. On Windows also without the characters its
// file names refuse, without the dots and spaces it would drop at the end, and never a device
// name ("nul.txt" would open the device, not a file).
std::string safe_file_name(std::string_view suggested, PathStyle style);

// The name tried on the `attempt`th time for a safe `name`: "x.pdf", then "x (1).pdf",
// "x (2).pdf"..., shortened where needed to stay one file name long.
std::string numbered_name(std::string_view name, unsigned attempt);

// Moves the regular file `file` into `folder` (on the same volume) under the first numbered
// form of `name` that nothing there has, taking the name exclusively: an existing file, link or
// folder is never replaced. The path it got, or what failed.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
move_in_as_new(const std::filesystem::path& file, const std::filesystem::path& folder,
               std::string_view name);

} // namespace nimbrel
