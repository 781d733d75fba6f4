// The update client's HTTPS (libcurl on Schannel), signature check (libsodium) and ZIP
// extraction (libarchive) as cross-built for Windows, under Wine against the real local HTTPS
// server that update_host starts. The Linux suites cover the logic; these show that the Windows
// libraries and the system's TLS do the real work.
#include "update/download.h"
#include "update/signature.h"
#include "update/update_check.h"
#include "update/zip_extract.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string from_host(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        throw std::runtime_error(std::string(name) + " is not set: run this under update_host");
    }
    return value;
}

std::string origin() {
    return from_host("NIMBREL_TEST_ORIGIN");
}
std::filesystem::path ca_file() {
    return from_host("NIMBREL_TEST_CA_FILE");
}

std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nimbrel::UpdateSettings settings_for(const std::string& version) {
    nimbrel::UpdateSettings s;
    s.endpoints = {origin() + "/{{target}}/{{arch}}/{{current_version}}"};
    s.current_version = *nimbrel::parse_version(version);
    s.ca_file = ca_file();
    return s;
}

std::expected<std::vector<unsigned char>, std::string> download(const std::string& path) {
    return nimbrel::download_installer(
        {.url = origin() + path, .stall_limit = 60s, .ca_file = ca_file(), .abandoned = {}},
        [](std::int64_t, std::uint64_t) {});
}

TEST(UpdateIoWin, CheckPicksTheWindowsEntryOfANewerRelease) {
    auto release = nimbrel::check_release(settings_for("1.0.0"), 30s);
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, "2.0.0");
    EXPECT_EQ((*release)->url, origin() + "/release.exe");
    EXPECT_FALSE((*release)->signature.empty());

    auto current = nimbrel::check_release(settings_for("2.0.0"), 30s);
    ASSERT_TRUE(current.has_value()) << current.error();
    EXPECT_FALSE(current->has_value());
}

// The checks stay on: a server that the given CA does not vouch for, or one reached by a name
// its certificate does not carry (it names localhost), is refused.
TEST(UpdateIoWin, RefusesAServerItCannotVerify) {
    auto settings = settings_for("1.0.0");
    settings.ca_file = from_host("NIMBREL_TEST_OTHER_CA_FILE");
    auto untrusted = nimbrel::check_release(settings, 30s);
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().starts_with("SSL peer certificate or SSH remote key was not OK"))
        << untrusted.error();

    settings = settings_for("1.0.0");
    auto port = origin().substr(origin().rfind(':'));
    settings.endpoints = {"https://127.0.0.1" + port + "/{{target}}/{{arch}}/{{current_version}}"};
    auto wrong_name = nimbrel::check_release(settings, 30s);
    ASSERT_FALSE(wrong_name.has_value());
    EXPECT_TRUE(wrong_name.error().starts_with("SSL peer certificate or SSH remote key was not OK"))
        << wrong_name.error();
}

TEST(UpdateIoWin, DownloadStreamsWithProgressAndItsMinisignSignatureVerifies) {
    auto release = nimbrel::check_release(settings_for("1.0.0"), 30s);
    ASSERT_TRUE(release.has_value() && release->has_value());

    std::vector<std::int64_t> percentages;
    std::uint64_t last_received = 0;
    auto bytes = nimbrel::download_installer(
        {.url = (*release)->url, .stall_limit = 60s, .ca_file = ca_file(), .abandoned = {}},
        [&](std::int64_t percentage, std::uint64_t received) {
            percentages.push_back(percentage);
            last_received = received;
        });
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, read_bytes(from_host("NIMBREL_TEST_RELEASE")));
    // Reported while the body arrived, climbing to the whole.
    ASSERT_GT(percentages.size(), 2u);
    EXPECT_EQ(percentages.back(), 100);
    EXPECT_EQ(last_received, bytes->size());
    for (std::size_t i = 1; i < percentages.size(); ++i) {
        EXPECT_GT(percentages[i], percentages[i - 1]);
    }

    auto verified = nimbrel::verify_signature(*bytes, (*release)->signature,
                                              from_host("NIMBREL_TEST_PUBKEY"), "2.0.0");
    EXPECT_TRUE(verified.has_value()) << verified.error();
}

TEST(UpdateIoWin, TamperedDownloadFailsVerification) {
    auto release = nimbrel::check_release(settings_for("1.0.0"), 30s);
    ASSERT_TRUE(release.has_value() && release->has_value());
    auto bytes = download("/tampered.exe");
    ASSERT_TRUE(bytes.has_value()) << bytes.error();

    auto verified = nimbrel::verify_signature(*bytes, (*release)->signature,
                                              from_host("NIMBREL_TEST_PUBKEY"), "2.0.0");
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error(),
              "signature verification failed: the file's signature does not verify");
}

// Into a folder whose name is not ASCII, as a user's profile folder may be, with an entry whose
// name is not either: the library's UTF-8 names reach the wide-character file functions whole.
TEST(UpdateIoWin, ZipUnpacksInsideItsFolderAndOneLeavingItIsRefused) {
    std::filesystem::path scratch = from_host("NIMBREL_TEST_SCRATCH");
    auto good = download("/good.zip");
    ASSERT_TRUE(good.has_value()) << good.error();
    auto folder = scratch / std::filesystem::path(u8"Nguyễn Thị Ánh");
    std::filesystem::create_directories(folder);
    auto files = nimbrel::extract_zip(*good, folder);
    ASSERT_TRUE(files.has_value()) << files.error();
    auto entry = std::filesystem::path(u8"app/cài đặt.exe");
    EXPECT_EQ(*files, std::vector<std::filesystem::path>{entry});
    auto written = read_bytes(folder / entry);
    EXPECT_EQ(std::string(written.begin(), written.end()), "MZ setup");

    auto escaping = download("/escaping.zip");
    ASSERT_TRUE(escaping.has_value()) << escaping.error();
    std::filesystem::create_directories(scratch / "in" / "escaping");
    auto refused = nimbrel::extract_zip(*escaping, scratch / "in" / "escaping");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the ZIP archive is refused: an entry's path leaves its folder");
    EXPECT_FALSE(std::filesystem::exists(scratch / "escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "in" / "escaped.txt"));
}

} // namespace
