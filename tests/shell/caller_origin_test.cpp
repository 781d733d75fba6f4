#include "shell/caller_origin.h"
#include "shell/permissions.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(CallerOrigin, the_engines_address_decides_and_the_documents_word_only_narrows_it) {
    struct Case {
        const char* source;   // the sending document's address, as the engine names it
        const char* document; // the document's origin, as the page interface read it
        const char* origin;   // what the call speaks for
    } cases[] = {
        {"https://localhost:8443/app/deep?q=1#x", "https://localhost:8443",
         "https://localhost:8443"},
        {"https://nimbrel.example/", "https://nimbrel.example", "https://nimbrel.example"},
        {"https://nimbrel.example:443/", "https://nimbrel.example", "https://nimbrel.example"},
        {"HTTPS://Nimbrel.Example/", "https://nimbrel.example", "https://nimbrel.example"},
        {"https://user:pw@nimbrel.example/", "https://nimbrel.example", "https://nimbrel.example"},
        {"blob:https://nimbrel.example/0d2c", "https://nimbrel.example", "https://nimbrel.example"},
        {"https://nimbrel-app.invalid/cap-nhat.html", "https://nimbrel-app.invalid",
         "https://nimbrel-app.invalid"},
        // A frame sandboxed without allow-same-origin: the service's address, an opaque origin.
        {"https://nimbrel.example/embedded", "null", "null"},
        // The page claims another origin than the engine's address: refused, whichever it is.
        {"https://evil.example/", "https://nimbrel.example", "null"},
        {"https://nimbrel.example/", "https://evil.example", "null"},
        {"https://nimbrel.example:8443/", "https://nimbrel.example", "null"},
        {"http://nimbrel.example/", "https://nimbrel.example", "null"},
        // Addresses without an origin of their own.
        {"about:srcdoc", "https://nimbrel.example", "null"},
        {"about:blank", "https://nimbrel.example", "null"},
        {"data:text/html,<p>x", "https://nimbrel.example", "null"},
        {"file:///C:/page.html", "file://", "null"},
        {"javascript:1", "https://nimbrel.example", "null"},
        {"", "", "null"},
        {"https://nimbrel.example/", "", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caller_origin(c.source, c.document), c.origin) << c.source << " / " << c.document;
    }
}

TEST(CallerOrigin, what_it_refuses_the_permission_table_refuses) {
    const PermissionTable table("https://nimbrel.example", "https://nimbrel-app.invalid");
    const auto admitted = [&](const char* source, const char* document) {
        const std::string origin = caller_origin(source, document);
        return table.admit({.window = "main", .origin = origin}, "xem_may").has_value();
    };
    EXPECT_TRUE(admitted("https://nimbrel.example/x", "https://nimbrel.example"));
    EXPECT_TRUE(admitted("https://nimbrel-app.invalid/", "https://nimbrel-app.invalid"));
    EXPECT_FALSE(admitted("https://nimbrel.example/x", "null"));
    EXPECT_FALSE(admitted("https://evil.example/", "https://nimbrel.example"));
    EXPECT_FALSE(admitted("about:srcdoc", "https://nimbrel.example"));
}

} // namespace
} // namespace nimbrel
