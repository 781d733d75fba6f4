// Built-in pages: which compiled-in file answers a requested path, and its content type.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// Resolves a built-in path (with or without its leading "/") to the name of the compiled-in
// file that answers it, in this order: the empty path means "index.html"; else the path
// unchanged; else the path with ".html" appended; else the path followed by "/index.html";
// else "index.html". `exists` tells whether a file name (without leading "/") is compiled in.
// nullopt only when not even "index.html" is there.
std::optional<std::string>
resolve_builtin_path(std::string_view path, const std::function<bool(std::string_view)>& exists);

// The content type a built-in file is served with, chosen by its extension.
std::string_view builtin_content_type(std::string_view file_name);

} // namespace nimbrel
