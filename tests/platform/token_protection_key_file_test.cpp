// The token at rest where no Secret Service answers: the key file.
#include "base/config.h"
#include "platform/private_session_bus.h"
#include "platform/token_protection.h"
#include "platform/token_sealing.h"
#include "support/scratch_user.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using nimbrel::protect_token;
using nimbrel::unprotect_token;
using nimbrel::test::read_file;
using nimbrel::test::ScratchUser;
using nimbrel::test::write_file;

namespace {

// Names the application's folder under the data and config roots, so the expected paths below
// follow the configured identifier.
const std::string kId(nimbrel::config::kAppIdentifier);

// Holds only while XDG_DATA_HOME is set; the case that unsets it must spell out the path under the
// home folder instead.
fs::path key_file(const ScratchUser& user) {
    return user.root() / "data" / kId / "token-key";
}

unsigned mode_of(const fs::path& p) {
    // Zero-initialised so that a failed stat gives mode 0, which matches neither 0600 nor 0700 and
    // fails the check that asked.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits: a regular file's
    // 0100600 becomes 0600, while a stray special bit would still break the comparison.
    return st.st_mode & 07777;
}

} // namespace

TEST(TokenKeyFile, protects_with_a_user_only_key_file_outside_the_data_folder) {
    ScratchUser user;
    const std::string token = "zr-token-0123456789";
    auto stored = protect_token(token);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->starts_with("nbk1f:")) << *stored;
    EXPECT_EQ(stored->find(token), std::string::npos);
    EXPECT_EQ(unprotect_token(*stored), token);

    fs::path key = key_file(user);
    ASSERT_TRUE(fs::is_regular_file(key));
    // 32 bytes is the key length of XChaCha20-Poly1305; seal_like_the_program returns an empty
    // string for a key of another size.
    EXPECT_EQ(fs::file_size(key), 32U);
    EXPECT_EQ(mode_of(key), 0600U);
    EXPECT_EQ(mode_of(key.parent_path()), 0700U);
    EXPECT_FALSE(fs::exists(user.root() / "config" / kId / "token-key"));
}

TEST(TokenKeyFile, follows_home_when_xdg_data_home_is_unset) {
    ScratchUser user;
    user.env().unset("XDG_DATA_HOME");
    auto stored = protect_token("t");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(fs::is_regular_file(user.root() / "home" / ".local" / "share" / kId / "token-key"));
    EXPECT_EQ(unprotect_token(*stored), "t");
}

TEST(TokenKeyFile, keeps_one_key_and_seals_with_a_fresh_nonce_each_time) {
    ScratchUser user;
    auto first = protect_token("same");
    // Read after the first save, because that save creates the file; the later comparison then
    // shows that the second save reused the key.
    std::string key = read_file(key_file(user));
    auto second = protect_token("same");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_file(key_file(user)), key);
    EXPECT_EQ(unprotect_token(*first), "same");
    EXPECT_EQ(unprotect_token(*second), "same");
}

