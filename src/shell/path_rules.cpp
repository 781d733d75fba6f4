/*
 * Works on path text alone, for either platform's rules. Nearly everything goes through split(),
 * which separates a root from the parts after it, and assemble(), which writes them back with the
 * platform's separator. Joining and resolving first build one long string and leave it to
 * normalize_path() to resolve "." and ".." and collapse separators. The folder, name and extension
 * functions use the split parts directly, so they do not resolve "..".
 */
#include "shell/path_rules.h"

#include <vector>

namespace nimbrel {
namespace {

bool separator(PathStyle style, char c) {
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

char written_separator(PathStyle style) {
    return style == PathStyle::Windows ? '\\' : '/';
}

bool drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The root is a copy because its separators may be rewritten, but the parts are views into the
// text given to split(), which must outlive them.
struct Split {
    std::string root;                    // as written: "", "/", "\", "C:", "C:\", "\\server\share\"
    std::vector<std::string_view> parts; // every non-empty part, "." included
};

// The length of the next part of `path` from `from` (up to a separator or the end).
std::size_t part_end(PathStyle style, std::string_view path, std::size_t from) {
    while (from < path.size() && !separator(style, path[from])) {
        ++from;
    }
    return from;
}

Split split(PathStyle style, std::string_view path) {
    Split out;
    std::size_t at = 0;
    if (style == PathStyle::Posix) {
        if (!path.empty() && path[0] == '/') {
            out.root = "/";
        }
    } else if (path.size() >= 2 && separator(style, path[0]) && separator(style, path[1])) {
        // UNC ("\\server\share\") or a device path ("\\?\C:\", "\\.\pipe\"): two parts after
        // the separators belong to the root.
        std::size_t end = 2;
        // Finds where the server and share end, passing over repeated separators; a path with
        // fewer parts simply stops at its end.
        for (int i = 0; i < 2; ++i) {
            while (end < path.size() && separator(style, path[end])) {
                ++end;
            }
            end = part_end(style, path, end);
        }
        // The root is rebuilt rather than copied, so "//server/share/x" also gets the root
        // "\\server\share\".
        out.root = "\\\\";
        std::size_t from = 2;
        for (int i = 0; i < 2 && from < end; ++i) {
            while (from < end && separator(style, path[from])) {
                ++from;
            }
            const std::size_t stop = part_end(style, path, from);
            out.root += std::string(path.substr(from, stop - from)) + "\\";
            from = stop;
        }
        at = end;
    } else if (path.size() >= 2 && drive_letter(path[0]) && path[1] == ':') {
        out.root = std::string(path.substr(0, 2));
        at = 2;
        if (path.size() > 2 && separator(style, path[2])) {
            // `at` stays on the separator; the loop below skips it along with any others.
            out.root += '\\';
        }
    } else if (!path.empty() && separator(style, path[0])) {
        out.root = "\\";
    }
    while (at < path.size()) {
        while (at < path.size() && separator(style, path[at])) {
            ++at;
        }
        const std::size_t end = part_end(style, path, at);
        // False when separators end the path, so a trailing separator adds no empty part.
        if (end > at) {
            out.parts.push_back(path.substr(at, end - at));
        }
        at = end;
    }
    return out;
}

// A root a path may not climb above with "..".
bool rooted(const Split& path) {
    // "C:" alone is not rooted: it means the drive's current folder, which may have a parent, so
    // "C:..\x" keeps its "..".
    return !path.root.empty() && (path.root.back() == '/' || path.root.back() == '\\');
}

std::string assemble(PathStyle style, const std::string& root,
                     const std::vector<std::string_view>& parts) {
    std::string out = root;
    // No separator goes between root and first part: a rooted root already ends in one, and adding
    // one after "C:" would turn "C:x" into the different path "C:\x".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += written_separator(style);
        }
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

} // namespace

std::string normalize_path(PathStyle style, std::string_view path) {
    const Split in = split(style, path);
    std::vector<std::string_view> parts;
    for (const auto part : in.parts) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // A kept ".." cannot be cancelled by the next one. "a/../../b" drops "a", keeps the
            // second ".." and gives "../b"; "/a/../../b" gives "/b", because the root has no
            // parent.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted(in)) {
                continue;
            }
        }
        parts.push_back(part);
    }
    return assemble(style, in.root, parts);
}

