// tools/release with keys made by minisign: the manifest and the files an update server
// serves, and the releases it refuses to make.
#include "support/child.h"
#include "support/minisign_key_id.h"
#include "support/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nimbrel::test::quoted;
using nimbrel::test::read_file;
using nimbrel::test::run_command;

// NIMBREL_SOURCE_DIR is set at compile time, so the tests run the tool from the source tree
// whatever folder they are started in.
const std::string kTool = std::string(NIMBREL_SOURCE_DIR) + "/tools/release";

// Decodes strictly: with no characters to ignore and no end pointer, libsodium fails on anything
// outside the base64 alphabet, a line break included, so callers cut a trailing newline off first.
// A failure returns a readable marker instead of throwing, and the caller's comparison then fails
// with that text in its message.
std::string base64_decoded(const std::string& text) {
    // Four base64 characters give at most three bytes, so a buffer as long as the text has room
    // for the result; 152 characters, for example, decode to at most 114 bytes.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return "(not base64)";
    }
    // Drops the unused tail, whose zero bytes would otherwise make every comparison with a file's
    // contents fail.
    bytes.resize(length);
    return bytes;
}

class ReleaseTool : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ours", "other"}) {
            // -W makes a key without a password, so minisign asks for nothing and runs without a
            // terminal. If a pair can't be made, the fatal assertion ends SetUp and the test body
            // doesn't run.
            ASSERT_EQ(run_command("minisign -G -W -p " + quoted(key(name, "pub")) + " -s " +
                                  quoted(key(name, "key")))
                          .status,
                      0);
        }
        // What the release tool reads of a setup program: the archive's label in its header.
        m_setup = m_folder / "nimbrel-0.1.27-linux-x86_64-setup.run";
        // The temporary stream closes at the end of the statement, so the whole file is on disk
        // before a command reads it.
        std::ofstream(m_setup, std::ios::binary)
            << "#!/bin/sh\nlabel=\"Nimbrel 0.1.27 setup\"\nexit 0\n"
            << std::string(4096, '\x7f');
    }

    // Only builds the path: key("ours", "pub") is ours.pub in the test's folder, whether or not
    // the file exists yet.
    std::string key(const std::string& name, const std::string& extension) const {
        return (m_folder / (name + "." + extension)).string();
    }

    int release(const std::string& options) { return release_said(options).status; }

    // What the tool says, on both streams.
    nimbrel::test::ToolResult release_said(const std::string& options) {
        return run_command(quoted(kTool) + " " + quoted(m_setup.string()) + " --out " +
                           quoted((m_folder / "out").string()) + " " + options + " 2>&1");
    }

    // A key's id as minisign names it in the public-key file's comment.
    std::string named_id(const std::string& name) const {
        return nimbrel::test::minisign_key_id(key(name, "pub"));
    }

    // A setup program whose program trusts the public half of `name`.
    void make_setup_trusting(const std::string& name) {
        std::ofstream(m_setup, std::ios::binary)
            << "#!/bin/sh\nlabel=\"Nimbrel 0.1.27 setup\"\nhelpheader='Updates must be signed "
               "with the minisign key whose public-key file is, in base64:\n  update-key="
            << run_command("base64 -w0 " + quoted(key(name, "pub"))).out << "\n'\nexit 0\n"
            << std::string(4096, '\x7f');
    }

    // Must stay declared before m_folder, which is initialised from its path; members are
    // initialised in the order of declaration.
    nimbrel::test::ScratchDir m_scratch{"release-test-"};
    const fs::path m_folder = m_scratch.path();
    fs::path m_setup;
};

