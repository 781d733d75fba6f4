#include "base/utf8_text.h"

#include <gtest/gtest.h>

using namespace std::string_literals;
namespace utf8 = nimbrel::utf8;

TEST(Utf8Text, accepts_only_well_formed_utf8) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII \x7f and NUL \0"s, true},
        {"\xC3\xA9 \xE1\xBB\x9B \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF", true},
        {"\xED\x9F\xBF \xEE\x80\x80", true}, // either side of the surrogates
        {"\x80", false},                     // lone continuation byte
        {"\xC3", false},                     // truncated two-byte sequence
        {"\xE1\xBB", false},                 // truncated three-byte sequence
        {"\xF0\x9F\x98", false},             // truncated four-byte sequence
        {"\xC0\xAF", false},                 // overlong "/"
        {"\xC1\xBF", false},                 // overlong
        {"\xE0\x9F\xBF", false},             // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false},         // overlong four-byte
        {"\xED\xA0\x80", false},             // surrogate U+D800
        {"\xED\xBF\xBF", false},             // surrogate U+DFFF
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"ok\xC3\x28", false}, // continuation byte missing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8Text, trims_unicode_white_space_at_both_ends_only) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"2.3.0", "2.3.0"},
        {" \t\r\n\v\f2.3.0\n", "2.3.0"},
        {"\xC2\xA0"
         "2.3.0\xE3\x80\x80",
         "2.3.0"}, // no-break space, ideographic space
        {"\xE2\x80\xA8"
         "a b\xC2\x85",
         "a b"}, // line separator, next line
        {"\xE2\x80\x8B"
         "2.3.0",
         "\xE2\x80\x8B"
         "2.3.0"}, // zero-width space is not white space
        {"  \n ", ""},
        {"", ""},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
    }
}
