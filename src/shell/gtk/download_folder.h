// The user's Download folder as downloads reach it: only under names that did not exist there.
// The engine writes a download into a private staging folder of its own (where its partial and
// backup files can harm nothing); the finished file is then moved in without ever replacing or
// removing a file of the user's.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel::gtk {

// The user's Download folder; the home folder when none is set, as the engine itself would save.
std::filesystem::path user_download_folder();

// A name that is safe to create from the one a server or page suggests: its last path component,
// control characters replaced, no leading dots or spaces, at most one file name long; "download"
// when nothing is left.
std::string safe_file_name(std::string_view suggested);

// The name tried on the `attempt`th time for a safe `name`: "x.pdf", then "x (1).pdf",
// "x (2).pdf"..., shortened where needed to stay one file name long.
std::string numbered_name(std::string_view name, unsigned attempt);

// Moves the regular file `file` into `folder` (on the same file system) under the first numbered
// form of `name` that nothing there has, taking the name exclusively: an existing file, link or
// folder is never replaced. The path it got, or what failed.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
move_in_as_new(const std::filesystem::path& file, const std::filesystem::path& folder,
               std::string_view name);

} // namespace nimbrel::gtk