TEST_F(ReleaseTool, signs_the_setup_program_and_writes_the_manifest_an_update_server_serves) {
    // The base URL ends in a slash here and in no other test; the download URL expected below has
    // a single slash before the file name either way.
    ASSERT_EQ(release("--key " + quoted(key("ours", "key")) + " --pubkey " +
                      quoted(key("ours", "pub")) +
                      " --base-url https://nimbrel.example/releases/ --notes 'Ban moi' "
                      "--pub-date 2025-03-01T08:30:00Z"),
              0);
    const auto out = m_folder / "out";
    const auto manifest = nlohmann::json::parse(read_file(out / "manifest.json"));
    EXPECT_EQ(manifest["version"], "0.1.27");
    EXPECT_EQ(manifest["notes"], "Ban moi");
    // The same moment as the option's, with the zone written as an offset: the Z comes back as
    // +00:00.
    EXPECT_EQ(manifest["pub_date"], "2025-03-01T08:30:00+00:00");
    // Without --platform a shell setup program is listed under exactly two keys, and both must
    // carry the same URL and signature.
    ASSERT_EQ(manifest["platforms"].size(), 2U);
    for (const char* platform : {"linux-x86_64-setup", "linux-x86_64"}) {
        const auto& entry = manifest["platforms"][platform];
        EXPECT_EQ(entry["url"],
                  "https://nimbrel.example/releases/nimbrel-0.1.27-linux-x86_64-setup.run");
        // The signature file itself, in base64 on one line, bound to the version.
        const std::string signature = entry["signature"];
        EXPECT_EQ(signature.find('\n'), std::string::npos);
        const std::string file = base64_decoded(signature);
        EXPECT_EQ(file, read_file(out / "nimbrel-0.1.27-linux-x86_64-setup.run.minisig"));
        // The line breaks on both sides make this match the whole comment line, so a longer
        // version such as 0.1.270 would not pass.
        EXPECT_NE(file.find("\ntrusted comment: version:0.1.27\n"), std::string::npos) << file;
    }
    EXPECT_EQ(read_file(out / "nimbrel-0.1.27-linux-x86_64-setup.run"), read_file(m_setup));
    // An independent check by minisign itself, which looks for the signature beside the file,
    // under the same name with .minisig added. It therefore also proves that the two files in
    // "out" belong together.
    EXPECT_EQ(run_command("minisign -V -p " + quoted(key("ours", "pub")) + " -m " +
                          quoted((out / "nimbrel-0.1.27-linux-x86_64-setup.run").string()))
                  .status,
              0);
    // The public key as builds take it: the key file in base64, 152 characters.
    const std::string pubkey = read_file(out / "pubkey.b64");
    // The 152 characters of base64 and one more for the line end, which the next check cuts off
    // because base64_decoded takes no line break.
    EXPECT_EQ(pubkey.size(), 153U);
    EXPECT_EQ(base64_decoded(pubkey.substr(0, 152)), read_file(key("ours", "pub")));
}

TEST_F(ReleaseTool, signs_another_installer_for_its_version_url_and_platform_keys) {
    // An installer without a Nimbrel label, such as a ZIP archive holding a setup program.
    const auto zip = m_folder / "update.zip";
    // The first four bytes are the signature that opens a ZIP archive's first entry; the rest is
    // filler.
    std::ofstream(zip, std::ios::binary) << "PK\x03\x04" << std::string(1024, 'z');
    // No public key given: the one minisign recreates from the secret key checks the signature.
    const auto ran = run_command(
        quoted(kTool) + " " + quoted(zip.string()) + " --key " + quoted(key("ours", "key")) +
        " --version v2.0.0-beta.1 --url https://cdn.nimbrel.example/u/2.zip --platform "
        "linux-x86_64 --platform windows-x86_64 --out " +
        quoted((m_folder / "out").string()) + " --print-manifest");
    ASSERT_EQ(ran.status, 0);
    const auto out = m_folder / "out";
    // What it prints is the manifest it wrote, and nothing else.
    EXPECT_EQ(ran.out, read_file(out / "manifest.json"));
    const auto manifest = nlohmann::json::parse(ran.out);
    // The leading v of the --version option is gone, while the pre-release part stays.
    EXPECT_EQ(manifest["version"], "2.0.0-beta.1");
    // The two --platform options replace the default keys rather than adding to them.
    ASSERT_EQ(manifest["platforms"].size(), 2U);
    for (const char* platform : {"linux-x86_64", "windows-x86_64"}) {
        const auto& entry = manifest["platforms"][platform];
        EXPECT_EQ(entry["url"], "https://cdn.nimbrel.example/u/2.zip") << platform;
        const std::string file = base64_decoded(entry["signature"]);
        EXPECT_EQ(file, read_file(out / "update.zip.minisig"));
        EXPECT_NE(file.find("\ntrusted comment: version:2.0.0-beta.1\n"), std::string::npos)
            << file;
    }
    EXPECT_EQ(run_command("minisign -V -p " + quoted(key("ours", "pub")) + " -m " +
                          quoted((out / "update.zip").string()))
                  .status,
              0);
    // The recreated public key must equal the generated file byte for byte, its comment line
    // included.
    EXPECT_EQ(base64_decoded(read_file(out / "pubkey.b64").substr(0, 152)),
              read_file(key("ours", "pub")));
}

