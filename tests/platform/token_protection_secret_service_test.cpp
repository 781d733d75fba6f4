// The token at rest with a real Secret Service: gnome-keyring-daemon on a private session bus.
//
// The program fetches the keyring's key once per run, on a thread of its own, so each case needs
// a process of its own: CTest runs every case so, and the fixture refuses a second one.
#include "base/config.h"
#include "platform/data_folder.h"
#include "platform/keyring_control.h"
#include "platform/private_session_bus.h"
#include "platform/token_protection.h"
#include "platform/token_sealing.h"
#include "runner/cau_hinh.h"
#include "runner/launcher_test_support.h"
#include "support/scratch_user.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sodium.h>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nimbrel::prepare_token_protection;
using nimbrel::protect_token;
using nimbrel::unprotect_token;
using nimbrel::wait_for_token_protection;
using nimbrel::test::kTimeLimit;
using nimbrel::test::PrivateSessionBus;
using nimbrel::test::read_file;
using nimbrel::test::ScratchUser;

namespace {

const std::string kId(nimbrel::config::kAppIdentifier);
// PrivateSessionBus makes the login keyring with the line it writes to the daemon, newline and
// all, as the password.
const std::string kKeyringPassword = "\n";
const std::string kNotYetGiven =
    "the keyring has not given its key yet (it may be locked): unlock it and save again";

std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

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

// Stores a key item the way the program does (libsecret keeps the schema's name in the
// "xdg:schema" attribute), as an earlier run would have left it.
void keyring_store(const std::string& key_text) {
    std::string command = "secret-tool store --label='Nimbrel token key' xdg:schema "
                          "nimbrel.TokenKey application '" +
                          kId + "' 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fwrite(key_text.data(), 1, key_text.size(), p);
    ASSERT_EQ(::pclose(p), 0);
    ASSERT_EQ(keyring_lookup(), key_text);
}

// What the program does at start: the key is fetched before the first command comes.
void fetch_like_the_program_at_start() {
    prepare_token_protection();
    ASSERT_TRUE(wait_for_token_protection(kTimeLimit));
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
    void SetUp() override {
        ASSERT_EQ(++s_cases, 1) << "the key is kept for the whole run: run each case in a "
                                   "process of its own (as CTest does)";
        keyring_clear();
    }

    static fs::path key_file() { return s_user->root() / "data" / kId / "token-key"; }

    static inline std::unique_ptr<ScratchUser> s_user;
    static inline std::unique_ptr<PrivateSessionBus> s_bus;
    static inline int s_cases = 0;
};

} // namespace

TEST_F(SecretServiceToken, keeps_the_key_in_the_keyring_and_no_key_file) {
    ASSERT_NO_FATAL_FAILURE(fetch_like_the_program_at_start());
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
    // Sealed in an earlier run, under a key the keyring no longer holds.
    const std::string old =
        nimbrel::test::seal_like_the_program(std::string(32, '\x11'), "nbk1s:", "t");
    ASSERT_NO_FATAL_FAILURE(fetch_like_the_program_at_start());
    EXPECT_EQ(unprotect_token(old), "");
    // That read asked for another lookup; it has run and made nothing.
    ASSERT_TRUE(wait_for_token_protection(kTimeLimit));
    EXPECT_EQ(keyring_lookup(), "") << "reading never makes a key";
    auto fresh = protect_token("t");
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(unprotect_token(*fresh), "t");
    EXPECT_EQ(unprotect_token(old), "");
}

TEST_F(SecretServiceToken, still_reads_tokens_sealed_with_the_key_file) {
    fs::create_directories(key_file().parent_path());
    std::string key(32, '\x5a');
    nimbrel::test::write_file(key_file(), key);
    fs::permissions(key_file(), fs::perms(0600));
    EXPECT_EQ(unprotect_token(nimbrel::test::seal_like_the_program(key, "nbk1f:", "from-file")),
              "from-file");
    EXPECT_EQ(unprotect_token("plain"), "plain");
    fs::remove(key_file());
}

TEST_F(SecretServiceToken, configuration_file_holds_no_clear_token) {
    ASSERT_NO_FATAL_FAILURE(fetch_like_the_program_at_start());
    const nimbrel::CauHinh record{"nut-1", "very-secret-token-value", "https://tt.example"};
    ASSERT_TRUE(nimbrel::write_machine_config(record));
    std::string bytes = read_file(nimbrel::data_folder() / "cau-hinh.json");
    EXPECT_EQ(bytes.find("very-secret"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"token\": \"nbk1s:"), std::string::npos) << bytes;
    EXPECT_EQ(nimbrel::load_machine_config(), record);
}

TEST_F(SecretServiceToken,
       a_locked_keyring_holds_up_no_read_or_save_and_gives_its_key_once_unlocked) {
    // A key stored by an earlier run, and the token that run sealed with it.
    const std::string key(32, '\x3c');
    ASSERT_NO_FATAL_FAILURE(keyring_store(base64(key)));
    const std::string stored = nimbrel::test::seal_like_the_program(key, "nbk1s:", "zr-locked");

    // The desktop has locked the keyring; its prompter leaves each unlock prompt open.
    nimbrel::test::HeldPrompter prompter;
    const std::string collection = nimbrel::test::default_collection();
    nimbrel::test::lock_collection(collection);
    ASSERT_TRUE(nimbrel::test::collection_locked(collection));

    // The program starts; its fetch asks the user to unlock the keyring and waits.
    prepare_token_protection();
    ASSERT_TRUE(prompter.wait_for_prompt(kTimeLimit));

    // Reads and saves meanwhile answer at once: one that waited for the prompt would never
    // return, since the prompt stays open until the user acts.
    EXPECT_EQ(unprotect_token(stored), "");
    auto saved = protect_token("new-token");
    ASSERT_FALSE(saved) << *saved;
    EXPECT_EQ(saved.error(), kNotYetGiven);
    EXPECT_FALSE(wait_for_token_protection(0ms)) << "the fetch still waits on the prompt";

    // The user dismisses the prompt. Later lookups never prompt again.
    prompter.dismiss_all();
    ASSERT_TRUE(wait_for_token_protection(kTimeLimit));
    EXPECT_EQ(unprotect_token(stored), "");
    ASSERT_TRUE(wait_for_token_protection(kTimeLimit)) << "the lookup that read asked for";
    EXPECT_EQ(unprotect_token(stored), "");
    saved = protect_token("new-token");
    ASSERT_FALSE(saved) << *saved;
    EXPECT_EQ(saved.error(), kNotYetGiven);
    EXPECT_EQ(prompter.prompts_asked(), 1U);

    // The user unlocks the keyring some other way: a later read has the token again.
    nimbrel::test::unlock_collection(collection, kKeyringPassword);
    ASSERT_FALSE(nimbrel::test::collection_locked(collection));
    (void)unprotect_token(stored); // asks for a lookup after the unlock, unless the key is had
    ASSERT_TRUE(wait_for_token_protection(kTimeLimit));
    EXPECT_EQ(unprotect_token(stored), "zr-locked");
    saved = protect_token("new-token");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->starts_with("nbk1s:")) << *saved;
    EXPECT_EQ(unprotect_token(*saved), "new-token");

    EXPECT_EQ(prompter.prompts_asked(), 1U);
    EXPECT_EQ(keyring_lookup(), base64(key)) << "the key stored earlier stays the key";
    EXPECT_FALSE(fs::exists(key_file())) << "no save fell back to the key file";
}
