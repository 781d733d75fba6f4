/*
 * Follows a request for a built-in page from address to path, from path to file name, and from
 * name to body and content type. The lookup order is first tried on a small made-up set of files,
 * so folders and nested pages can be covered, and then on the pages really compiled in, which are
 * compared with their sources on disk.
 */
#include "shell/builtin_pages.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace nimbrel {
namespace {

// Answers only whether a name exists, by exact match; resolve_builtin_path takes it as its view of
// the files.
bool compiled_in(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kFiles = {
        "index.html", "cap-nhat.html", "docs/index.html", "docs/guide.html"};
    return std::ranges::find(kFiles, name) != kFiles.end();
}

TEST(BuiltinPages, resolve_paths_in_the_fixed_order) {
    // For "/docs/guide" the lookup tries docs/guide, then docs/guide.html, and stops there.
    // "/docs" fails on docs and docs.html before docs/index.html matches. "/khong/co/trang" fails
    // on all three and falls back to index.html.
    struct Case {
        const char* path;
        const char* file;
    } cases[] = {
        {"", "index.html"},                  // the empty path
        {"/", "index.html"},                 // the scheme's root
        {"/index.html", "index.html"},       // the path unchanged
        {"/cap-nhat.html", "cap-nhat.html"}, // the path unchanged
        {"cap-nhat.html", "cap-nhat.html"},  // without the leading slash
        {"/cap-nhat", "cap-nhat.html"},      // ".html" appended
        {"/docs", "docs/index.html"},        // "/index.html" appended
        {"/docs/", "docs/index.html"},       // a trailing slash names the same folder
        {"/docs/guide", "docs/guide.html"},  // ".html" before "/index.html"
        {"/khong/co/trang", "index.html"},   // nothing else: the offline page
        {"/cap-nhat.html/x", "index.html"},  // a file is not a folder
        {"/../index.html", "index.html"},    // no escape: names are only looked up
        {"/INDEX.HTML", "index.html"},       // case matters, so this names no file
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_builtin_path(c.path, compiled_in), c.file) << c.path;
    }
}

// The fallback page goes through the same lookup as the rest, so a set without index.html gives no
// name at all instead of one that can't be served.
TEST(BuiltinPages, resolve_nothing_when_not_even_the_offline_page_exists) {
    EXPECT_EQ(resolve_builtin_path("/x", [](std::string_view) { return false; }), std::nullopt);
    EXPECT_EQ(resolve_builtin_path("", [](std::string_view) { return false; }), std::nullopt);
}

// Only the name counts here; these files need not exist. An extension without a known type falls
// back to plain bytes.
TEST(BuiltinPages, serve_each_file_with_the_type_of_its_extension) {
    EXPECT_EQ(builtin_content_type("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(builtin_content_type("a/b.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(builtin_content_type("icon.svg"), "image/svg+xml");
    EXPECT_EQ(builtin_content_type("data.bin"), "application/octet-stream");
}

// Binary mode keeps line ends as they are, which a byte-for-byte comparison needs. A file that
// can't be opened reads as empty, so the comparison fails for any page that has content.
std::string page_file(const std::string& name) {
    std::ifstream in(std::string(NIMBREL_SOURCE_DIR) + "/giao-dien/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BuiltinPages, serve_the_compiled_in_pages_byte_for_byte_by_the_same_order) {
    struct Case {
        const char* path;
        const char* file;
    } cases[] = {
        {"/", "index.html"},
        {"/cap-nhat", "cap-nhat.html"},
        {"/cap-nhat.html", "cap-nhat.html"},
        {"/khong-co", "index.html"},
    };
    for (const auto& c : cases) {
        const auto page = serve_builtin(c.path);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(page) << c.path;
        EXPECT_EQ(page->name, c.file) << c.path;
        EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
        EXPECT_EQ(page->body, page_file(c.file)) << c.path;
    }
    // builtin_file takes exact names and has no fallback, unlike serve_builtin, which answers
    // "/khong-co" with index.html.
    EXPECT_EQ(builtin_file("khong-co.html"), std::nullopt);
}

TEST(BuiltinPages, request_paths_are_read_only_on_the_builtin_origin) {
    // Scheme, host and port must all match: the host in any letter case, and a missing port as
    // 443. Query and fragment are dropped and an empty path becomes "/". A user part is refused
    // even when the host is right.
    const Origin builtin{.scheme = "https", .host = "nimbrel-app.invalid", .port = 443};
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"https://nimbrel-app.invalid", "/"},
        {"https://nimbrel-app.invalid/", "/"},
        {"https://nimbrel-app.invalid/cap-nhat.html", "/cap-nhat.html"},
        {"https://NIMBREL-APP.invalid:443/a/b?x=1#y", "/a/b"},
        {"https://nimbrel-app.invalid?x", "/"},
        {"https://nimbrel-app.invalid#top", "/"},
        {"https://nimbrel-app.invalid:8443/", std::nullopt},
        {"http://nimbrel-app.invalid/", std::nullopt},
        {"https://nimbrel-app.invalid.evil.example/", std::nullopt},
        {"https://user@nimbrel-app.invalid/", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"about:blank", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(builtin_request_path(c.uri, builtin), c.path) << c.uri;
    }
}

} // namespace
} // namespace nimbrel
