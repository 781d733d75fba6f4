// The per-user key that seals the token at rest, and the base64 form it is kept in.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <sodium.h>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::posix {

// A 32-byte XChaCha20-Poly1305 key. Every copy wipes its bytes when it goes.
class Key {
public:
    static constexpr std::size_t kSize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
    Key() = default;
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    ~Key() { sodium_memzero(m_bytes.data(), m_bytes.size()); }

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }

    // A fresh random key; sodium_init() must have succeeded.
    static Key random();

private:
    std::array<unsigned char, kSize> m_bytes{};
};

// Standard padded base64 (libsodium's).
std::string to_base64(const unsigned char* data, std::size_t size);

// Strict: the whole text must be padded standard base64.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text);

// The key from its base64 text; nullopt when the text is not exactly one key.
std::optional<Key> key_from_text(std::string_view text);

} // namespace nimbrel::posix
