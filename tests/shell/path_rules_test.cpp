/*
 * Checks the functions that normalize, join, resolve and split paths, with tables of input and
 * expected text. The path style is an argument of each call, so both the Posix and the Windows
 * rules are tested on whatever platform runs the tests. Resolving takes the current folder as an
 * argument too, which keeps the results independent of where the tests are started.
 */
#include "shell/path_rules.h"

#include <gtest/gtest.h>
#include <vector>

namespace nimbrel {
namespace {

constexpr auto P = PathStyle::Posix;
constexpr auto W = PathStyle::Windows;

// Labels failures, since the same path text can appear under both styles with different results.
const char* name(PathStyle style) {
    return style == P ? "posix" : "windows";
}

// A `..` removes the name before it. With no name left, a relative path keeps it, so `a/../..`
// gives `..`, while a rooted path drops it, so `/../a` gives `/a`. On Windows `C:a` is relative to
// a folder on the drive and keeps its extra `..`, whereas a share such as `\\server\share` is a
// root that cannot be climbed. A backslash separates only under Windows rules.
TEST(PathRules, normalize_resolves_dots_and_separators_lexically) {
    struct Case {
        PathStyle style;
        const char* path;
        const char* normal;
    } cases[] = {
        {P, "", "."},
        {P, ".", "."},
        {P, "./", "."},
        {P, "/", "/"},
        {P, "//a//b/", "/a/b"},
        {P, "/a/./b/../c", "/a/c"},
        {P, "/../a", "/a"},
        {P, "a/../..", ".."},
        {P, "../../a/b/..", "../../a"},
        {P, "a/b/../../..", ".."},
        {P, "a\\b", "a\\b"}, // a name, not two
        {P, "/a/b/c/../../../..", "/"},
        {W, "C:/a/./b\\..\\c", "C:\\a\\c"},
        {W, "c:\\..\\a", "c:\\a"},
        {W, "C:", "C:"},
        {W, "C:a\\..\\..\\b", "C:..\\b"},
        {W, "\\\\server\\share\\a\\..\\..", "\\\\server\\share\\"},
        {W, "//server/share/x", "\\\\server\\share\\x"},
        {W, "\\a\\..\\..\\b", "\\b"},
        {W, "a/b\\c", "a\\b\\c"},
        {W, "\\\\?\\C:\\a\\.", "\\\\?\\C:\\a"},
        {W, "", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_path(c.style, c.path), c.normal) << name(c.style) << " " << c.path;
    }
}

// Joining strings the parts together and then normalizes, so a later rooted part is just more
// text: `a`, `/x`, `y` gives `a/x/y`. Resolving starts over at such a part and gives `/x/y`. Under
// Windows `\x` takes only the drive from the current folder, `d:x` continues in it because the
// drive matches without regard to case, and `E:x` names another drive and starts at its root.
TEST(PathRules, join_and_resolve_put_parts_together_as_the_platform_does) {
    struct Case {
        PathStyle style;
        std::vector<std::string> parts;
        const char* joined;
        const char* resolved; // from the current folder below
    } cases[] = {
        {P, {}, ".", "/home/u"},
        {P, {"a", "b"}, "a/b", "/home/u/a/b"},
        {P, {"a", "", "../b/"}, "b", "/home/u/b"},
        {P, {"/x", "y"}, "/x/y", "/x/y"},
        {P, {"a", "/x", "y"}, "a/x/y", "/x/y"},
        {P, {"..", "..", ".."}, "../../..", "/"},
        {W, {"a", "b"}, "a\\b", "D:\\work\\a\\b"},
        {W, {"C:\\x", "..", "y"}, "C:\\y", "C:\\y"},
        {W, {"a", "C:\\x", "y"}, "a\\C:\\x\\y", "C:\\x\\y"},
        {W, {"\\x", "y"}, "\\x\\y", "D:\\x\\y"},
        {W, {"d:x"}, "d:x", "D:\\work\\x"},
        {W, {"E:x"}, "E:x", "E:\\x"},
        {W, {"\\\\srv\\share", "a"}, "\\\\srv\\share\\a", "\\\\srv\\share\\a"},
    };
    for (const auto& c : cases) {
        // Used only by the resolve check. With no parts at all, resolving returns this folder,
        // while joining returns `.`.
        const std::string current = c.style == P ? "/home/u" : "D:\\work";
        EXPECT_EQ(join_paths(c.style, c.parts), c.joined)
            << name(c.style) << " " << testing::PrintToString(c.parts);
        EXPECT_EQ(resolve_paths(c.style, c.parts, current), c.resolved)
            << name(c.style) << " " << testing::PrintToString(c.parts);
    }
}

// The extension starts at the last dot, so `b.tar.gz` has `.gz`, but a dot that begins the name
// does not count, as in `.bashrc`. The folder of a root is the root itself. A Windows path is
// absolute only with both a drive or share and a root: `C:a` and `\a` each lack one.
TEST(PathRules, names_the_parts_of_a_path_and_whether_it_is_absolute) {
    struct Case {
        PathStyle style;
        const char* path;
        const char* dirname;
        const char* basename;
        const char* extname;
        bool absolute;
    } cases[] = {
        {P, "/a/b/c.txt", "/a/b", "c.txt", ".txt", true},
        {P, "/a", "/", "a", "", true},
        {P, "/", "/", "", "", true},
        {P, "", ".", "", "", false},
        {P, "a", ".", "a", "", false},
        {P, "a/b/", "a", "b", "", false},
        {P, "a//b.tar.gz", "a", "b.tar.gz", ".gz", false},
        {P, ".bashrc", ".", ".bashrc", "", false},
        {P, "a/.", "a", ".", "", false},
        {P, "..", ".", "..", "", false},
        {P, "x.", ".", "x.", ".", false},
        {P, "C:\\a", ".", "C:\\a", "", false},
        {W, "C:\\a\\b.png", "C:\\a", "b.png", ".png", true},
        {W, "C:/a", "C:\\", "a", "", true},
        {W, "C:\\", "C:\\", "", "", true},
        {W, "C:a", "C:", "a", "", false},
        {W, "\\a", "\\", "a", "", false},
        {W, "\\\\srv\\share\\a.b", "\\\\srv\\share\\", "a.b", ".b", true},
        {W, "\\\\srv\\share", "\\\\srv\\share\\", "", "", true},
        {W, "a\\b/c", "a\\b", "c", "", false},
        {W, "/x", "\\", "x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.style)) + " " + c.path);
        EXPECT_EQ(path_dirname(c.style, c.path), c.dirname);
        EXPECT_EQ(path_basename(c.style, c.path), c.basename);
        EXPECT_EQ(path_extname(c.style, c.path), c.extname);
        EXPECT_EQ(path_is_absolute(c.style, c.path), c.absolute);
    }
    // A suffix comes off only when something stays.
    EXPECT_EQ(path_basename(P, "/a/b.txt", ".txt"), "b");
    // Here the suffix is the whole name, so it stays.
    EXPECT_EQ(path_basename(P, "/a/.txt", ".txt"), ".txt");
    // The suffix is compared as plain text and not as an extension, so the dot remains.
    EXPECT_EQ(path_basename(P, "/a/b.txt", "txt"), "b.");
    // The comparison respects letter case even under Windows rules.
    EXPECT_EQ(path_basename(W, "C:\\a\\b.PNG", ".png"), "b.PNG");
}

} // namespace
} // namespace nimbrel
