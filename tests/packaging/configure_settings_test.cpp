// The deployment values an owner gives when configuring a build: the mistakes that would make a
// program failing at start, a setup program refusing to install or clients refusing every
// release stop the configuration with a message that says what to give instead.
#include "support/child.h"
#include "support/scratch_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nimbrel::test::quoted;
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
    // value costs a second): stdout and stderr together.
    nimbrel::test::ToolResult configure(const std::string& origin, const std::string& identifier,
                                        const std::string& pubkey_shell) {
        return run_command("{ cmake -S " + quoted(NIMBREL_SOURCE_DIR) + " -B " +
                           quoted((m_folder / "build").string()) +
                           " -G Ninja -DNIMBREL_BUILD_TESTS=OFF -DNIMBREL_SERVICE_ORIGIN=" +
                           quoted(origin) + " -DNIMBREL_APP_IDENTIFIER=" + quoted(identifier) +
                           " -DNIMBREL_UPDATE_PUBKEY=" + pubkey_shell + " 2>&1; }");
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
         base64_of("cat " + quoted(file("ours", "key"))),
         "is not the base64 of a minisign public-key file"},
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

} // namespace
