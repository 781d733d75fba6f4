/*
 * Draws 32 random bytes from the system's generator and returns them as lowercase hexadecimal
 * text, or returns a message naming the status when the draw fails.
 */
#include "platform/win/windows_api.h"
#include "shell/webview2/transport_secret.h"

#include <array>
#include <bcrypt.h>
#include <cstdio>

namespace nimbrel::webview2 {

std::expected<std::string, std::string> transport_secret() {
    std::array<unsigned char, 32> bytes{};
    const NTSTATUS status = ::BCryptGenRandom(
        nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "BCryptGenRandom failed (status 0x%lx)",
                      static_cast<unsigned long>(status));
        return std::unexpected(std::string(text));
    }
    std::string text;
    for (const unsigned char byte : bytes) {
        char pair[3];
        // Zero-padded, so byte 10 gives "0a" and the text has 64 digits for any bytes.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

} // namespace nimbrel::webview2
