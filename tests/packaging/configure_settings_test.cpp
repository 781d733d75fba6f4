// The deployment values an owner gives when configuring a build: the mistakes that would make a
// program failing at start, a setup program refusing to install or clients refusing every
// release stop the configuration with a message that says what to give instead.
#include "support/child.h"
#include "support/minisign_key_id.h"
#include "support/scratch_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nimbrel::test::quoted;
using nimbrel::test::read_file;
using nimbrel::test::run_command;

class ConfigureSettings : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ours", "other"}) {
            ASSERT_EQ(run_command("minisign -G -W -p " + quoted(file(name, "pub")) + " -s " +
                                  quoted(file(name, "key")))
                          .status,
                      0);
        }
        make_short_id_key();
    }

    std::string file(const std::string& name, const std::string& extension) const {
        return (m_folder / (name + "." + extension)).string();
    }

    // minisign names a key in its comment without the id's leading zeros, so one key in sixteen
    // is named with fewer than sixteen digits: make such a key ("short") so that every run
    // sees one rather than one run in sixteen.
    void make_short_id_key() {
        for (int attempt = 0; attempt < 400; ++attempt) {
            fs::remove(file("short", "pub"));
            fs::remove(file("short", "key"));
            ASSERT_EQ(run_command("minisign -G -W -p " + quoted(file("short", "pub")) + " -s " +
                                  quoted(file("short", "key")))
                          .status,
                      0);
            const auto named =
                run_command("head -n 1 " + quoted(file("short", "pub")) +
                            " | sed -n 's/.*public key \\([0-9A-Fa-f]*\\).*/\\1/p' | tr -d '\\n'");
            ASSERT_EQ(named.status, 0);
            ASSERT_FALSE(named.out.empty()) << "no key id in the comment";
            if (named.out.size() < 16) {
                return;
            }
        }
        FAIL() << "no key with a short id in 400 keys";
    }

    // Shell text that gives the base64 of what `command` prints, on one line.
    static std::string base64_of(const std::string& command) {
        return "\"$(" + command + " | base64 -w0)\"";
    }

    // Configures the project in one build folder for every case (after the first, a refused
    // value costs a second): stdout and stderr together. `settings` is shell text.
    nimbrel::test::ToolResult configure_with(const std::string& settings) {
        return run_command("{ XDG_DATA_HOME=" + quoted((m_folder / "data").string()) +
                           " cmake -S " + quoted(NIMBREL_SOURCE_DIR) + " -B " +
                           quoted(build().string()) + " -G Ninja -DNIMBREL_BUILD_TESTS=OFF " +
                           settings + " 2>&1; }");
    }

    nimbrel::test::ToolResult configure(const std::string& origin, const std::string& identifier,
                                        const std::string& pubkey_shell) {
        return configure_with("-DNIMBREL_SERVICE_ORIGIN=" + quoted(origin) +
                              " -DNIMBREL_APP_IDENTIFIER=" + quoted(identifier) +
                              " -DNIMBREL_UPDATE_PUBKEY=" + pubkey_shell);
    }

    fs::path build() const { return m_folder / "build"; }

    // A setting as the build folder's cache holds it.
    std::string cached(const std::string& name) const {
        return run_command("sed -n 's/^" + name + ":[A-Z]*=//p' " +
                           quoted((build() / "CMakeCache.txt").string()) + " | tr -d '\\n'")
            .out;
    }

    std::string named_id(const std::string& name) const {
        return nimbrel::test::minisign_key_id(file(name, "pub"));
    }

    nimbrel::test::ScratchDir m_scratch{"configure-test-"};
    const fs::path m_folder = m_scratch.path();
};