TEST(TokenKeyFile, reads_plain_values_as_themselves_and_broken_protected_ones_as_empty) {
    ScratchUser user;
    auto stored = protect_token("the-token");
    ASSERT_TRUE(stored);
    std::string body = stored->substr(6);
    std::string flipped = *stored;
    // Index 10 is the fifth base64 character after the six-character prefix, so it lies in the
    // nonce. 'A' becomes 'B' and everything else becomes 'A', so the text changes yet stays valid
    // base64, and only authentication can reject it.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string key = read_file(key_file(user));
    // An empty plain means the value must read as no token. "the-token" seals to 24 + 9 + 16 = 49
    // bytes, or 68 base64 characters; cutting 8 leaves 60, which still decode, to 45 bytes, so the
    // tag check has to catch it. "AAAA" decodes to 3 bytes, fewer than the 40 that nonce and tag
    // need.
    struct Case {
        const char* what;
        std::string stored;
        std::string plain;
    } cases[] = {
        {"empty", "", ""},
        {"plain token", "plain-token", "plain-token"},
        {"plain token that looks a little like the form", "nbk1:abc", "nbk1:abc"},
        {"sealed by this key", *stored, "the-token"},
        {"made the documented way", nimbrel::test::seal_like_the_program(key, "nbk1f:", "x y"),
         "x y"},
        {"a changed byte", flipped, ""},
        {"cut short", stored->substr(0, stored->size() - 8), ""},
        {"prefix alone", "nbk1f:", ""},
        {"not base64", "nbk1f:%%%%", ""},
        {"base64 of too little", "nbk1f:AAAA", ""},
        {"other prefix: sealed data names its key source", "nbk1s:" + body, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unprotect_token(c.stored), c.plain) << c.what;
    }
    // An empty token is stored as the empty string, with no prefix, so "no token" looks the same
    // before and after protection.
    auto empty = protect_token("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(TokenKeyFile, reads_a_token_whose_key_is_lost_as_empty) {
    ScratchUser user;
    auto stored = protect_token("t");
    ASSERT_TRUE(stored);
    fs::remove(key_file(user));
    EXPECT_EQ(unprotect_token(*stored), "");
    EXPECT_FALSE(fs::exists(key_file(user))) << "reading never makes a key";
    // Saving, unlike reading, makes a new key. The old value stays unreadable afterwards, since
    // its tag was computed with the lost key.
    auto again = protect_token("t");
    ASSERT_TRUE(again);
    EXPECT_EQ(unprotect_token(*again), "t");
    EXPECT_EQ(unprotect_token(*stored), "");
}

TEST(TokenKeyFile, takes_group_and_other_access_away_from_the_key) {
    ScratchUser user;
    auto stored = protect_token("t");
    ASSERT_TRUE(stored);
    fs::permissions(key_file(user), fs::perms(0644));
    // The read itself must tighten the mode, so it has to come before the check that expects 0600
    // in place of 0644.
    EXPECT_EQ(unprotect_token(*stored), "t");
    EXPECT_EQ(mode_of(key_file(user)), 0600U);
}

TEST(TokenKeyFile, refuses_a_key_file_that_is_not_a_key) {
    ScratchUser user;
    // No save has run yet, so the folder for the planted file has to be made here.
    fs::create_directories(key_file(user).parent_path());
    write_file(key_file(user), "short");
    auto stored = protect_token("t");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "Invalid argument (os error 22)");
    // The refused file keeps its content: overwriting it with a new key would hide the problem and
    // lose whatever was there.
    EXPECT_EQ(read_file(key_file(user)), "short");
}

// The fallback must be quick when nothing answers on the bus; the figure goes to the log.
TEST(TokenKeyFile, is_used_when_there_is_no_session_bus_or_no_secret_service_on_it) {
    ScratchUser user;
    for (bool with_bus : {false, true}) {
        // Empty in the first pass and filled in the second; being local to the loop body, the bus
        // is gone when its pass ends. The user outlives both passes, so the second can find the
        // key file made in the first.
        std::optional<nimbrel::test::PrivateSessionBus> bus;
        if (with_bus) {
            bus.emplace(user.root() / "run" / "bus",
                        nimbrel::test::PrivateSessionBus::SecretService::No);
        }
        auto start = std::chrono::steady_clock::now();
        auto stored = protect_token("t");
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_TRUE(stored->starts_with("nbk1f:")) << *stored;
        // Swapping the six-character prefix sends the read to the Secret Service, which cannot
        // supply a key here, so the result is empty. This read is timed as well as the save.
        std::string secret_service_form = "nbk1s:" + stored->substr(6);
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(unprotect_token(secret_service_form), "");
        auto took_unprotect = std::chrono::steady_clock::now() - start;
        // Both durations are only printed; no limit is asserted, so a slow machine does not fail
        // the case.
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::cout << (with_bus ? "bus without Secret Service" : "no session bus") << ": protect "
                  << ms(took) << " ms, Secret Service unprotect " << ms(took_unprotect) << " ms\n";
    }
}
