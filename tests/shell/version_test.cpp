/*
 * Fixes how version texts are read, written back, ordered and encoded for an endpoint. Strict
 * parsing takes only full semantic versions, and the lenient form first drops leading v
 * characters. The ordering goes beyond the standard, which ignores build metadata, by using it to
 * break ties.
 */
#include "base/version.h"

#include <gtest/gtest.h>

using nimbrel::parse_version;
using nimbrel::parse_version_lenient;
using nimbrel::percent_encode_version;

// Leading zeros are refused in the core numbers and in a numeric pre-release part, but build
// metadata keeps them, so +001 comes back unchanged. The number of twenty nines does not fit in 64
// bits and is refused instead of wrapping.
TEST(Version, parses_and_writes_canonical_text) {
    struct Case {
        const char* in;
        const char* out; // nullptr: rejected
    } cases[] = {
        {"0.1.26", "0.1.26"},
        {"1.2.3-beta.1", "1.2.3-beta.1"},
        {"1.2.3-beta.1+abc.7", "1.2.3-beta.1+abc.7"},
        {"1.0.0+001", "1.0.0+001"},
        {"1.0.0-alpha-1", "1.0.0-alpha-1"},
        {"v1.0.0", nullptr},
        {" 1.0.0", nullptr},
        {"1.0", nullptr},
        {"1.0.0.0", nullptr},
        {"01.0.0", nullptr},
        {"1.0.0-01", nullptr},
        {"1.0.0-", nullptr},
        {"1.0.0+", nullptr},
        {"1.0.0-a..b", nullptr},
        {"1.0.0-a_b", nullptr},
        {"99999999999999999999.0.0", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.in);
        if (c.out) {
            ASSERT_TRUE(v) << c.in;
            EXPECT_EQ(v->text(), c.out) << c.in;
        } else {
            EXPECT_FALSE(v) << c.in;
        }
    }
}

TEST(Version, leading_v_characters_are_dropped_where_allowed) {
    EXPECT_EQ(parse_version_lenient("vvv2.3.0")->text(), "2.3.0");
    EXPECT_EQ(parse_version_lenient("2.3.0")->text(), "2.3.0");
    // Only the small letter is dropped, and a lone "v" leaves nothing to parse.
    EXPECT_FALSE(parse_version_lenient("V2.3.0"));
    EXPECT_FALSE(parse_version_lenient("v"));
}

// Numeric parts compare as numbers, so beta.2 is below beta.11 and +2 below +10, where plain text
// order would reverse both. A numeric part ranks below one with letters, as +10 below +a.
TEST(Version, orders_by_semantic_version_precedence_then_build) {
    // Each is strictly lower than the next.
    const char* ascending[] = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.0+1",      "1.0.0+2",       "1.0.0+10",         "1.0.0+a",
        "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0",
    };
    // Stops one short of the end, because each entry is compared with its successor in both
    // directions.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*b, *a) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(*parse_version("1.0.0+7"), *parse_version("1.0.0+7"));
}

TEST(Version, endpoint_text_is_percent_encoded) {
    EXPECT_EQ(percent_encode_version("1.0.0+7"), "1.0.0%2B7");
    EXPECT_EQ(percent_encode_version("1.4.2"), "1.4.2");
    EXPECT_EQ(percent_encode_version("1.0.0-rc.1"), "1.0.0-rc.1");
    // The length 7 counts bytes: a, 01, 7F, C3, A9, space and tilde. Control bytes and each byte
    // of the two-byte letter are encoded, while space and tilde pass through.
    EXPECT_EQ(percent_encode_version(std::string("a\x01\x7F\xC3\xA9 ~", 7)), "a%01%7F%C3%A9 ~");
}
