// The token at rest on Windows, through the real data-protection functions.
#include "platform/token_protection.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(TokenProtection, tokens_come_back_unchanged_from_their_protected_form) {
    const std::vector<std::string> tokens = {
        "t",
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJtYXkifQ.c2lnbmF0dXJl",
        "dpapi1:a token that looks protected",
        "t\xC3\xB6ken \xE5\x90\x8D with \"quotes\" and \\ and a tab\t",
        std::string("nul\0inside", 10),
        std::string(10000, 'x'),
    };
    for (const auto& token : tokens) {
        auto stored = protect_token(token);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_TRUE(stored->starts_with("dpapi1:")) << *stored;
        if (token.size() >= 8) {
            EXPECT_EQ(stored->find(token), std::string::npos) << "the token is stored in clear";
        }
        EXPECT_EQ(stored->find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(unprotect_token(*stored), token);
    }
}

TEST(TokenProtection, the_empty_token_stays_empty) {
    EXPECT_EQ(protect_token(""), std::string());
    EXPECT_EQ(unprotect_token(""), "");
}

TEST(TokenProtection, a_value_without_the_prefix_is_the_token_itself) {
    for (std::string plain : {"plain-token", "DPAPI1:upper case prefix", " dpapi1:x", "dpapi"}) {
        EXPECT_EQ(unprotect_token(plain), plain);
    }
}

TEST(TokenProtection, a_protected_value_that_cannot_be_unprotected_reads_as_empty) {
    auto stored = protect_token("secret-token");
    ASSERT_TRUE(stored) << stored.error();
    std::string damaged = *stored;
    // Change one base64 digit near the end: the encrypted bytes and their signature.
    char& digit = damaged[damaged.size() - 12];
    digit = digit == 'A' ? 'B' : 'A';

    for (const std::string& unreadable :
         {damaged, std::string("dpapi1:"), std::string("dpapi1:not base64 at all!"),
          std::string("dpapi1:AAAAAAAAAAAAAAAAAAAA")}) {
        EXPECT_EQ(unprotect_token(unreadable), "") << unreadable;
    }
}

} // namespace
} // namespace nimbrel
