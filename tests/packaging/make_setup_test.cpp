// packaging/make-setup ships only the pinned official Node.js from the cache that
// scripts/setup-deps fills: a missing cache names `make deps`, and a program that needs more than
// the C library and the C++ runtime, is no ELF program or is another version is refused before
// anything is packed. The setup programs it makes, of this build's program, name what they
// packed and speak for themselves: their help, their switches, their last words.
#include "support/child.h"
#include "support/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nimbrel::test::quoted;
using nimbrel::test::read_file;
using nimbrel::test::run_command;

const fs::path kSource = NIMBREL_SOURCE_DIR;

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Standard output and standard error together.
nimbrel::test::ToolResult run_with_errors(const std::string& command) {
    return run_command("(" + command + " 2>&1)");
}

TEST(MakeSetup, ships_only_the_pinned_official_node_that_needs_nothing_beyond_the_c_library) {
    const std::string version =
        trimmed(run_command(quoted((kSource / "scripts/bundled-node").string()) + " version").out);
    ASSERT_FALSE(version.empty());
    // The cache that `make deps` filled, under this test's own environment.
    const auto fetched =
        run_with_errors(quoted((kSource / "scripts/bundled-node").string()) + " path");
    ASSERT_EQ(fetched.status, 0) << fetched.out;
    const fs::path pinned = fs::path(trimmed(fetched.out)).parent_path().parent_path();

    const fs::path root =
        fs::temp_directory_path() / ("make-setup-test-" + std::to_string(getpid()));
    fs::remove_all(root);
    // A configured build folder as far as make-setup reads it before it looks for the program.
    fs::create_directories(root / "build");
    std::ofstream(root / "build/CMakeCache.txt")
        << "NIMBREL_VERSION:STRING=0.1.26\nNIMBREL_APP_IDENTIFIER:STRING=test.nimbrel.make-setup\n";
    const fs::path cached = root / "cache/nimbrel-deps" / ("node-linux-x64-" + version);

    enum class Node { None, Copy, Script, Pinned };
    struct Case {
        const char* what;
        Node node;
        fs::path copied;
        std::string said;
    } cases[] = {
        {"nothing fetched", Node::None, {}, "run 'make deps'"},
        // Debian's openssl stands for a program linked against its distribution's libraries,
        // as Debian's own Node.js is against libnode.
        {"a program that needs other libraries", Node::Copy, "/usr/bin/openssl",
         "needs libraries beyond the C library and the C++ runtime: libssl.so.3 libcrypto.so.3"},
        {"a program that needs only the C library but is no Node.js", Node::Copy, "/bin/true",
         "is not Node.js " + version},
        {"a script", Node::Script, {}, "is no x86-64 ELF program"},
        // Accepted: make-setup goes on to look for the built program, which this folder lacks.
        {"the pinned build", Node::Pinned, {}, "expected one built 'nimbrel'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "cache");
        fs::remove_all(root / "out");
        fs::create_directories(cached.parent_path());
        switch (c.node) {
        case Node::None:
            break;
        case Node::Copy:
            fs::create_directories(cached / "bin");
            fs::copy_file(c.copied, cached / "bin/node");
            break;
        case Node::Script:
            fs::create_directories(cached / "bin");
            std::ofstream(cached / "bin/node") << "#!/bin/sh\necho v" << version << "\n";
            fs::permissions(cached / "bin/node", fs::perms::owner_all);
            break;
        case Node::Pinned:
            fs::create_directory_symlink(pinned, cached);
            break;
        }
        const auto made = run_with_errors(
            "XDG_CACHE_HOME=" + quoted((root / "cache").string()) + " " +
            quoted((kSource / "packaging/make-setup").string()) + " " +
            quoted((root / "build").string()) + " " + quoted((root / "out").string()));
        EXPECT_EQ(made.status, 1) << made.out;
        EXPECT_NE(made.out.find(c.said), std::string::npos) << made.out;
        EXPECT_FALSE(fs::exists(root / "out")) << "a refused Node.js still made a setup program";
    }
    fs::remove_all(root);
}

} // namespace

