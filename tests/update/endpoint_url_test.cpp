/*
 * Checks that endpoint_url puts the given values into an endpoint template and yields a URL, or
 * nothing when the result is not one. Placeholders may be written with plain braces or with
 * percent-encoded ones.
 */
#include "update/endpoint_url.h"

#include <gtest/gtest.h>

using nimbrel::endpoint_url;
using nimbrel::EndpointValues;

TEST(EndpointUrl, fills_both_placeholder_forms_with_the_values) {
    // The version is already percent-encoded (%2B is a plus) and must come through unchanged;
    // encoding it again would give %252B7.
    EndpointValues values{.current_version = "1.0.0%2B7",
                          .target = "linux",
                          .arch = "x86_64",
                          .bundle_type = "setup"};
    // The cases also cover a placeholder used twice, one in the query, and a template without any,
    // whose port must survive.
    struct Case {
        const char* endpoint;
        const char* url;
    } cases[] = {
        {"https://u.example/update/{{target}}/{{arch}}/{{current_version}}",
         "https://u.example/update/linux/x86_64/1.0.0%2B7"},
        {"https://u.example/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
         "%7B%7Bcurrent_version%7D%7D",
         "https://u.example/update/linux/x86_64/1.0.0%2B7"},
        {"https://u.example/u/{{bundle_type}}/{{target}}-{{target}}?v={{current_version}}",
         "https://u.example/u/setup/linux-linux?v=1.0.0%2B7"},
        {"https://u.example:8443/plain", "https://u.example:8443/plain"},
    };
    for (const auto& c : cases) {
        auto url = endpoint_url(c.endpoint, values);
        ASSERT_TRUE(url) << c.endpoint;
        EXPECT_EQ(*url, c.url) << c.endpoint;
    }
}

TEST(EndpointUrl, refuses_a_template_that_is_no_url) {
    EndpointValues values{
        .current_version = "1.0.0", .target = "t", .arch = "a", .bundle_type = "b"};
    EXPECT_FALSE(endpoint_url("not a url", values));
    EXPECT_FALSE(endpoint_url("", values));
}
