#include "shell/builtin_pages.h"

#include <array>
#include <utility>

namespace nimbrel {

std::optional<std::string>
resolve_builtin_path(std::string_view path, const std::function<bool(std::string_view)>& exists) {
    // "/a/" and "a" name the same thing: only the inner slashes are part of the name.
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const std::string index = "index.html";
    if (path.empty()) {
        return exists(index) ? std::optional(index) : std::nullopt;
    }
    const std::string base(path);
    for (std::string candidate : {base, base + ".html", base + "/index.html", index}) {
        if (exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string_view builtin_content_type(std::string_view file_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    }};
    for (const auto& [extension, type] : kTypes) {
        if (file_name.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

} // namespace nimbrel
