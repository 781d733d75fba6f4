// The token at rest with a real Secret Service: gnome-keyring-daemon on a private session bus.
#include "platform/private_session_bus.h"
#include "platform/token_protection.h"
#include "platform/token_sealing.h"
#include "runner/cau_hinh.h"
#include "runner/data_folder.h"
#include "runner/scratch_user.h"
#include "shell/config.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;
using nimbrel::protect_token;
using nimbrel::unprotect_token;
using nimbrel::test::PrivateSessionBus;
using nimbrel::test::read_bytes;
using nimbrel::test::ScratchUser;

namespace {

const std::string kId(nimbrel::config::kAppIdentifier);

// What the real secret-tool finds for our item: the key text, or "" when there is none.
std::string keyring_lookup() {
    std::string out;
    std::string command = "secret-tool lookup application '" + kId + "' 2>/dev/null";
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), p)) {
            out.append(buffer.data(), n);
        }
        ::pclose(p);
    }
    return out;
}

// secret-tool's status says whether there was anything to remove; the lookup tells the rest.
void keyring_clear() {
    std::string command = "secret-tool clear application '" + kId + "' 2>/dev/null";
    (void)std::system(command.c_str());
    ASSERT_EQ(keyring_lookup(), "");
}

class SecretServiceToken : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_user = std::make_unique<ScratchUser>();
        s_bus = std::make_unique<PrivateSessionBus>(s_user->root() / "run" / "bus",
                                                    PrivateSessionBus::SecretService::Yes);
    }
    static void TearDownTestSuite() {
        s_bus.reset();
        s_user.reset();
    }
    void SetUp() override { keyring_clear(); }

    static fs::path key_file() { return s_user->root() / "data" / kId / "token-key"; }

    static inline std::unique_ptr<ScratchUser> s_user;
    static inline std::unique_ptr<PrivateSessionBus> s_bus;
};

} // namespace

TEST_F(SecretServiceToken, keeps_the_key_in_the_keyring_and_no_key_file) {
    auto stored = protect_token("zr-token-42");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->starts_with("nbk1s:")) << *stored;
    EXPECT_EQ(stored->find("zr-token-42"), std::string::npos);
    EXPECT_EQ(unprotect_token(*stored), "zr-token-42");

    std::string key = keyring_lookup();
    EXPECT_EQ(key.size(), 44U) << "base64 of 32 bytes: " << key;
    EXPECT_FALSE(fs::exists(key_file()));

    auto again = protect_token("other");
    ASSERT_TRUE(again);
    EXPECT_EQ(keyring_lookup(), key) << "the key is made once";
    EXPECT_EQ(unprotect_token(*again), "other");
    EXPECT_EQ(unprotect_token(*stored), "zr-token-42");
}

TEST_F(SecretServiceToken, reads_a_token_whose_key_left_the_keyring_as_empty) {
    auto stored = protect_token("t");
    ASSERT_TRUE(stored);
    keyring_clear();
    EXPECT_EQ(unprotect_token(*stored), "");
    EXPECT_EQ(keyring_lookup(), "") << "reading never makes a key";
    auto fresh = protect_token("t");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(unprotect_token(*fresh), "t");
}

TEST_F(SecretServiceToken, still_reads_tokens_sealed_with_the_key_file) {
    fs::create_directories(key_file().parent_path());
    std::string key(32, '\x5a');
    nimbrel::test::write_bytes(key_file(), key);
    fs::permissions(key_file(), fs::perms(0600));
    EXPECT_EQ(unprotect_token(nimbrel::test::seal_like_the_program(key, "nbk1f:", "from-file")),
              "from-file");
    EXPECT_EQ(unprotect_token("plain"), "plain");
    fs::remove(key_file());
}

TEST_F(SecretServiceToken, configuration_file_holds_no_clear_token) {
    const nimbrel::CauHinh record{"nut-1", "very-secret-token-value", "https://tt.example"};
    ASSERT_TRUE(nimbrel::write_cau_hinh(record));
    std::string bytes = read_bytes(nimbrel::data_folder() / "cau-hinh.json");
    EXPECT_EQ(bytes.find("very-secret"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"token\": \"nbk1s:"), std::string::npos) << bytes;
    EXPECT_EQ(nimbrel::load_cau_hinh(), record);
}