TEST_F(ReleaseTool, refuses_releases_that_clients_would_reject_or_could_not_fetch) {
    const std::string ours =
        "--key " + quoted(key("ours", "key")) + " --pubkey " + quoted(key("ours", "pub"));
    const std::string https = " --base-url https://nimbrel.example/releases";
    struct Case {
        const char* what;
        std::string options;
    };
    const std::vector<Case> cases = {
        {"public key of another pair", "--key " + quoted(key("ours", "key")) + " --pubkey " +
                                           quoted(key("other", "pub")) + https},
        {"version other than the setup program's", ours + https + " --version 0.1.28"},
        {"version that is no semantic version", ours + https + " --version 0.1"},
        {"download over plain HTTP", ours + " --base-url http://nimbrel.example/releases"},
        {"publication time without a zone", ours + https + " --pub-date 2025-03-01T08:30:00"},
        {"exact download URL over plain HTTP", ours + " --url http://nimbrel.example/setup.run"},
        {"platform key that is no key", ours + https + " --platform 'linux x86_64'"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(release(c.options), 0) << c.what;
        // Nothing of a release is left: no manifest, no signature, no folder.
        EXPECT_FALSE(fs::exists(m_folder / "out")) << c.what;
        EXPECT_FALSE(fs::exists(m_folder / "out/nimbrel-0.1.27-linux-x86_64-setup.run.minisig"))
            << c.what;
    }

    std::ofstream(m_setup, std::ios::binary) << "MZ not our setup program";
    EXPECT_NE(release(ours + https), 0) << "not a setup program, and no version given";
    std::ofstream(m_setup, std::ios::binary) << "release notes, no installer";
    EXPECT_NE(release(ours + https + " --version 0.1.27"), 0) << "no installer the client takes";
    EXPECT_FALSE(fs::exists(m_folder / "out/manifest.json"));
}

TEST_F(ReleaseTool, signs_only_with_the_key_that_the_setup_programs_program_trusts) {
    // A key pair with a password, given as a build machine gives it: in a file, no terminal.
    const std::string password = m_folder / "password";
    std::ofstream(password) << "mot khau dai\n";
    ASSERT_EQ(run_command("printf 'mot khau dai\\nmot khau dai\\n' | minisign -G -p " +
                          quoted(key("locked", "pub")) + " -s " + quoted(key("locked", "key")))
                  .status,
              0);
    const std::string https = " --base-url https://nimbrel.example/releases";
    struct Case {
        const char* what;
        const char* trusted; // the key pair whose public half the setup program names
        std::string options;
        bool signs;
    };
    const std::vector<Case> cases = {
        {"its own key", "ours", "--key " + quoted(key("ours", "key")), true},
        {"a key with a password, read from a file", "locked",
         "--key " + quoted(key("locked", "key")) + " --password-file " + quoted(password), true},
        {"another secret key", "ours", "--key " + quoted(key("other", "key")), false},
        {"another secret key and its public half", "ours",
         "--key " + quoted(key("other", "key")) + " --pubkey " + quoted(key("other", "pub")),
         false},
        {"its secret key but another public half", "ours",
         "--key " + quoted(key("ours", "key")) + " --pubkey " + quoted(key("other", "pub")), false},
    };
    const auto signature = m_folder / "out/nimbrel-0.1.27-linux-x86_64-setup.run.minisig";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder / "out");
        // The help text of a setup program that make-setup made names the key, as here.
        make_setup_trusting(c.trusted);
        EXPECT_EQ(release(c.options + https) == 0, c.signs);
        // A refused release leaves nothing behind, not even its folder.
        EXPECT_EQ(fs::exists(m_folder / "out"), c.signs);
        EXPECT_EQ(fs::exists(m_folder / "out/manifest.json"), c.signs);
        EXPECT_EQ(fs::exists(signature), c.signs);
        if (c.signs) {
            EXPECT_EQ(run_command(
                          "minisign -V -p " + quoted(key(c.trusted, "pub")) + " -m " +
                          quoted((m_folder / "out/nimbrel-0.1.27-linux-x86_64-setup.run").string()))
                          .status,
                      0);
        }
    }
}