std::string join_paths(PathStyle style, std::span<const std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += written_separator(style);
        }
        // A later part that starts with a separator does not start over: "/a" and "/b" give
        // "/a/b".
        joined += part;
    }
    return normalize_path(style, joined);
}

std::string resolve_paths(PathStyle style, std::span<const std::string> parts,
                          std::string_view current) {
    std::string resolved;
    const auto prepend = [&](std::string_view head) {
        resolved = resolved.empty() ? std::string(head)
                                    : std::string(head) + written_separator(style) + resolved;
    };
    // Walking from the right allows stopping at the first part that fixes the location. For "/a",
    // "b", "../c" the text grows from "../c" to "b/../c" to "/a/b/../c", which normalises to
    // "/a/c" without using the current folder.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (part->empty()) {
            continue;
        }
        if (path_is_absolute(style, *part)) {
            prepend(*part);
            return normalize_path(style, resolved);
        }
        const Split head = split(style, *part);
        if (style == PathStyle::Windows && !head.root.empty()) {
            // "\x" is on the current drive; "C:x" is on drive C:, from its root unless the
            // current folder is on it.
            const Split here = split(style, current);
            if (head.root == "\\") {
                std::string drive = here.root;
                // The part brings its own leading separator, so the root's last one goes: "C:\"
                // and "\x" make "C:\x".
                if (!drive.empty() && drive.back() == '\\') {
                    drive.pop_back();
                }
                prepend(drive + std::string(*part));
            } else if (!here.root.empty() && here.root.size() >= 2 && here.root[1] == ':' &&
                       (here.root[0] | 0x20) == (head.root[0] | 0x20)) {
                // Setting bit 0x20 folds the case of the drive letters. With the current folder
                // "C:\work", "c:x" becomes "C:\work\x", while "D:x" takes the branch below and
                // becomes "D:\x".
                prepend(std::string(current) + "\\" + std::string(part->substr(2)));
            } else {
                prepend(head.root + "\\" + std::string(part->substr(2)));
            }
            return normalize_path(style, resolved);
        }
        prepend(*part);
    }
    // No part was absolute or carried a root, so the whole chain hangs from the current folder.
    prepend(current);
    return normalize_path(style, resolved);
}

std::string path_dirname(PathStyle style, std::string_view path) {
    Split in = split(style, path);
    // Trailing separators made no part, so "/a/b/" gives "/a" just as "/a/b" does.
    if (in.parts.size() <= 1) {
        return in.root.empty() ? "." : in.root;
    }
    in.parts.pop_back();
    return assemble(style, in.root, in.parts);
}

std::string path_basename(PathStyle style, std::string_view path, std::string_view suffix) {
    const Split in = split(style, path);
    if (in.parts.empty()) {
        return "";
    }
    std::string_view name = in.parts.back();
    // The strict size comparison keeps a name that equals the suffix: ".txt" without ".txt" stays
    // ".txt".
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
    }
    return std::string(name);
}

std::string path_extname(PathStyle style, std::string_view path) {
    const std::string name = path_basename(style, path);
    const auto dot = name.rfind('.');
    // ".." needs its own test because its last dot is at index 1. "archive.tar.gz" gives ".gz" and
    // ".profile" gives nothing.
    if (dot == std::string::npos || dot == 0 || name == "..") {
        return "";
    }
    return name.substr(dot);
}

bool path_is_absolute(PathStyle style, std::string_view path) {
    const Split in = split(style, path);
    if (style == PathStyle::Posix) {
        return in.root == "/";
    }
    // "\x" is rooted for the purpose of ".." but still depends on the current drive, so it is not
    // absolute.
    return rooted(in) && in.root != "\\";
}

} // namespace nimbrel
