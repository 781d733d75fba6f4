// Minisign public keys and signatures, decoded and verified.
//
// Two checks per input:
// - Decoding: the input is split at NUL bytes into a public key, a signature (both base64 of
//   the minisign files), a version and the signed data. Whatever verifies must stop verifying
//   once the data changes.
// - Verification: the input chooses the data, the trusted comment, the version and the form
//   (legacy or prehashed, LF or CRLF lines). The fuzzer signs with a key of its own, made with
//   libsodium from a fixed seed, and writes the two files as minisign does. The genuine
//   signature verifies exactly when the trusted comment binds the version; changed data, a
//   changed comment, another key id or another algorithm never verify.
#include "update/signature.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

using Bytes = std::vector<unsigned char>;

std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string base64(std::span<const unsigned char> bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string base64(std::string_view text) {
    return base64(bytes_of(text));
}

struct FuzzKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::array<unsigned char, 8> id{{0x4e, 0x42, 0x46, 0x55, 0x5a, 0x5a, 0x30, 0x31}};
    std::string pubkey_setting; // base64 of the public-key file

    FuzzKey() {
        check(sodium_init() >= 0);
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        std::memcpy(seed.data(), "nimbrel fuzz signature key seed", 31);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        Bytes line{'E', 'd'};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), public_key.begin(), public_key.end());
        pubkey_setting =
            base64("untrusted comment: minisign public key fuzz\n" + base64(line) + "\n");
    }
};

const FuzzKey& fuzz_key() {
    static const FuzzKey key;
    return key;
}

struct Signed {
    Bytes signature_line; // algorithm, key id, signature
    std::string trusted_comment;
    Bytes global;
};

Signed sign(std::span<const unsigned char> data, bool prehashed, std::string trusted_comment) {
    const FuzzKey& key = fuzz_key();
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                             key.secret_key.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, data.data(), data.size(),
                             key.secret_key.data());
    }
    Signed s;
    s.signature_line = {'E', prehashed ? static_cast<unsigned char>('D')
                                       : static_cast<unsigned char>('d')};
    s.signature_line.insert(s.signature_line.end(), key.id.begin(), key.id.end());
    s.signature_line.insert(s.signature_line.end(), signature.begin(), signature.end());
    Bytes comment(signature.begin(), signature.end());
    comment.insert(comment.end(), trusted_comment.begin(), trusted_comment.end());
    s.global.resize(crypto_sign_BYTES);
    crypto_sign_detached(s.global.data(), nullptr, comment.data(), comment.size(),
                         key.secret_key.data());
    s.trusted_comment = std::move(trusted_comment);
    return s;
}

// base64 of the signature file, as the manifest carries it.
std::string signature_setting(const Signed& s, std::string_view line_end) {
    std::string file = "untrusted comment: signature from minisign secret key";
    file += line_end;
    file += base64(s.signature_line);
    file += line_end;
    file += "trusted comment: " + s.trusted_comment;
    file += line_end;
    file += base64(s.global);
    file += line_end;
    return base64(file);
}

bool verifies(std::span<const unsigned char> data, const std::string& signature,
              std::string_view version) {
    return nimbrel::verify_signature(data, signature, fuzz_key().pubkey_setting, version)
        .has_value();
}

void check_decoding(std::string_view input) {
    std::array<std::string_view, 3> texts;
    for (auto& text : texts) {
        auto nul = input.find('\0');
        text = input.substr(0, nul);
        input = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
    }
    const auto& [pubkey, signature, version] = texts;
    auto data = bytes_of(input);
    (void)nimbrel::version_binding_holds(signature, version);
    if (!nimbrel::verify_signature(data, signature, pubkey, version)) {
        return;
    }
    std::string changed(input);
    changed += '\n';
    check(!nimbrel::verify_signature(bytes_of(changed), signature, pubkey, version));
    if (!input.empty()) {
        changed = input;
        changed[0] = static_cast<char>(changed[0] ^ 0x01);
        check(!nimbrel::verify_signature(bytes_of(changed), signature, pubkey, version));
    }
}

void check_verification(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider provider(bytes, size);
    bool prehashed = provider.ConsumeBool();
    bool crlf = provider.ConsumeBool();
    std::string comment = provider.ConsumeRandomLengthString(200);
    std::string version = provider.ConsumeRandomLengthString(40);
    std::string data = provider.ConsumeRemainingBytesAsString();
    // A trusted comment is one line of the signature file.
    std::erase_if(comment, [](char c) { return c == '\n' || c == '\r'; });

    auto payload = bytes_of(data);
    Signed genuine = sign(payload, prehashed, comment);
    std::string_view line_end = crlf ? "\r\n" : "\n";
    bool bound = nimbrel::version_binding_holds(comment, version);
    check(verifies(payload, signature_setting(genuine, line_end), version) == bound);
    if (!bound) {
        return;
    }

    std::string longer = data + "x";
    check(!verifies(bytes_of(longer), signature_setting(genuine, line_end), version));
    if (!data.empty()) {
        std::string flipped = data;
        flipped.back() = static_cast<char>(flipped.back() ^ 0x80);
        check(!verifies(bytes_of(flipped), signature_setting(genuine, line_end), version));
    }

    Signed other_comment = genuine;
    other_comment.trusted_comment += "\tx";
    check(!verifies(payload, signature_setting(other_comment, line_end), version));

    Signed other_key = genuine;
    other_key.signature_line[2] ^= 0x01;
    check(!verifies(payload, signature_setting(other_key, line_end), version));

    Signed other_algorithm = genuine;
    other_algorithm.signature_line[1] = prehashed ? 'd' : 'D';
    check(!verifies(payload, signature_setting(other_algorithm, line_end), version));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_decoding(std::string_view(reinterpret_cast<const char*>(data), size));
    check_verification(data, size);
    return 0;
}