namespace {

// A setup program as `make package` makes it, of this build's program, for an owner's service
// with the owner's runner: what it packed is said in make-setup's last lines, and the setup
// program speaks for itself.
class SetupWords : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_scratch = std::make_unique<nimbrel::test::ScratchDir>("setup-words-test-");
        const fs::path root = s_scratch->path();
        ASSERT_EQ(run_command("minisign -G -W -p " + quoted((root / "release.pub").string()) +
                              " -s " + quoted((root / "release.key").string()))
                      .status,
                  0);
        fs::create_directories(root / "runner/src");
        std::ofstream(root / "runner/src/index.js") << "// the owner's runner\n";
        const fs::path built = fs::path(NIMBREL_PROGRAM).parent_path();
        for (const char* version : {"0.1.27", "0.2.0"}) {
            const fs::path build = root / (std::string("build-") + version);
            const fs::path beside = build / "src/main";
            fs::create_directories(beside / "web-extensions");
            fs::create_directories(beside / "icons/hicolor/256x256/apps");
            fs::copy_file(NIMBREL_PROGRAM, beside / "nimbrel");
            fs::copy_file(built / "web-extensions/nimbrel-bridge.so",
                          beside / "web-extensions/nimbrel-bridge.so");
            fs::copy_file(kSource / "icons/icon.png",
                          beside / "icons/hicolor/256x256/apps" / (kIdentifier + ".png"));
            std::ofstream(build / "CMakeCache.txt")
                << "NIMBREL_VERSION:STRING=" << version
                << "\nNIMBREL_APP_IDENTIFIER:STRING=" << kIdentifier
                << "\nNIMBREL_SERVICE_ORIGIN:STRING=https://profiles.example.org"
                << "\nNIMBREL_RUNNER_DIR:PATH=" << (root / "runner").string()
                << "\nNIMBREL_UPDATE_PUBKEY:STRING="
                << run_command("base64 -w0 " + quoted((root / "release.pub").string())).out << "\n";
            const auto made = run_with_errors(
                "SETUP_COMPRESSION_LEVEL=1 " + quoted((kSource / "packaging/make-setup").string()) +
                " " + quoted(build.string()) + " " + quoted((root / "setup").string()));
            ASSERT_EQ(made.status, 0) << made.out;
            s_said[version] = made.out;
        }
    }
    static void TearDownTestSuite() { s_scratch.reset(); }

    static fs::path root() { return s_scratch->path(); }
    static fs::path setup(const std::string& version) {
        return root() / "setup" / ("nimbrel-" + version + "-linux-x86_64-setup.run");
    }
    static fs::path home() { return root() / "home"; }
    static fs::path folder() { return home() / "data" / kIdentifier / "app"; }

    // Runs a setup program as its user would, in this test's own home: what it says on both
    // streams.
    static nimbrel::test::ToolResult run_setup(const std::string& version,
                                               const std::string& parameters) {
        return run_with_errors("cd " + quoted(root().string()) +
                               " && HOME=" + quoted(home().string()) +
                               " XDG_DATA_HOME=" + quoted((home() / "data").string()) +
                               " XDG_CONFIG_HOME=" + quoted((home() / "config").string()) + " " +
                               quoted(setup(version).string()) + " " + parameters);
    }

    static std::string installed_version() {
        return trimmed(run_command("sed -n 's/^VERSION=//p' " +
                                   quoted((folder() / ".setup/setup.conf").string()))
                           .out);
    }

    void SetUp() override { fs::remove_all(home()); }

    static inline const std::string kIdentifier = "test.nimbrel.setup-words";
    static inline std::unique_ptr<nimbrel::test::ScratchDir> s_scratch;
    static inline std::map<std::string, std::string> s_said;
};

TEST_F(SetupWords, make_setup_ends_with_what_it_packed) {
    const std::string id =
        trimmed(run_command("head -n 1 " + quoted((root() / "release.pub").string()) +
                            " | sed -n 's/.*public key \\([0-9A-F]*\\).*/\\1/p'")
                    .out);
    ASSERT_FALSE(id.empty());
    const std::string& said = s_said["0.1.27"];
    for (const std::string& line :
         {std::string("  origin      https://profiles.example.org\n"),
          "  identifier  " + kIdentifier + "\n", std::string("  version     0.1.27\n"),
          "  runner      " + (root() / "runner").string() + "\n"}) {
        EXPECT_NE(said.find(line), std::string::npos) << line << said;
    }
    // The key by its id, as minisign names it (which drops leading zeros).
    EXPECT_NE(said.find("  update key  "), std::string::npos) << said;
    EXPECT_NE(said.find(id + ", given as NIMBREL_UPDATE_PUBKEY"), std::string::npos) << said;
}

TEST_F(SetupWords, help_shows_the_setup_programs_own_switches_only) {
    for (const char* asked : {"--help", "-h", "/?", "/S --help"}) {
        SCOPED_TRACE(asked);
        const auto help = run_setup("0.1.27", asked);
        EXPECT_EQ(help.status, 0) << help.out;
        for (const char* own : {"\n  /S ", "\n  /D=FOLDER ", "\n  /R ", "\n  /ARGS ...",
                                "\n  /UNINSTALL ", "\n  /PURGE ", "--uninstall", "--purge"}) {
            EXPECT_NE(help.out.find(own), std::string::npos) << own << help.out;
        }
        for (const char* archive : {"--nox11", "--ssl-pass-src", "--target", "Makeself"}) {
            EXPECT_EQ(help.out.find(archive), std::string::npos) << archive << help.out;
        }
        EXPECT_FALSE(fs::exists(folder())) << "help installed";
    }
}

