/*
 * Tests the check of a downloaded installer against its minisign signature, with keys and
 * signatures made by the minisign tool during the test. The fixture makes a release key and an
 * installer file; the tests sign that file, change one part of the signature, key, content or
 * version, and expect a refusal. Signatures and public keys are passed as base64 of the whole
 * minisign file, so changing a line means decoding, editing and encoding again. The version named
 * in the trusted comment is checked last, alone and then through real signatures.
 */
#include "support/scratch_dir.h"
#include "update/signature.h"
#include "update/support/minisign_tool.h"

#include <gtest/gtest.h>

using namespace nimbrel::test;
using nimbrel::verify_signature;
using nimbrel::version_binding_holds;

namespace {

class Signature : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so the key and the file are made afresh every
    // time. The file has to hold exactly `content`, because the tool signs the file while the
    // check reads the string.
    void SetUp() override {
        key = make_minisign_key(dir.path(), "release");
        file = dir / "installer.bin";
        write_file(file, content);
    }

    // Gives only yes or no; tests that look at the error text call `verify_signature` themselves.
    // Empty `data` stands for the unchanged content.
    bool verifies(const std::string& signature, const std::string& version = "1.2.0",
                  const std::string& data = "") {
        const std::string& bytes = data.empty() ? content : data;
        auto span = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return verify_signature(span, signature, key.pubkey, version).has_value();
    }

    // The signature file with line `index` (0-based) replaced.
    static std::string with_line(const std::string& signature, std::size_t index,
                                 const std::string& line) {
        std::string file = unbase64(signature);
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Collects the lines that end in a newline, so the rebuilt file equals the old one but for
        // the replaced line.
        for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(file.substr(start, nl - start));
        }
        lines.at(index) = line;
        std::string out;
        for (const auto& l : lines) {
            out += l + "\n";
        }
        return base64(out);
    }
    // The line must exist: after the last newline `find` gives npos, and adding 1 to that wraps
    // round to 0.
    static std::string line_of(const std::string& signature, std::size_t index) {
        std::string file = unbase64(signature);
        std::size_t start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            start = file.find('\n', start) + 1;
        }
        return file.substr(start, file.find('\n', start) - start);
    }

    ScratchDir dir;
    MinisignKey key;
    std::filesystem::path file;
    std::string content = std::string("#!/bin/sh\necho setup\n") + std::string(4096, 'x');
};

} // namespace

TEST_F(Signature, accepts_prehashed_and_legacy_signatures_of_the_release_key) {
    EXPECT_TRUE(verifies(minisign_sign(key, file, SignatureFormat::Prehashed)));
    EXPECT_TRUE(verifies(minisign_sign(key, file, SignatureFormat::Legacy)));
}

