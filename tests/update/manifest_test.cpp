/*
 * Tests the path from an update manifest's JSON text to the one entry to download. `read_manifest`
 * parses and checks the whole body and returns either a manifest or an error text; `platform_keys`
 * lists the keys to try, and `choose_entry` picks by them. The timestamp check, which `pub_date`
 * has to pass, is tested on its own as well. The last test covers the optional thin release, whose
 * faults must not cost the full one.
 */
#include "update/manifest.h"
#include "update/rfc3339.h"

#include <gtest/gtest.h>

using nimbrel::choose_entry;
using nimbrel::is_rfc3339_timestamp;
using nimbrel::platform_keys;
using nimbrel::read_manifest;

namespace {

// A complete platform entry, spliced into the bodies below. It is a plain pointer, so a
// concatenation needs a std::string on one side of it.
constexpr const char* kEntry = R"({"url": "https://dl.example/a", "signature": "c2ln"})";

} // namespace

// The version may stand under `version` or `name`, but not both, and leading `v`s are dropped:
// `vv1.2.3-beta.1+b7` reads as `1.2.3-beta.1+b7`. A known member given twice refuses the manifest,
// at the top, in an entry or as a platform key. One incomplete entry refuses it too, even under a
// key such as `other`. An empty `platforms` is accepted, because finding no entry is a matter for
// the choice, not for the reading.
TEST(Manifest, reads_or_refuses_each_form) {
    struct Case {
        std::string body;
        const char* version; // nullptr: invalid
    } cases[] = {
        {R"({"version": "1.2.3", "url": "https://dl.example/a", "signature": "s"})", "1.2.3"},
        {R"({"name": "vv1.2.3-beta.1+b7", "url": "https://dl.example/a", "signature": "s"})",
         "1.2.3-beta.1+b7"},
        {R"({"version": "1.2.3", "notes": "n", "pub_date": "2024-02-29T23:59:60.5+07:00",
             "platforms": {"linux-x86_64": )" +
             std::string(kEntry) + "}}",
         "1.2.3"},
        {R"({"version": "1.2.3", "unknown": [1, {"url": 1}], "url": "https://d.example/", "signature": "s"})",
         "1.2.3"},
        // Unlisted members may repeat.
        {R"({"version": "1.2.3", "x": 1, "x": 2, "url": "https://d.example/", "signature": "s"})",
         "1.2.3"},
        // platforms wins over the top-level pair, which is then ignored whatever it holds.
        {R"({"version": "1.2.3", "url": 5, "platforms": {}})", "1.2.3"},
        {R"({"version": "1.2.3", "platforms": {}})", "1.2.3"},
        // Invalid ones.
        {"", nullptr},
        {"garbage", nullptr},
        {R"({"version": "1.2.3", "url": "https://d.example/", "signature": "s")", nullptr},
        {R"(["version", "1.2.3"])", nullptr},
        {R"({"url": "https://d.example/", "signature": "s"})", nullptr},
        {R"({"version": "1.2", "url": "https://d.example/", "signature": "s"})", nullptr},
        {R"({"version": 1, "url": "https://d.example/", "signature": "s"})", nullptr},
        {R"({"version": "1.2.3", "version": "1.2.4", "url": "https://d.example/", "signature": "s"})",
         nullptr},
        {R"({"version": "1.2.3", "name": "1.2.3", "url": "https://d.example/", "signature": "s"})",
         nullptr},
        {R"({"version": "1.2.3", "notes": "a", "notes": "b", "url": "https://d.example/", "signature": "s"})",
         nullptr},
        {R"({"version": "1.2.3", "url": "https://d.example/", "url": "https://e.example/", "signature": "s"})",
         nullptr},
        {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "https://d.example/", "url": "https://e.example/", "signature": "s"}}})",
         nullptr},
        {R"({"version": "1.2.3", "platforms": {"k": )" + std::string(kEntry) + R"(, "k": )" +
             kEntry + "}}",
         nullptr},
        {R"({"version": "1.2.3", "notes": 3, "url": "https://d.example/", "signature": "s"})",
         nullptr},
        {R"({"version": "1.2.3", "pub_date": "2024-02-30T00:00:00Z", "url": "https://d.example/", "signature": "s"})",
         nullptr},
        {R"({"version": "1.2.3", "url": "https://d.example/"})", nullptr},
        {R"({"version": "1.2.3", "signature": "s"})", nullptr},
        {R"({"version": "1.2.3", "url": "no url", "signature": "s"})", nullptr},
        {R"({"version": "1.2.3", "platforms": []})", nullptr},
        {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "https://d.example/"}}})",
         nullptr},
        {R"({"version": "1.2.3", "platforms": {"other": {"signature": "s"}}})", nullptr},
    };
    for (const auto& c : cases) {
        auto manifest = read_manifest(c.body);
        if (c.version) {
            // ASSERT, not EXPECT: the next line dereferences the manifest, which holds a value
            // only on success.
            ASSERT_TRUE(manifest) << c.body << ": " << manifest.error();
            EXPECT_EQ(manifest->version.text(), c.version) << c.body;
        } else {
            EXPECT_FALSE(manifest) << c.body;
        }
    }
}