TEST_F(SetupWords, an_install_says_how_to_start_and_remove_the_program) {
    const auto installed = run_setup("0.1.27", "");
    ASSERT_EQ(installed.status, 0) << installed.out;
    EXPECT_NE(installed.out.find("Start it from the application menu (Nimbrel), or with: " +
                                 (folder() / "nimbrel").string() + "\n"),
              std::string::npos)
        << installed.out;
    EXPECT_NE(installed.out.find("Remove it with: " + (folder() / "uninstall").string()),
              std::string::npos)
        << installed.out;
    // The owner's runner is the one installed.
    EXPECT_EQ(read_file(folder() / "may-chay/src/index.js"), "// the owner's runner\n");
    // Quiet, it says nothing.
    const auto quiet = run_setup("0.1.27", "/S");
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "");
}

TEST_F(SetupWords, uninstall_and_purge_are_understood_as_dash_words_too) {
    struct Case {
        const char* parameters;
        bool data_kept;
    } cases[] = {
        {"--uninstall", true}, {"--uninstall --purge", false}, {"/UNINSTALL --purge", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        fs::remove_all(home());
        ASSERT_EQ(run_setup("0.1.27", "/S").status, 0);
        nimbrel::test::write_file(home() / "config" / kIdentifier / "cau-hinh.json", "{}");
        const auto removed = run_setup("0.1.27", c.parameters);
        EXPECT_EQ(removed.status, 0) << removed.out;
        EXPECT_EQ(removed.out.find("Unrecognized flag"), std::string::npos) << removed.out;
        EXPECT_FALSE(fs::exists(folder())) << removed.out;
        EXPECT_EQ(fs::exists(home() / "config" / kIdentifier), c.data_kept) << removed.out;
    }
    // After /ARGS they are the started program's, not the setup program's: this installs.
    fs::remove_all(home());
    const auto handed_on = run_setup("0.1.27", "/S /ARGS --uninstall --help");
    EXPECT_EQ(handed_on.status, 0) << handed_on.out;
    EXPECT_TRUE(fs::exists(folder() / "nimbrel"));
}

TEST_F(SetupWords, an_older_setup_program_over_a_newer_install_says_it_replaces_it) {
    ASSERT_EQ(run_setup("0.2.0", "/S").status, 0);
    const auto older = run_setup("0.1.27", "");
    ASSERT_EQ(older.status, 0) << older.out;
    EXPECT_NE(older.out.find("replacing a newer version: Nimbrel 0.2.0 is installed in " +
                             folder().string()),
              std::string::npos)
        << older.out;
    EXPECT_EQ(installed_version(), "0.1.27");

    // Quiet, as the help says: it replaces it without a word and notes it in the setup log.
    ASSERT_EQ(run_setup("0.2.0", "/S").status, 0);
    const auto quiet = run_setup("0.1.27", "/S");
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(installed_version(), "0.1.27");
    EXPECT_NE(read_file(home() / "data" / kIdentifier / "setup.log")
                  .find("0.1.27 replacing a newer version: Nimbrel 0.2.0"),
              std::string::npos);
    EXPECT_NE(run_setup("0.1.27", "--help").out.find("with /S it replaces"), std::string::npos);

    // A newer one over an older one says nothing of the kind.
    const auto newer = run_setup("0.2.0", "");
    ASSERT_EQ(newer.status, 0) << newer.out;
    EXPECT_EQ(newer.out.find("replacing a newer version"), std::string::npos) << newer.out;
}

} // namespace