TEST_F(Signature, refuses_another_key_and_changed_bytes) {
    auto other = make_minisign_key(dir.path(), "other");
    EXPECT_FALSE(verifies(minisign_sign(other, file, SignatureFormat::Prehashed)));
    EXPECT_FALSE(verifies(minisign_sign(other, file, SignatureFormat::Legacy)));
    // The refusal names both keys by their ids, as minisign names them (it drops leading
    // zeros), and gives neither key away.
    const auto id_of = [](const MinisignKey& k) {
        const std::string file = read_file(k.public_file);
        auto id = file.substr(file.find("public key ") + 11);
        return id.substr(0, id.find('\n'));
    };
    const auto key_id = nimbrel::public_key_id(key.pubkey);
    ASSERT_TRUE(key_id);
    EXPECT_EQ(key_id->size(), 16u);
    EXPECT_EQ(key_id->substr(key_id->find_first_not_of('0')), id_of(key));
    auto refused = verify_signature(
        std::span(reinterpret_cast<const unsigned char*>(content.data()), content.size()),
        minisign_sign(other, file, SignatureFormat::Prehashed), key.pubkey, "1.2.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "signature verification failed: the signature was made with another key (key id " +
                  *nimbrel::public_key_id(other.pubkey) + ", expected " + *key_id + ")");
    // A slice from the middle of the key's text is enough to notice the key being printed in the
    // message.
    EXPECT_EQ(refused.error().find(key.pubkey.substr(60, 20)), std::string::npos);
    EXPECT_EQ(nimbrel::public_key_id("not a key"), std::nullopt);

    auto good = minisign_sign(key, file, SignatureFormat::Prehashed);
    std::string changed = content;
    // One flipped bit, at a place well inside the content, which is over 4000 bytes long.
    changed[100] ^= 1;
    EXPECT_FALSE(verifies(good, "1.2.0", changed));
    auto legacy = minisign_sign(key, file, SignatureFormat::Legacy);
    EXPECT_FALSE(verifies(legacy, "1.2.0", changed));
}

TEST_F(Signature, refuses_a_signature_of_the_wrong_shape) {
    auto good = minisign_sign(key, file, SignatureFormat::Prehashed);
    std::string sig_bytes = unbase64(line_of(good, 1));
    // The 74 bytes are two for the algorithm, eight for the key id and 64 for the signature. The
    // edits below count on this: index 1 is in the algorithm and index 5 in the key id.
    ASSERT_EQ(sig_bytes.size(), 74u);

    std::string other_id = sig_bytes;
    other_id[5] ^= 1;
    std::string other_algorithm = sig_bytes;
    other_algorithm[1] = 'x';
    // The two letters say whether the content was hashed before signing, so the relabelled
    // signature is checked against the wrong message.
    std::string legacy_claim = sig_bytes; // an "ED" signature relabelled "Ed"
    legacy_claim[1] = 'd';

    std::vector<std::string> bad = {
        with_line(good, 1, base64(sig_bytes.substr(0, 73))),
        with_line(good, 1, base64(sig_bytes + "x")),
        with_line(good, 1, base64(other_id)),
        with_line(good, 1, base64(other_algorithm)),
        with_line(good, 1, base64(legacy_claim)),
        with_line(good, 1, line_of(good, 1) + "garbage"),
        with_line(good, 2, "trusted comment: timestamp:0\tfile:other"),
        with_line(good, 2, "comment: " + line_of(good, 2).substr(17)),
        with_line(good, 3, base64(std::string(64, 'g'))),
        with_line(good, 3, base64(std::string(63, 'g'))),
        base64(line_of(good, 0) + "\n" + line_of(good, 1) + "\n"),
        "not base64 at all",
        "",
        base64("garbage"),
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_FALSE(verifies(bad[i])) << "case " << i;
    }
    // The line changes above leave a well-formed file: an unchanged one still verifies.
    EXPECT_TRUE(verifies(with_line(good, 1, line_of(good, 1))));
}

TEST_F(Signature, refuses_a_malformed_public_key) {
    auto good = minisign_sign(key, file, SignatureFormat::Prehashed);
    std::string pub_file = read_file(key.public_file);
    std::string comment = pub_file.substr(0, pub_file.find('\n'));
    // The key line is 56 base64 characters, which decode to 42 bytes: two for the algorithm, eight
    // for the key id and 32 for the key.
    std::string key_bytes = unbase64(pub_file.substr(comment.size() + 1, 56));
    ASSERT_EQ(key_bytes.size(), 42u);
    // The signature and content stay good throughout, so the public key alone decides the result.
    auto try_key = [&](const std::string& pubkey) {
        auto span =
            std::span(reinterpret_cast<const unsigned char*>(content.data()), content.size());
        return verify_signature(span, good, pubkey, "1.2.0").has_value();
    };
    std::string upper = key_bytes;
    upper[1] = 'D'; // "ED" is an accepted spelling of the key's algorithm
    std::string wrong = key_bytes;
    wrong[0] = 'X';
    EXPECT_TRUE(try_key(base64(comment + "\n" + base64(upper) + "\n")));
    EXPECT_FALSE(try_key(base64(comment + "\n" + base64(wrong) + "\n")));
    EXPECT_FALSE(try_key(base64(comment + "\n" + base64(key_bytes.substr(0, 41)) + "\n")));
    EXPECT_FALSE(try_key(base64(comment + "\n")));
    EXPECT_FALSE(try_key("garbage"));
}

// The comment is split at tabs, and the first field that starts with `version:` counts; a later
// one is ignored, and so is the word in the middle of a field. Without such a field there is
// nothing to bind, and any version passes. Leading `v`s are dropped on both sides, but a
// pre-release or build part has to match: `1.2.0+b1` is not `1.2.0`. Names that are not versions,
// such as `nightly`, must be equal to the letter.
TEST_F(Signature, binds_the_version_named_in_the_trusted_comment) {
    struct Case {
        const char* comment;
        const char* version;
        bool accepted;
    } cases[] = {
        {"version:1.2.0", "1.2.0", true},
        {"version:v1.2.0", "1.2.0", true},
        {"version:1.2.0", "vv1.2.0", true},
        {"timestamp:1700000000\tversion:1.2.0\tfile:setup", "1.2.0", true},
        {"version:1.2.1", "1.2.0", false},
        {"version:1.2.0-beta.1", "1.2.0", false},
        {"version:1.2.0+b1", "1.2.0", false},
        {"version:1.2.0\tversion:9.9.9", "1.2.0", true},
        {"version:nightly", "nightly", true},
        {"version:nightly", "Nightly", false},
        {"version: 1.2.0", "1.2.0", false},
        {"timestamp:1700000000\tfile:setup\thashed", "1.2.0", true},
        {"release 1.2.0, version:9.9.9 inside a field", "1.2.0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_binding_holds(c.comment, c.version), c.accepted) << c.comment;
    }
    // Through minisign's own trusted comments, end to end.
    EXPECT_TRUE(verifies(minisign_sign(key, file, SignatureFormat::Prehashed, "version:1.2.0")));
    // The signature itself is good here; it is refused only because `verifies` offers 1.2.0 by
    // default.
    EXPECT_FALSE(verifies(minisign_sign(key, file, SignatureFormat::Prehashed, "version:1.3.0")));
    auto other_version = verify_signature(
        std::span(reinterpret_cast<const unsigned char*>(content.data()), content.size()),
        minisign_sign(key, file, SignatureFormat::Prehashed, "version:1.3.0"), key.pubkey, "1.2.0");
    ASSERT_FALSE(other_version);
    EXPECT_EQ(other_version.error(), "signature verification failed: the signature was made for "
                                     "version 1.3.0, not for the offered 1.2.0");
    EXPECT_TRUE(verifies(minisign_sign(key, file, SignatureFormat::Legacy, "built by ci")));
}
