// The stored token form, rebuilt in tests from the key file so that tests check the format
// itself: prefix, then base64 of nonce, ciphertext and tag, the prefix as additional data.
#pragma once

#include <sodium.h>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

inline std::string seal_like_the_program(const std::string& key, std::string_view prefix,
                                         std::string_view plain) {
    constexpr std::size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    if (sodium_init() < 0 || key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
        return "";
    }
    std::vector<unsigned char> box(nonce + plain.size() +
                                   crypto_aead_xchacha20poly1305_ietf_ABYTES);
    randombytes_buf(box.data(), nonce);
    unsigned long long size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        box.data() + nonce, &size, reinterpret_cast<const unsigned char*>(plain.data()),
        plain.size(), reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size(), nullptr,
        box.data(), reinterpret_cast<const unsigned char*>(key.data()));
    std::string text(sodium_base64_ENCODED_LEN(nonce + size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), nonce + size,
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return std::string(prefix) + text;
}

} // namespace nimbrel::test
