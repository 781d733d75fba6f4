/*
 * Draws keys from libsodium and converts bytes to and from base64; key_from_text decodes through
 * from_base64, then accepts only key-sized results.
 */
#include "platform/posix/token_key.h"

#include <cstring>

namespace nimbrel::posix {
namespace {

constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

} // namespace

Key Key::random() {
    Key key;
    crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
    return key;
}

std::string to_base64(const unsigned char* data, std::size_t size) {
    // The encoded length counts a terminating NUL: 32 bytes need 45, and the resize below leaves
    // 44.
    std::string text(sodium_base64_ENCODED_LEN(size, kBase64), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, kBase64);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    // Rounding down could lose a partial group, hence the spare 3: 44 characters give 36.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t size = 0;
    // With no end pointer passed, trailing characters fail the decoding.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                          nullptr, kBase64) != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

std::optional<Key> key_from_text(std::string_view text) {
    auto bytes = from_base64(text);
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<Key> key;
    if (bytes->size() == Key::kSize) {
        key.emplace();
        std::memcpy(key->data(), bytes->data(), Key::kSize);
    }
    // The vector doesn't wipe itself, so this also covers wrong-sized results.
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

} // namespace nimbrel::posix
