// Built-in pages: which compiled-in file answers a requested path, its content type, and the
// pages themselves (giao-dien/, compiled in), as every backend serves them from memory.
#pragma once

#include "shell/origin.h"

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

// The compiled-in file of this name (without leading "/"), nullopt when there is none.
std::optional<std::string_view> builtin_file(std::string_view name);

struct BuiltinResponse {
    std::string name;              // the file that answers
    std::string_view content_type; // builtin_content_type(name)
    std::string_view body;         // the compiled-in bytes, alive for the program's life
};

// What answers a request for `path` among the compiled-in pages, by the resolution order above.
std::optional<BuiltinResponse> serve_builtin(std::string_view path);

// The path a request for `uri` names under the built-in pages' origin `builtin` (without query
// and fragment); nullopt when `uri` is not on that origin.
std::optional<std::string> builtin_request_path(std::string_view uri, const Origin& builtin);

} // namespace nimbrel
