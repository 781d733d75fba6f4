// The token at rest on Windows: CryptProtectData in the user's scope, stored as "dpapi1:" and the
// protected bytes in base64 (the system's own encoder).
#include "platform/token_protection.h"
#include "platform/win/system_error.h"
#include "platform/win/windows_api.h"

#include <memory>

namespace nimbrel {
namespace {

// Marks a protected value; unprotect_token takes text without it for a plain token.
constexpr std::string_view kPrefix = "dpapi1:";
// Used for encoding only: NOCRLF keeps the text on one line. Decoding passes CRYPT_STRING_BASE64
// alone.
constexpr DWORD kBase64 = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;

// Owner of a blob the data-protection functions allocate. The plain bytes are wiped first.
struct LocalBlob {
    DATA_BLOB blob{};
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob.pbData) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

// Borrows the bytes, which must outlive the blob. The const_cast is there because DATA_BLOB has
// only a mutable pointer; both uses pass the blob as input.
DATA_BLOB view(std::string_view bytes) {
    return DATA_BLOB{.cbData = static_cast<DWORD>(bytes.size()),
                     .pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

} // namespace

// The data-protection interface needs nothing fetched beforehand.
void prepare_token_protection() {
}

// Nothing is prepared in the background, so the wait is over at once whatever the time limit.
bool wait_for_token_protection(std::chrono::milliseconds) {
    return true;
}

// An empty token stays empty, without the prefix. Any other is encrypted, encoded and prefixed,
// and a failure at any step returns the system's error, never the plain token.
std::expected<std::string, std::string> protect_token(std::string_view plain) {
    if (plain.empty()) {
        return std::string();
    }
    DATA_BLOB input = view(plain);
    LocalBlob protected_bytes;
    if (!::CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &protected_bytes.blob)) {
        return std::unexpected(last_error_text());
    }
    // The first call, without a buffer, gives the size including the terminating NUL; the second
    // fills a string of that size.
    DWORD length = 0;
    if (!::CryptBinaryToStringA(protected_bytes.blob.pbData, protected_bytes.blob.cbData, kBase64,
                                nullptr, &length)) {
        return std::unexpected(last_error_text());
    }
    std::string text(length, '\0');
    if (!::CryptBinaryToStringA(protected_bytes.blob.pbData, protected_bytes.blob.cbData, kBase64,
                                text.data(), &length)) {
        return std::unexpected(last_error_text());
    }
    text.resize(length); // the second call counts without the terminating NUL
    return std::string(kPrefix) + text;
}

// Has no way to report an error: a value that carries the prefix but cannot be decoded or
// decrypted gives an empty string, the same as no token. Text without the prefix comes back
// unchanged.
std::string unprotect_token(std::string_view stored) {
    if (!stored.starts_with(kPrefix)) {
        return std::string(stored);
    }
    std::string_view text = stored.substr(kPrefix.size());
    DWORD length = 0;
    if (text.empty() ||
        !::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                nullptr, &length, nullptr, nullptr)) {
        return {};
    }
    std::string protected_bytes(length, '\0');
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(protected_bytes.data()), &length, nullptr,
                                nullptr)) {
        return {};
    }
    protected_bytes.resize(length);
    DATA_BLOB input = view(protected_bytes);
    LocalBlob plain;
    if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &plain.blob)) {
        return {};
    }
    // The result is copied out before `plain` is destroyed, which wipes and frees the decrypted
    // buffer.
    return std::string(reinterpret_cast<const char*>(plain.blob.pbData), plain.blob.cbData);
}

} // namespace nimbrel
