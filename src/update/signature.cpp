/*
 * Checks that a file was signed with the configured key and that the signature fits the offered
 * version. Key and signature both arrive as base64 of a small text file whose key and signature
 * lines are base64 again, so decode_base64, lines_of and decode_base64 run in turn on each.
 * verify_signature then works from the outside in: form, key id, the file's signature, the
 * signature over the trusted comment, and only then the version named in that comment. The lines
 * are views into the decoded buffers, which must outlive them.
 */
#include "update/signature.h"

#include "base/version.h"

#include <array>
#include <cstring>
#include <optional>
#include <sodium.h>
#include <vector>

namespace nimbrel {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
// Both layouts start with two algorithm letters and the key id: 2 + 8 + 32 bytes for a key, 2 + 8
// + 64 for a signature. The offsets used below depend on this.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES; // 42
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;          // 74
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::unexpected<std::string> fail(std::string_view why) {
    return std::unexpected("signature verification failed: " + std::string(why));
}

// Standard base64 with padding, the form minisign writes; nothing else is accepted.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // Four characters give at most three bytes, and the extra 3 covers a rest after the division.
    // The 56 characters of a key line get 45 bytes of room for 42.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are set to be ignored, so a line break stops the decoding. Given an end
    // pointer, the library reports success even when it stopped early; comparing the pointer with
    // the text's end is what refuses trailing characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The text's lines, split at "\n", each without a trailing "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final line end adds no empty line: "a\r\nb\n" gives "a" and "b". An empty text gives no
    // lines, which the callers' size checks refuse.
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return lines;
}

// The view does not own the bytes, so the vector must stay alive and unchanged while the view, or
// a line cut from it, is in use.
std::string_view as_text(const std::vector<unsigned char>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The 8 bytes of a key id, stored least significant first, written most significant first.
std::string key_id_text(const unsigned char* id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The test comes before the decrement, so the unsigned index runs from 7 down to 0 without
    // wrapping in the body. The bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
    for (std::size_t i = kKeyIdBytes; i-- > 0;) {
        text.push_back(kDigits[id[i] >> 4]);
        text.push_back(kDigits[id[i] & 0x0F]);
    }
    return text;
}

// The key line of a public-key setting: 42 bytes, "Ed" (or "ED"), the key id and the key.
std::optional<std::vector<unsigned char>> public_key_bytes(std::string_view pubkey) {
    // verify_signature makes the same checks with an error text for each, so a change to the
    // accepted form belongs in both places. The first line is a comment and is not examined.
    auto key_file = decode_base64(pubkey);
    if (!key_file) {
        return std::nullopt;
    }
    auto key_lines = lines_of(as_text(*key_file));
    if (key_lines.size() < 2) {
        return std::nullopt;
    }
    auto key = decode_base64(key_lines[1]);
    if (!key || key->size() != kPublicKeyBytes || (*key)[0] != 'E' ||
        ((*key)[1] != 'd' && (*key)[1] != 'D')) {
        return std::nullopt;
    }
    return key;
}

// The version that the first "version:" field of a trusted comment names, if any.
std::optional<std::string_view> bound_version(std::string_view comment) {
    // Walks the fields just as version_binding_holds does, so that the error text names the field
    // that decided. The result points into the comment.
    constexpr std::string_view kField = "version:";
    while (true) {
        auto tab = comment.find('\t');
        auto field = comment.substr(0, tab);
        if (field.starts_with(kField)) {
            return field.substr(kField.size());
        }
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        comment.remove_prefix(tab + 1);
    }
}

} // namespace

std::optional<std::string> public_key_id(std::string_view pubkey) {
    auto key = public_key_bytes(pubkey);
    if (!key) {
        return std::nullopt;
    }
    return key_id_text(key->data() + 2);
}