// The table above shows only that such bodies are refused; here the exact texts are pinned. Each
// body lacks just one member, so the error can be about nothing else.
TEST(Manifest, names_the_missing_top_level_url_or_signature_with_the_clients_texts) {
    auto no_url = read_manifest(R"({"version": "1.0.0", "signature": "s"})");
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error(), "the `url` field was not set on the updater response");
    auto no_signature = read_manifest(R"({"version": "1.0.0", "url": "https://d.example/"})");
    ASSERT_FALSE(no_signature);
    EXPECT_EQ(no_signature.error(), "the `signature` field was not set on the updater response");
}

TEST(Manifest, chooses_the_kind_key_then_the_plain_key_and_else_fails) {
    // The order matters, as the first key found in the manifest wins: the one with the kind has to
    // come before the plain one.
    auto keys_with_kind = platform_keys("linux", "x86_64", std::string("setup"));
    ASSERT_EQ(keys_with_kind, (std::vector<std::string>{"linux-x86_64-setup", "linux-x86_64"}));
    auto keys_without = platform_keys("linux", "x86_64", std::nullopt);
    ASSERT_EQ(keys_without, (std::vector<std::string>{"linux-x86_64"}));

    // The plain entry is written first in the body, so picking the setup one shows that the order
    // of the keys decides and not the order in the manifest.
    auto both = read_manifest(R"({"version": "1.0.0", "platforms": {
        "linux-x86_64": {"url": "https://d.example/plain", "signature": "p"},
        "linux-x86_64-setup": {"url": "https://d.example/setup", "signature": "s"}}})");
    ASSERT_TRUE(both);
    EXPECT_EQ(choose_entry(*both, keys_with_kind)->url, "https://d.example/setup");
    EXPECT_EQ(choose_entry(*both, keys_without)->url, "https://d.example/plain");

    // There is no way back from the plain key to a more specific one: a program without a recorded
    // kind finds nothing here.
    auto kind_only = read_manifest(R"({"version": "1.0.0", "platforms": {
        "linux-x86_64-setup": {"url": "https://d.example/setup", "signature": "s"}}})");
    ASSERT_TRUE(kind_only);
    EXPECT_TRUE(choose_entry(*kind_only, keys_with_kind));
    EXPECT_FALSE(choose_entry(*kind_only, keys_without));

    // Without `platforms` the top-level pair serves whatever keys are asked for.
    auto top =
        read_manifest(R"({"version": "1.0.0", "url": "https://d.example/top", "signature": "t"})");
    ASSERT_TRUE(top);
    EXPECT_EQ(choose_entry(*top, keys_with_kind)->signature, "t");
}

// The calendar is checked, not just the shape: 2000 is a leap year because 400 divides it, while
// 1900 is not, so its 29 February is refused. Second 60 is allowed for leap seconds and 61 is not.
// A dot needs at least one digit after it, and an offset needs its colon and an hour below 24.
// Nothing may follow the timestamp.
TEST(Rfc3339, accepts_full_timestamps_and_refuses_the_rest) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2024-06-01T12:30:00Z", true},
        {"2024-06-01t12:30:00z", true},
        {"2024-06-01T12:30:00.123456789+07:00", true},
        {"2024-06-01T12:30:00-23:59", true},
        {"2024-02-29T00:00:00Z", true},
        {"2000-02-29T00:00:00Z", true},
        {"2016-12-31T23:59:60Z", true},
        {"1900-02-29T00:00:00Z", false},
        {"2023-02-29T00:00:00Z", false},
        {"2024-04-31T00:00:00Z", false},
        {"2024-13-01T00:00:00Z", false},
        {"2024-00-01T00:00:00Z", false},
        {"2024-06-01T24:00:00Z", false},
        {"2024-06-01T12:60:00Z", false},
        {"2024-06-01T12:30:61Z", false},
        {"2024-06-01 12:30:00Z", false},
        {"2024-06-01T12:30:00", false},
        {"2024-06-01T12:30:00.Z", false},
        {"2024-06-01T12:30:00+0700", false},
        {"2024-06-01T12:30:00+24:00", false},
        {"2024-06-01T12:30Z", false},
        {"2024-06-01", false},
        {"2024-06-01T12:30:00Zjunk", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_rfc3339_timestamp(c.text), c.valid) << c.text;
    }
}

