/*
 * Answers page requests from a table of files held in memory. A request's address first goes
 * through builtin_request_path, which yields a path only for the built-in origin; serve_builtin
 * then resolves that path to a file name and pairs the file's bytes with a content type.
 */
#include "shell/builtin_pages.h"

#include "shell/embedded_pages.h"

#include <algorithm>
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
    // Handled apart from the candidates below, which for an empty base would be odd names such as
    // ".html" and "/index.html".
    if (path.empty()) {
        return exists(index) ? std::optional(index) : std::nullopt;
    }
    const std::string base(path);
    // For "/docs/" the base is "docs", and the names tried are "docs", "docs.html",
    // "docs/index.html" and "index.html". An unknown path therefore gets the index page rather
    // than a failure.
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
    // The comparison is case-sensitive: "a.png" is an image, "a.PNG" falls through to the general
    // binary type.
    for (const auto& [extension, type] : kTypes) {
        if (file_name.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::optional<std::string_view> builtin_file(std::string_view name) {
    const auto found = std::ranges::find(embedded::kPages, name,
                                         &std::pair<std::string_view, std::string_view>::first);
    return found == embedded::kPages.end() ? std::nullopt : std::optional(found->second);
}

std::optional<BuiltinResponse> serve_builtin(std::string_view path) {
    auto name = resolve_builtin_path(
        path, [](std::string_view file) { return builtin_file(file).has_value(); });
    if (!name) {
        return std::nullopt;
    }
    // Has a value whenever a name was resolved, since the resolver returns only names this same
    // lookup accepted.
    const auto body = builtin_file(*name);
    return BuiltinResponse{
        .name = *name, .content_type = builtin_content_type(*name), .body = *body};
}

std::optional<std::string> builtin_request_path(std::string_view uri, const Origin& builtin) {
    const auto separator = uri.find("://");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const auto path_start = uri.find_first_of("/?#", separator + 3);
    const std::string_view origin_text = uri.substr(0, path_start);
    // An origin that does not parse is an empty optional, which never equals `builtin`, so it is
    // refused here too.
    if (parse_origin(origin_text) != builtin) {
        return std::nullopt;
    }
    if (path_start == std::string_view::npos) {
        return std::string("/");
    }
    std::string_view path = uri.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    return std::string(path.empty() ? "/" : path);
}

} // namespace nimbrel