bool version_binding_holds(std::string_view comment, std::string_view version) {
    constexpr std::string_view kField = "version:";
    while (true) {
        auto tab = comment.find('\t');
        auto field = comment.substr(0, tab);
        // The first such field decides and later ones are not read. In
        // "timestamp:1\tversion:v1.2.0" the second field binds 1.2.0, which matches an offered
        // "1.2.0".
        if (field.starts_with(kField)) {
            auto bound = strip_leading_v(field.substr(kField.size()));
            auto wanted = strip_leading_v(version);
            auto a = parse_version(bound);
            auto b = parse_version(wanted);
            if (a && b) {
                return *a == *b;
            }
            // Reached when either side is no semantic version; the texts are compared with their
            // leading "v"s still on.
            return field.substr(kField.size()) == version;
        }
        if (tab == std::string_view::npos) {
            return true;
        }
        comment.remove_prefix(tab + 1);
    }
}

std::expected<void, std::string> verify_signature(std::span<const unsigned char> data,
                                                  std::string_view signature,
                                                  std::string_view pubkey,
                                                  std::string_view version) {
    // Must come before the other library calls. It may be repeated: a later call returns 1, so
    // only a negative result is a failure.
    if (sodium_init() < 0) {
        return fail("the crypto library could not start");
    }

    auto key_file = decode_base64(pubkey);
    if (!key_file) {
        return fail("the public key is not base64");
    }
    auto key_lines = lines_of(as_text(*key_file));
    if (key_lines.size() < 2) {
        return fail("the public key has no key line");
    }
    auto key = decode_base64(key_lines[1]);
    if (!key || key->size() != kPublicKeyBytes || (*key)[0] != 'E' ||
        ((*key)[1] != 'd' && (*key)[1] != 'D')) {
        return fail("the public key is malformed");
    }

    auto sig_file = decode_base64(signature);
    if (!sig_file) {
        return fail("the signature is not base64");
    }
    auto sig_lines = lines_of(as_text(*sig_file));
    // The four lines are an untrusted comment, the signature, the trusted comment and the global
    // signature. The first is not examined.
    if (sig_lines.size() < 4) {
        return fail("the signature is incomplete");
    }
    auto sig = decode_base64(sig_lines[1]);
    if (!sig || sig->size() != kSignatureBytes) {
        return fail("the signature line is malformed");
    }
    // The signature's letters alone choose the method; those of the key only have to be one of the
    // two accepted pairs.
    bool prehashed = false;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        prehashed = false;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        prehashed = true;
    } else {
        return fail("unsupported signature algorithm");
    }
    if (!sig_lines[2].starts_with(kTrustedPrefix)) {
        return fail("the trusted comment is missing");
    }
    std::string_view trusted_comment = sig_lines[2].substr(kTrustedPrefix.size());
    auto global = decode_base64(sig_lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) {
        return fail("the global signature is malformed");
    }

    // Equal ids prove nothing by themselves; the test gives a wrong key a clearer message than a
    // failed verification would. The sizes checked above keep both reads within their buffers.
    if (std::memcmp(sig->data() + 2, key->data() + 2, kKeyIdBytes) != 0) {
        return fail("the signature was made with another key (key id " +
                    key_id_text(sig->data() + 2) + ", expected " + key_id_text(key->data() + 2) +
                    ")");
    }
    const unsigned char* public_key = key->data() + 2 + kKeyIdBytes;
    const unsigned char* file_signature = sig->data() + 2 + kKeyIdBytes;

    int verified = -1;
    if (prehashed) {
        // A prehashed signature covers the 64-byte digest instead of the file, so the digest must
        // be unkeyed and of full length to match the signer's.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        verified =
            crypto_sign_verify_detached(file_signature, digest.data(), digest.size(), public_key);
    } else {
        verified =
            crypto_sign_verify_detached(file_signature, data.data(), data.size(), public_key);
    }
    if (verified != 0) {
        return fail("the file's signature does not verify");
    }

    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // "trusted comment: " prefix. This ties the comment to this one file signature.
    std::vector<unsigned char> signed_comment(file_signature, file_signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    public_key) != 0) {
        return fail("the trusted comment's signature does not verify");
    }

    // Comes last because the comment's text counts for something only once its own signature has
    // verified.
    if (!version_binding_holds(trusted_comment, version)) {
        return fail("the signature was made for version " +
                    std::string(bound_version(trusted_comment).value_or("")) +
                    ", not for the offered " + std::string(version));
    }
    return {};
}

} // namespace nimbrel