namespace {

// `make package` (packaging/package): the example values and a missing update key are refused
// before the long build, each with what to give instead, unless asked for; values given once
// are kept, a key that base64 wrapped over lines is taken whole, and a refused value is not.
TEST(MakePackage, refuses_the_example_values_unless_asked_and_keeps_what_was_given) {
    nimbrel::test::ScratchDir scratch("make-package-test-");
    const fs::path root = scratch.path();
    ASSERT_EQ(run_command("minisign -G -W -p " + quoted((root / "release.pub").string()) + " -s " +
                          quoted((root / "release.key").string()))
                  .status,
              0);
    const std::string id =
        trimmed(run_command("head -n 1 " + quoted((root / "release.pub").string()) +
                            " | sed -n 's/.*public key \\([0-9A-F]*\\).*/\\1/p'")
                    .out);
    const std::string wrapped_key =
        "NIMBREL_UPDATE_PUBKEY=\"$(base64 " + quoted((root / "release.pub").string()) + ")\" ";
    const auto check = [&](const std::string& environment) {
        return run_with_errors("env -u NIMBREL_SERVICE_ORIGIN -u NIMBREL_APP_IDENTIFIER "
                               "-u NIMBREL_UPDATE_PUBKEY -u NIMBREL_ALLOW_EXAMPLE XDG_DATA_HOME=" +
                               quoted((root / "data").string()) + " " + environment + " " +
                               quoted((kSource / "packaging/package").string()) +
                               " --check release packaging/make-setup " +
                               quoted((root / "build").string()));
    };
    struct Case {
        const char* what;
        std::string environment;
        int status;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"nothing given",
         "",
         1,
         {"the service origin is the example https://nimbrel.example",
          "the application identifier is the example example.nimbrel.client",
          "no update key is given", "NIMBREL_ALLOW_EXAMPLE=1 make package"}},
        {"the example values asked for",
         "NIMBREL_ALLOW_EXAMPLE=1",
         0,
         {"would pack: origin https://nimbrel.example, identifier example.nimbrel.client"}},
        {"an owner's values with a wrapped key",
         "NIMBREL_SERVICE_ORIGIN=https://profiles.example.org "
         "NIMBREL_APP_IDENTIFIER=org.example.profiles " +
             wrapped_key,
         0,
         {"would pack: origin https://profiles.example.org, identifier org.example.profiles, "
          "version 0.1.26, update key "}},
        {"nothing given again: the values kept",
         "",
         0,
         {"origin https://profiles.example.org, identifier org.example.profiles"}},
        {"an origin with a path",
         "NIMBREL_SERVICE_ORIGIN=https://profiles.example.org/app",
         1,
         {"NIMBREL_SERVICE_ORIGIN must be an HTTPS origin"}},
        {"the secret key",
         "NIMBREL_UPDATE_PUBKEY=\"$(base64 " + quoted((root / "release.key").string()) + ")\"",
         1,
         {"NIMBREL_UPDATE_PUBKEY holds a minisign secret key"}},
        {"nothing given after the refusals: the values kept",
         "",
         0,
         {"origin https://profiles.example.org, identifier org.example.profiles"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ran = check(c.environment);
        EXPECT_EQ(ran.status, c.status) << ran.out;
        for (const auto& text : c.said) {
            EXPECT_NE(ran.out.find(text), std::string::npos) << text << "\n" << ran.out;
        }
        EXPECT_EQ(ran.out.find("unexpected EOF"), std::string::npos) << ran.out;
        if (c.status == 0 && c.environment.find("ALLOW") == std::string::npos) {
            // The key by the id minisign gave it (which may drop leading zeros).
            EXPECT_NE(ran.out.find(id), std::string::npos) << ran.out;
        }
    }
}

// `make package` runs its recipe with each setting handed over whole, in the environment: a
// key that base64 wrapped over lines reaches packaging/package as given, never cut up by a
// shell's quoting. The recipe runs here against stand-ins of the two programs it calls (it
// names them relative to the folder make runs in), which record what they are given.
TEST(MakePackage, the_makefile_hands_on_a_wrapped_key_whole) {
    nimbrel::test::ScratchDir scratch("make-package-test-");
    const fs::path pub = scratch / "release.pub";
    ASSERT_EQ(run_command("minisign -G -W -p " + quoted(pub.string()) + " -s " +
                          quoted((scratch / "release.key").string()))
                  .status,
              0);
    nimbrel::test::write_file(scratch / "scripts/setup-deps", "#!/bin/sh\nexit 0\n");
    nimbrel::test::write_file(scratch / "packaging/package",
                              "#!/bin/sh\nprintf '%s|' \"$@\" \"$NIMBREL_UPDATE_PUBKEY\" "
                              "\"$NIMBREL_APP_IDENTIFIER\"\n");
    for (const char* tool : {"scripts/setup-deps", "packaging/package"}) {
        fs::permissions(scratch / tool, fs::perms::owner_all);
    }
    const auto made = run_with_errors(
        "make -s -C " + quoted(scratch.path().string()) + " -f " +
        quoted((kSource / "Makefile").string()) + " package NIMBREL_UPDATE_PUBKEY=\"$(base64 " +
        quoted(pub.string()) + ")\" NIMBREL_APP_IDENTIFIER=org.example.profiles");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string wrapped = trimmed(run_command("base64 " + quoted(pub.string())).out);
    ASSERT_NE(wrapped.find('\n'), std::string::npos) << "base64 did not wrap the key";
    EXPECT_EQ(made.out, "release|packaging/make-setup|" + wrapped + "|org.example.profiles|");
}

} // namespace