// The thin release, a member of our own in a platform entry: read only when asked for, and
// never a reason to refuse the manifest, whose full release stays usable.
TEST(Manifest, reads_a_well_formed_thin_release_and_drops_any_other) {
    // Sixty-four lower-case hex digits, the length of a SHA-256 digest in hex. The digest rows
    // below break either the case or the length.
    const std::string digest(64, 'c');
    const std::string good = R"({"url": "https://dl.example/thin", "signature": "dGhpbg==",
                                 "needs": {"node_sha256": ")" +
                             digest + R"("}})";
    struct Case {
        const char* what;
        // The text is pasted in unchecked, which lets the last row close its value and add a
        // second `thin` member after it.
        std::string thin_member; // the text after "thin": in the entry; "" for none
        bool read;
    } cases[] = {
        {"well formed", good, true},
        {"absent", "", false},
        {"not an object", R"("https://dl.example/thin")", false},
        {"no url", R"({"signature": "s", "needs": {"node_sha256": ")" + digest + R"("}})", false},
        {"a url that does not parse",
         R"({"url": "not a url", "signature": "s", "needs": {"node_sha256": ")" + digest + R"("}})",
         false},
        {"no signature",
         R"({"url": "https://d.example/t", "needs": {"node_sha256": ")" + digest + R"("}})", false},
        {"no needs", R"({"url": "https://d.example/t", "signature": "s"})", false},
        {"a digest of upper-case hex",
         R"({"url": "https://d.example/t", "signature": "s", "needs": {"node_sha256": ")" +
             std::string(64, 'C') + R"("}})",
         false},
        {"a short digest",
         R"({"url": "https://d.example/t", "signature": "s", "needs": {"node_sha256": "abc"}})",
         false},
        {"a url twice",
         R"({"url": "https://d.example/t", "url": "https://e.example/t", "signature": "s",
             "needs": {"node_sha256": ")" +
             digest + R"("}})",
         false},
        {"the digest twice",
         R"({"url": "https://d.example/t", "signature": "s", "needs": {"node_sha256": ")" + digest +
             R"(", "node_sha256": ")" + digest + R"("}})",
         false},
        {"the member twice", good + R"(, "thin": )" + good, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the linux entry changes from row to row. The windows entry carries a good thin
        // release each time, to show that a bad one next to it does no harm.
        const std::string body =
            R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "https://dl.example/full",
               "signature": "ZnVsbA==")" +
            (c.thin_member.empty() ? std::string() : ", \"thin\": " + c.thin_member) +
            R"(}, "windows-x86_64": {"url": "https://dl.example/w", "signature": "dw==", "thin": )" +
            good + "}}}";
        // Each body is read in both ways. With `Ignored` even the well-formed thin release must be
        // absent, so a caller sees one only after asking for it.
        for (auto reading : {nimbrel::ThinOffers::Ignored, nimbrel::ThinOffers::Read}) {
            auto manifest = read_manifest(body, reading);
            // This holds for the malformed rows too, the repeated member included: a fault that
            // refuses the manifest elsewhere only drops the thin release here.
            ASSERT_TRUE(manifest) << manifest.error();
            const auto& entry = manifest->platforms->at("linux-x86_64");
            // The full release is the same to either reader.
            EXPECT_EQ(entry.url, "https://dl.example/full");
            EXPECT_EQ(entry.signature, "ZnVsbA==");
            const bool read = reading == nimbrel::ThinOffers::Read && c.read;
            // Stops the test on a mismatch, so that the block below never dereferences an empty
            // `thin`.
            ASSERT_EQ(entry.thin.has_value(), read);
            if (read) {
                EXPECT_EQ(entry.thin->url, "https://dl.example/thin");
                EXPECT_EQ(entry.thin->signature, "dGhpbg==");
                EXPECT_EQ(entry.thin->node_sha256, digest);
            }
            // Another entry's thin release stands on its own.
            EXPECT_EQ(manifest->platforms->at("windows-x86_64").thin.has_value(),
                      reading == nimbrel::ThinOffers::Read);
        }
    }
}
