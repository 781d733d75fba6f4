// Path text as the platform's rules read it, without touching the file system: what the path
// facility answers pages. Both sets of rules are here so that each is tested everywhere; a
// backend uses its platform's.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

enum class PathStyle {
    // "/" separates; a path starting with "/" is absolute.
    Posix,
    // "\" and "/" separate, "\" is written; a path is absolute only with a drive and a root
    // ("C:\x") or as a UNC path ("\\server\share\x"). "\x" (the current drive's root) and
    // "C:x" (relative to the drive's current folder) are not.
    Windows,
};

// "." and ".." resolved lexically, separators collapsed (and written as the platform writes
// them), no separator at the end but a root's; "." for an empty result. ".." above a root stays
// at the root; a relative path keeps its leading "..".
std::string normalize_path(PathStyle style, std::string_view path);

// The parts, each non-empty one after a separator, normalised; "." for none.
std::string join_paths(PathStyle style, std::span<const std::string> parts);

// The absolute path that `parts` name from `current` (an absolute folder), right to left as a
// shell would change folder into each: normalised.
std::string resolve_paths(PathStyle style, std::span<const std::string> parts,
                          std::string_view current);

// The folder part: "." for a name alone, the root for a root or a name under it.
std::string path_dirname(PathStyle style, std::string_view path);

// The last part ("" for a root or an empty path), without `suffix` when it ends with it and is
// more than it.
std::string path_basename(PathStyle style, std::string_view path, std::string_view suffix = {});

// The last part's extension from its last ".": "" when it has none, or when its only "." is
// its first character.
std::string path_extname(PathStyle style, std::string_view path);

bool path_is_absolute(PathStyle style, std::string_view path);

} // namespace nimbrel