TEST_F(ConfigureSettings, refuses_what_would_fail_later_and_says_what_to_give) {
    const std::string good_key = base64_of("cat " + quoted(file("ours", "pub")));
    struct Case {
        const char* what;
        std::string origin;
        std::string identifier;
        std::string pubkey;
        const char* said; // nullptr: accepted
    };
    const Case cases[] = {
        {"all well", "https://localhost:47443", "com.example.nimbrel", good_key, nullptr},
        {"an address by number", "https://127.0.0.1", "com.example.nimbrel", good_key, nullptr},
        {"a key file with Windows line ends", "https://nimbrel.example", "com.example.nimbrel",
         base64_of("sed 's/$/\\r/' " + quoted(file("ours", "pub"))), nullptr},
        {"plain HTTP", "http://nimbrel.example", "com.example.nimbrel", good_key,
         "NIMBREL_SERVICE_ORIGIN must be an HTTPS origin"},
        {"a path", "https://nimbrel.example/app", "com.example.nimbrel", good_key,
         "NIMBREL_SERVICE_ORIGIN must be an HTTPS origin"},
        {"a trailing slash", "https://nimbrel.example/", "com.example.nimbrel", good_key,
         "no trailing '/'"},
        {"a port out of range", "https://nimbrel.example:65536", "com.example.nimbrel", good_key,
         "NIMBREL_SERVICE_ORIGIN has no usable port"},
        {"two labels", "https://nimbrel.example", "example.nimbrel", good_key,
         "NIMBREL_APP_IDENTIFIER must be a reverse-domain identifier of three"},
        {"a path in the identifier", "https://nimbrel.example", "com.example/../x.nimbrel",
         good_key, "NIMBREL_APP_IDENTIFIER must be"},
        {"the key line alone", "https://nimbrel.example", "com.example.nimbrel",
         "\"$(tail -n 1 " + quoted(file("ours", "pub")) + ")\"", "holds a minisign key line alone"},
        {"not base64", "https://nimbrel.example", "com.example.nimbrel", "'not base64!'",
         "minisign -G -p release.pub -s release.key"},
        {"the secret key", "https://nimbrel.example", "com.example.nimbrel",
         base64_of("cat " + quoted(file("ours", "key"))), "holds a minisign secret key"},
        {"two keys' lines", "https://nimbrel.example", "com.example.nimbrel",
         base64_of("{ head -n 1 " + quoted(file("ours", "pub")) + "; tail -n 1 " +
                   quoted(file("other", "pub")) + "; }"),
         "the value mixes two public-key files"},
        {"a key whose id begins with zeros", "https://nimbrel.example", "com.example.nimbrel",
         base64_of("cat " + quoted(file("short", "pub"))), nullptr},
        {"a short id's comment with another key's line", "https://nimbrel.example",
         "com.example.nimbrel",
         base64_of("{ head -n 1 " + quoted(file("short", "pub")) + "; tail -n 1 " +
                   quoted(file("other", "pub")) + "; }"),
         "the value mixes two public-key files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ran = configure(c.origin, c.identifier, c.pubkey);
        if (c.said == nullptr) {
            EXPECT_EQ(ran.status, 0) << ran.out;
            EXPECT_NE(ran.out.find("Build files have been written"), std::string::npos) << ran.out;
        } else {
            EXPECT_NE(ran.status, 0) << ran.out;
            EXPECT_NE(ran.out.find(c.said), std::string::npos) << ran.out;
        }
    }
}

// A refused value is not kept: the setting goes back to the value the folder last accepted,
// so that the next configure, given nothing, succeeds with it; a secret key given by mistake
// leaves no trace of itself in the build folder.
TEST_F(ConfigureSettings, forgets_a_refused_value_and_never_keeps_a_secret_key) {
    const std::string good_key = base64_of("cat " + quoted(file("ours", "pub")));
    ASSERT_EQ(configure("https://profiles.example.org", "org.example.profiles", good_key).status,
              0);

    struct Case {
        const char* what;
        std::string given;
        const char* setting;
        std::string kept;
    };
    const std::string secret_line =
        run_command("sed -n 2p " + quoted(file("ours", "key")) + " | tr -d '\\n'").out;
    ASSERT_GT(secret_line.size(), 100U);
    const Case cases[] = {
        {"an origin over HTTP", "-DNIMBREL_SERVICE_ORIGIN=http://profiles.example.org",
         "NIMBREL_SERVICE_ORIGIN", "https://profiles.example.org"},
        {"an identifier of two labels", "-DNIMBREL_APP_IDENTIFIER=example.profiles",
         "NIMBREL_APP_IDENTIFIER", "org.example.profiles"},
        {"a version that is none", "-DNIMBREL_VERSION=0.2", "NIMBREL_VERSION", "0.1.26"},
        {"a runner folder without src/index.js",
         "-DNIMBREL_RUNNER_DIR=" + quoted(m_folder.string()), "NIMBREL_RUNNER_DIR",
         std::string(NIMBREL_SOURCE_DIR) + "/may-chay"},
        {"the secret key",
         "-DNIMBREL_UPDATE_PUBKEY=" + base64_of("cat " + quoted(file("ours", "key"))),
         "NIMBREL_UPDATE_PUBKEY", ""},
    };
    const std::string good_key_text = run_command("base64 -w0 " + quoted(file("ours", "pub"))).out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refused = configure_with(c.given);
        EXPECT_NE(refused.status, 0) << refused.out;
        EXPECT_NE(refused.out.find(std::string(c.setting) + " "), std::string::npos) << refused.out;
        EXPECT_EQ(cached(c.setting), c.kept.empty() ? good_key_text : c.kept);
        // Given nothing, the next configure starts from the kept values and succeeds.
        const auto again = configure_with("");
        EXPECT_EQ(again.status, 0) << again.out;
    }
    // Neither the secret key file's text nor its key line is anywhere in the build folder.
    EXPECT_EQ(
        run_command(
            "grep -rqF -e " + quoted(secret_line) + " -e " +
            quoted(run_command("base64 -w0 " + quoted(file("ours", "key"))).out.substr(0, 60)) +
            " " + quoted(build().string()))
            .status,
        1);
}

