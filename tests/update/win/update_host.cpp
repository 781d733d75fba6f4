// Runs one Windows update test program under Wine against a real local HTTPS update server.
//
// Usage: update_host [--release FILE VERSION [--thin FILE NODE]] WINE PROGRAM [ARGUMENT...]
//
// Everything the program meets is made here on the host, where openssl, minisign and python3
// are, by the Linux tests' own support code: a test CA and a server certificate for localhost,
// another CA, a minisign key pair and a release signed by the real minisign tool, ZIP archives, and
// the scripted server (update_server.py). The release is FILE as version VERSION when given (a
// real setup program), otherwise a few MiB made here as version 2.0.0; with --thin, FILE is that
// release's thin setup program, which needs the Node.js build NODE. The program learns of them
// from environment variables; files are named by their Windows paths (Wine's drive Z: is the
// host's root). The program's exit status is this one's.
#include "support/child.h"
#include "support/scratch_dir.h"
#include "support/test_ca.h"
#include "support/wine_path.h"
#include "update/support/minisign_tool.h"
#include "update/support/update_server.h"
#include "update/support/zip_fixture.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sodium.h>
#include <string>
#include <vector>

namespace {

using nimbrel::test::ScopedEnv;
using nimbrel::test::wine_path;
using json = nlohmann::json;

// A release of a few MiB: the download reports its progress in many steps.
std::string release_bytes() {
    std::string bytes = "MZ";
    for (std::size_t i = 0; bytes.size() < 3 * 1024 * 1024 + 123; ++i) {
        bytes.push_back(static_cast<char>((i * 7919) >> 3));
    }
    return bytes;
}

struct ReleaseGiven {
    std::filesystem::path file;
    std::string version;
    std::filesystem::path thin; // its thin setup program, or empty
    std::filesystem::path node; // the Node.js build the thin one needs
};

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

int run(const std::optional<ReleaseGiven>& given, const std::vector<std::string>& program) {
    nimbrel::test::ScratchDir dir;
    nimbrel::test::TestCa ca(dir.path(), nimbrel::test::KeyKind::Rsa2048);
    // Named by its host name: libcurl's own check of a certificate against a CA file on
    // Schannel matches DNS names only, never an IP address.
    auto cert = ca.issue("server", "DNS:localhost");
    // A CA that vouches for nothing here.
    std::filesystem::create_directory(dir / "other");
    nimbrel::test::TestCa other_ca(dir / "other", nimbrel::test::KeyKind::Rsa2048);

    auto key = nimbrel::test::make_minisign_key(dir.path(), "release");
    auto release = dir / "release.exe";
    const std::string version = given ? given->version : "2.0.0";
    nimbrel::test::write_file(release,
                              given ? nimbrel::test::read_file(given->file) : release_bytes());
    auto signature =
        nimbrel::test::minisign_sign(key, release, nimbrel::test::SignatureFormat::Prehashed,
                                     "timestamp:1700000000\tversion:" + version);
    // The same release with one byte changed, served with the release's signature.
    auto tampered = dir / "tampered.exe";
    auto bytes = nimbrel::test::read_file(release);
    bytes[bytes.size() / 2] ^= 0x01;
    nimbrel::test::write_file(tampered, bytes);

    auto good_zip = nimbrel::test::write_zip(
        dir / "good.zip", json::array({{{"name", "app/"}, {"dir", true}},
                                       {{"name", "app/cài đặt.exe"}, {"data", "MZ setup"}}}));
    auto escaping_zip = nimbrel::test::write_zip(
        dir / "escaping.zip", json::array({{{"name", "app/setup.exe"}, {"data", "MZ setup"}},
                                           {{"name", "app/../../escaped.txt"}, {"data", "out"}}}));

    json manifest = {
        {"version", version},
        {"notes", "Windows libraries"},
        {"pub_date", "2026-01-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://{{HOST}}/linux.bin"}, {"signature", "c2ln"}}},
          {"windows-x86_64",
           {{"url", "https://{{HOST}}/release.exe"}, {"signature", signature}}}}}};
    // What a copy installed by the NSIS setup program asks for: its own entry first (the other
    // one is no release at all, so taking it fails the update), the genuine release or the
    // tampered one.
    auto nsis_manifest = [&](const std::string& path) {
        return json{
            {"version", version},
            {"notes", "The update flow"},
            {"pub_date", "2026-01-01T00:00:00Z"},
            {"platforms",
             {{"windows-x86_64", {{"url", "https://{{HOST}}/no-release"}, {"signature", "c2ln"}}},
              {"windows-x86_64-nsis",
               {{"url", "https://{{HOST}}" + path}, {"signature", signature}}}}}};
    };
    // The same release with its thin setup program beside it, as tools/release lists it.
    json thin_manifest = nsis_manifest("/release.exe");
    std::filesystem::path thin = dir / "thin.exe";
    if (given && !given->thin.empty()) {
        nimbrel::test::write_file(thin, nimbrel::test::read_file(given->thin));
        thin_manifest["platforms"]["windows-x86_64-nsis"]["thin"] = {
            {"url", "https://{{HOST}}/thin.exe"},
            {"signature",
             nimbrel::test::minisign_sign(key, thin, nimbrel::test::SignatureFormat::Prehashed,
                                          "timestamp:1700000000\tversion:" + version)},
            {"needs", {{"node_sha256", sha256_hex(nimbrel::test::read_file(given->node))}}}};
    }
    json routes = {
        {"/flow/windows/x86_64", json::array({{{"body", nsis_manifest("/release.exe").dump()}}})},
        {"/flow-thin/windows/x86_64", json::array({{{"body", thin_manifest.dump()}}})},
        {"/thin.exe", json::array({{{"body_file", thin.string()}}})},
        {"/flow-tampered/windows/x86_64",
         json::array({{{"body", nsis_manifest("/tampered.exe").dump()}}})},
        {"/windows/x86_64/1.0.0", json::array({{{"body", manifest.dump()}}})},
        {"/windows/x86_64/2.0.0", json::array({{{"body", manifest.dump()}}})},
        {"/release.exe", json::array({{{"body_file", release.string()}}})},
        {"/tampered.exe", json::array({{{"body_file", tampered.string()}}})},
        {"/good.zip", json::array({{{"body_file", good_zip.string()}}})},
        {"/escaping.zip", json::array({{{"body_file", escaping_zip.string()}}})},
    };
    nimbrel::test::UpdateServer server(dir.path(), cert, routes);

    auto scratch = dir / "scratch";
    std::filesystem::create_directory(scratch);
    ScopedEnv origin("NIMBREL_TEST_ORIGIN", "https://localhost:" + std::to_string(server.port()));
    ScopedEnv ca_file("NIMBREL_TEST_CA_FILE", wine_path(ca.ca_file()));
    ScopedEnv other_ca_file("NIMBREL_TEST_OTHER_CA_FILE", wine_path(other_ca.ca_file()));
    ScopedEnv pubkey("NIMBREL_TEST_PUBKEY", key.pubkey);
    ScopedEnv release_file("NIMBREL_TEST_RELEASE", wine_path(release));
    ScopedEnv scratch_folder("NIMBREL_TEST_SCRATCH", wine_path(scratch));
    // The server's record of the requests it got, one JSON line each.
    ScopedEnv requests("NIMBREL_TEST_REQUESTS", wine_path(dir / "requests.log"));

    auto result = nimbrel::test::run_tool(program);
    std::cout << result.out << std::flush;
    return result.status;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<ReleaseGiven> given;
    if (!args.empty() && args.front() == "--release" && args.size() >= 3) {
        given = ReleaseGiven{args[1], args[2], {}, {}};
        args.erase(args.begin(), args.begin() + 3);
        if (!args.empty() && args.front() == "--thin" && args.size() >= 3) {
            given->thin = args[1];
            given->node = args[2];
            args.erase(args.begin(), args.begin() + 3);
        }
    }
    if (args.size() < 2 || args.front().starts_with("--")) {
        std::fprintf(stderr,
                     "usage: update_host [--release FILE VERSION [--thin FILE NODE]] WINE PROGRAM "
                     "[ARGUMENT...]\n");
        return 2;
    }
    try {
        return run(given, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update_host: %s\n", e.what());
        return 1;
    }
}