// The Windows setup program as packaging/make-setup-windows makes it (with makensis, of small
// stand-in files): the tool reads its version and the key its program trusts from the
// program's version resource, and lists it under the Windows platform keys.
TEST_F(ReleaseTool, signs_the_windows_setup_program_for_the_windows_keys_with_the_trusted_key) {
    const auto files = m_folder / "files";
    fs::create_directories(files / "may-chay/src");
    // A program with the installer-kind record, as the build leaves it.
    std::ofstream(files / "nimbrel.exe", std::ios::binary)
        << "MZ stand-in NIMBREL-INSTALLER-KIND:" << std::string(32, '\0') << "|";
    std::ofstream(files / "node.exe", std::ios::binary) << "MZ stand-in";
    std::ofstream(files / "WebView2Loader.dll", std::ios::binary) << "MZ stand-in";
    std::ofstream(files / "may-chay/src/index.js") << "// runner\n";
    const auto build = m_folder / "build";
    fs::create_directories(build);
    std::ofstream(build / "CMakeCache.txt")
        << "NIMBREL_VERSION:STRING=0.1.27\nNIMBREL_APP_IDENTIFIER:STRING=test.nimbrel.release\n"
        << "NIMBREL_UPDATE_PUBKEY:STRING="
        << run_command("base64 -w0 " + quoted(key("ours", "pub"))).out << "\n";
    const auto made =
        run_command(quoted(std::string(NIMBREL_SOURCE_DIR) + "/packaging/make-setup-windows") +
                    " " + quoted(build.string()) + " --files " + quoted(files.string()) +
                    " --out " + quoted(m_folder.string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    m_setup = m_folder / "nimbrel-0.1.27-windows-x86_64-setup.exe";
    ASSERT_TRUE(fs::exists(m_setup)) << made.out;

    const std::string https = " --base-url https://nimbrel.example/releases";
    EXPECT_NE(release("--key " + quoted(key("other", "key")) + https), 0);
    EXPECT_NE(release("--key " + quoted(key("ours", "key")) + " --pubkey " +
                      quoted(key("other", "pub")) + https),
              0);
    EXPECT_FALSE(fs::exists(m_folder / "out/manifest.json"));

    ASSERT_EQ(release("--key " + quoted(key("ours", "key")) + https), 0);
    const auto manifest = nlohmann::json::parse(read_file(m_folder / "out/manifest.json"));
    EXPECT_EQ(manifest["version"], "0.1.27");
    ASSERT_EQ(manifest["platforms"].size(), 2U);
    for (const char* platform : {"windows-x86_64-nsis", "windows-x86_64"}) {
        const auto& entry = manifest["platforms"][platform];
        EXPECT_EQ(entry["url"],
                  "https://nimbrel.example/releases/nimbrel-0.1.27-windows-x86_64-setup.exe")
            << platform;
        EXPECT_NE(base64_decoded(entry["signature"]).find("\ntrusted comment: version:0.1.27\n"),
                  std::string::npos);
    }
    EXPECT_EQ(
        run_command("minisign -V -p " + quoted(key("ours", "pub")) + " -m " +
                    quoted((m_folder / "out/nimbrel-0.1.27-windows-x86_64-setup.exe").string()))
            .status,
        0);
    // The thin setup program make-setup-windows made beside it, signed the same way and listed
    // in each entry with the node.exe build it needs.
    const std::string node_digest =
        run_command("sha256sum " + quoted((files / "node.exe").string()) + " | cut -c1-64").out;
    for (const char* platform : {"windows-x86_64-nsis", "windows-x86_64"}) {
        const auto& thin = manifest["platforms"][platform]["thin"];
        EXPECT_EQ(thin["url"],
                  "https://nimbrel.example/releases/nimbrel-0.1.27-windows-x86_64-thin-setup.exe");
        EXPECT_EQ(thin["needs"]["node_sha256"].get<std::string>() + "\n", node_digest);
        EXPECT_EQ(base64_decoded(thin["signature"]),
                  read_file(m_folder / "out/nimbrel-0.1.27-windows-x86_64-thin-setup.exe.minisig"));
    }
    EXPECT_EQ(run_command(
                  "minisign -V -p " + quoted(key("ours", "pub")) + " -m " +
                  quoted((m_folder / "out/nimbrel-0.1.27-windows-x86_64-thin-setup.exe").string()) +
                  " | grep -qx 'Trusted comment: version:0.1.27'")
                  .status,
              0);
}

// The thin setup program beside the full one: published with it only when both come from one
// build (the same version, the same trusted key, the Node.js build the one carries and the other
// needs); never on its own.
TEST_F(ReleaseTool, publishes_the_thin_setup_program_only_beside_the_full_one_of_its_build) {
    const std::string digest(64, 'd');
    const std::string trusted = run_command("base64 -w0 " + quoted(key("ours", "pub"))).out;
    auto setup = [&](const fs::path& file, const std::string& version, const std::string& kind,
                     const std::string& node) {
        std::ofstream(file, std::ios::binary)
            << "#!/bin/sh\nlabel=\"Nimbrel " << version
            << " setup\"\nhelpheader='  update-key=" << trusted << "\n  setup-kind=" << kind
            << "\n  node-sha256=" << node << "\n'\nexit 0\n"
            << std::string(4096, '\x7f');
    };
    const auto thin = m_folder / "nimbrel-0.1.27-linux-x86_64-thin-setup.run";
    const std::string ours = "--key " + quoted(key("ours", "key"));
    const std::string https = " --base-url https://nimbrel.example/releases";
    struct Case {
        const char* what;
        std::string thin_version, thin_kind, thin_needs, options;
        bool listed; // signed and listed; false: refused
    };
    const std::vector<Case> cases = {
        {"from the same build", "0.1.27", "thin", digest, https, true},
        {"another version", "0.1.26", "thin", digest, https, false},
        {"another Node.js build", "0.1.27", "thin", std::string(64, 'e'), https, false},
        {"a full one in the thin one's place", "0.1.27", "full", digest, https, false},
        {"an exact URL for the full one alone", "0.1.27", "thin", digest,
         " --url https://nimbrel.example/full.run", false},
        {"an exact URL for each", "0.1.27", "thin", digest,
         " --url https://nimbrel.example/full.run --thin-url https://nimbrel.example/thin.run",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder / "out");
        setup(m_setup, "0.1.27", "full", digest);
        setup(thin, c.thin_version, c.thin_kind, c.thin_needs);
        EXPECT_EQ(release(ours + c.options) == 0, c.listed);
        EXPECT_EQ(fs::exists(m_folder / "out/manifest.json"), c.listed);
        EXPECT_EQ(fs::exists(m_folder / "out" / (thin.filename().string() + ".minisig")), c.listed);
        if (c.listed) {
            const auto manifest = nlohmann::json::parse(read_file(m_folder / "out/manifest.json"));
            const auto& member = manifest["platforms"]["linux-x86_64-setup"]["thin"];
            EXPECT_EQ(member["needs"]["node_sha256"], digest);
            EXPECT_TRUE(member["url"] == "https://nimbrel.example/thin.run" ||
                        member["url"] ==
                            "https://nimbrel.example/releases/" + thin.filename().string())
                << member.dump();
        }
    }
    // --no-thin publishes the full one alone; the thin one given as the release is refused.
    fs::remove_all(m_folder / "out");
    setup(thin, "0.1.27", "thin", digest);
    ASSERT_EQ(release(ours + https + " --no-thin"), 0);
    EXPECT_FALSE(nlohmann::json::parse(
                     read_file(m_folder / "out/manifest.json"))["platforms"]["linux-x86_64-setup"]
                     .contains("thin"));
    fs::remove_all(m_folder / "out");
    EXPECT_NE(run_command(quoted(kTool) + " " + quoted(thin.string()) + " --out " +
                          quoted((m_folder / "out").string()) + " " + ours + https)
                  .status,
              0);
    EXPECT_FALSE(fs::exists(m_folder / "out/manifest.json"));
}

// A build machine has no terminal: a key with a password is refused before anything is made,
// with the way to give the password; and the keys are named by the ids minisign shows.
TEST_F(ReleaseTool, says_how_to_sign_without_a_terminal_and_names_keys_by_their_ids) {
    ASSERT_EQ(run_command("printf 'mot khau\\nmot khau\\n' | minisign -G -p " +
                          quoted(key("locked", "pub")) + " -s " + quoted(key("locked", "key")))
                  .status,
              0);
    const std::string https = " --base-url https://nimbrel.example/releases";
    make_setup_trusting("locked");
    const auto no_terminal = release_said("--key " + quoted(key("locked", "key")) + https);
    EXPECT_NE(no_terminal.status, 0);
    EXPECT_NE(no_terminal.out.find("there is no terminal to ask for it on: give --password-file"),
              std::string::npos)
        << no_terminal.out;
    EXPECT_EQ(no_terminal.out.find("Password:"), std::string::npos) << no_terminal.out;
    EXPECT_FALSE(fs::exists(m_folder / "out"));

    // The wrong secret key: both keys by their ids, not by 152 characters of base64.
    make_setup_trusting("ours");
    const auto wrong = release_said("--key " + quoted(key("other", "key")) + https);
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.out.find("(key " + named_id("other") + ")"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("trusts (key " + named_id("ours") + ")"), std::string::npos)
        << wrong.out;
    EXPECT_EQ(wrong.out.find(run_command("base64 -w0 " + quoted(key("ours", "pub"))).out),
              std::string::npos)
        << wrong.out;
    const auto other_public = release_said("--key " + quoted(key("ours", "key")) + " --pubkey " +
                                           quoted(key("other", "pub")) + https);
    EXPECT_NE(
        other_public.out.find("trusts key " + named_id("ours") + ", not key " + named_id("other")),
        std::string::npos)
        << other_public.out;
    EXPECT_FALSE(fs::exists(m_folder / "out"));

    const auto signed_release = release_said("--key " + quoted(key("ours", "key")) + https);
    ASSERT_EQ(signed_release.status, 0) << signed_release.out;
    EXPECT_NE(signed_release.out.find("  key       " + named_id("ours")), std::string::npos)
        << signed_release.out;
}

// Without --out the release goes to releases/<version>/<system> at the top of the repository
// the tool belongs to: beside build/, which `make clean` removes, not inside it.
TEST_F(ReleaseTool, writes_releases_outside_the_build_folder_by_default) {
    const fs::path repository = m_folder / "repository";
    fs::create_directories(repository / "tools");
    fs::copy_file(kTool, repository / "tools/release");
    fs::create_directories(repository / "build/release/package");
    const fs::path setup = repository / "build/release/package" / m_setup.filename();
    fs::copy_file(m_setup, setup);
    const auto made = run_command(quoted((repository / "tools/release").string()) + " " +
                                  quoted(setup.string()) + " --key " + quoted(key("ours", "key")) +
                                  " --base-url https://nimbrel.example/releases 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    const fs::path out = repository / "releases/0.1.27/linux";
    EXPECT_TRUE(fs::exists(out / "manifest.json")) << made.out;
    EXPECT_TRUE(fs::exists(out / (m_setup.filename().string() + ".minisig")));
    EXPECT_EQ(read_file(out / m_setup.filename()), read_file(setup));
    EXPECT_NE(made.out.find("release 0.1.27 in " + out.string()), std::string::npos) << made.out;
    // Nothing of it under build/, and no staging folder left beside it.
    EXPECT_EQ(run_command("find " + quoted((repository / "build").string()) +
                          " -name '*.minisig' -o -name manifest.json")
                  .out,
              "");
    EXPECT_EQ(run_command("ls -A " + quoted((repository / "releases/0.1.27").string())).out,
              "linux\n");
}

} // namespace