// `base64` without -w0 wraps its output: the key is the same with the line breaks out, and is
// kept on one line; a wrapped value that is no key gets the check's own message.
TEST_F(ConfigureSettings, takes_a_public_key_that_base64_wrapped_over_lines) {
    const auto taken = configure("https://profiles.example.org", "org.example.profiles",
                                 "\"$(base64 " + quoted(file("ours", "pub")) + ")\"");
    ASSERT_EQ(taken.status, 0) << taken.out;
    EXPECT_EQ(cached("NIMBREL_UPDATE_PUBKEY"),
              run_command("base64 -w0 " + quoted(file("ours", "pub"))).out);
    EXPECT_EQ(cached("NIMBREL_UPDATE_KEY_ID"), named_id("ours"));
    EXPECT_EQ(taken.out.find("newline"), std::string::npos) << taken.out;

    const auto refused = configure("https://profiles.example.org", "org.example.profiles",
                                   "\"$(head -c 300 /dev/zero | base64)\"");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("NIMBREL_UPDATE_PUBKEY is not the base64 of a minisign public-key"),
              std::string::npos)
        << refused.out;
}

// A release build without a key of its own makes setup programs whose programs accept only
// updates signed with its development key: that key is kept outside the build folder, per
// identifier, found again by the next build, and configure says where and why.
TEST_F(ConfigureSettings, a_release_build_keeps_its_development_key_outside_the_build_folder) {
    const auto made = configure_with("-DCMAKE_BUILD_TYPE=Release -DNIMBREL_UPDATE_PUBKEY= "
                                     "-DNIMBREL_APP_IDENTIFIER=org.example.profiles");
    ASSERT_EQ(made.status, 0) << made.out;
    const fs::path kept = m_folder / "data/nimbrel-devkeys/org.example.profiles";
    ASSERT_TRUE(fs::exists(kept / "nimbrel.pub")) << made.out;
    ASSERT_TRUE(fs::exists(kept / "nimbrel.key"));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(build() / "devkey"));
    // The warning names the folder and the key by its id, as minisign's comment does.
    const std::string id =
        run_command("head -n 1 " + quoted((kept / "nimbrel.pub").string()) +
                    " | sed -n 's/.*public key \\([0-9A-F]*\\).*/\\1/p' | tr -d '\\n'")
            .out;
    ASSERT_FALSE(id.empty());
    EXPECT_NE(made.out.find("CMake Warning"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find(id), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("Keep that"), std::string::npos) << made.out;
    EXPECT_EQ(cached("NIMBREL_UPDATE_KEY_ID").substr(16 - id.size()), id);

    // Another build folder of the same identifier trusts the same key.
    const std::string first = read_file(kept / "nimbrel.pub");
    fs::remove_all(build());
    ASSERT_EQ(configure_with("-DCMAKE_BUILD_TYPE=Release -DNIMBREL_UPDATE_PUBKEY= "
                             "-DNIMBREL_APP_IDENTIFIER=org.example.profiles")
                  .status,
              0);
    EXPECT_EQ(read_file(kept / "nimbrel.pub"), first);

    // A development build keeps its own in the build folder, as before.
    fs::remove_all(build());
    ASSERT_EQ(configure_with("-DCMAKE_BUILD_TYPE=Debug -DNIMBREL_UPDATE_PUBKEY= "
                             "-DNIMBREL_APP_IDENTIFIER=org.example.other")
                  .status,
              0);
    EXPECT_TRUE(fs::exists(build() / "devkey/nimbrel.pub"));
    EXPECT_FALSE(fs::exists(m_folder / "data/nimbrel-devkeys/org.example.other"));
}

} // namespace
