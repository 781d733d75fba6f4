// The token at rest on Linux: XChaCha20-Poly1305 (libsodium) under a per-user 32-byte key.
//
// The key lives in the Secret Service (secret_service_key.h), fetched on a thread of its own
// (token_key_keeper.h) so that a locked keyring never holds up the caller, and made on the first
// save. Where no Secret Service answers (headless nodes, no session bus) or its item holds no key,
// the key is a file readable by the user only, "$XDG_DATA_HOME/<identifier>/token-key" (default
// "~/.local/share/<identifier>/token-key"; folder 0700, file 0600), outside the data folder so
// that the key does not travel with a copied configuration file.
//
// Stored forms: "nbk1s:" or "nbk1f:" (key from the Secret Service or from the key file), then
// the standard base64 of the 24-byte nonce followed by the ciphertext and its tag. The prefix is
// the additional data of the seal. Naming the key source lets a load go straight to the right
// key, and never touch the Secret Service to read a token sealed with the key file.
#include "base/config.h"
#include "base/errno_text.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/posix/token_key.h"
#include "platform/posix/token_key_keeper.h"
#include "platform/posix/unique_fd.h"
#include "platform/token_protection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <variant>
#include <vector>

namespace nimbrel {
namespace {

using posix::from_base64;
using posix::Key;
using posix::to_base64;
using posix::TokenKeyKeeper;

constexpr std::string_view kSecretServicePrefix = "nbk1s:";
constexpr std::string_view kKeyFilePrefix = "nbk1f:";
constexpr std::string_view kKeyFileName = "token-key";

enum class Create { No, Yes };

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string seal(const Key& key, std::string_view prefix, std::string_view plain) {
    constexpr std::size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    std::vector<unsigned char> box(nonce + plain.size() +
                                   crypto_aead_xchacha20poly1305_ietf_ABYTES);
    randombytes_buf(box.data(), nonce);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + nonce, &sealed, bytes_of(plain),
                                               plain.size(), bytes_of(prefix), prefix.size(),
                                               nullptr, box.data(), key.data());
    return std::string(prefix) + to_base64(box.data(), nonce + sealed);
}

std::optional<std::string> unseal(const Key& key, std::string_view prefix,
                                  std::string_view encoded) {
    constexpr std::size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr std::size_t tag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    auto box = from_base64(encoded);
    if (!box || box->size() < nonce + tag) {
        return std::nullopt;
    }
    std::string plain(box->size() - nonce - tag, '\0');
    unsigned long long size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &size, nullptr, box->data() + nonce,
            box->size() - nonce, bytes_of(prefix), prefix.size(), box->data(), key.data()) != 0) {
        return std::nullopt;
    }
    plain.resize(size);
    return plain;
}

// ---- the key file ---------------------------------------------------------------------------

std::optional<std::filesystem::path> key_folder() {
    auto home = local_data_home();
    if (!home) {
        return std::nullopt;
    }
    return *home / std::string(config::kAppIdentifier);
}

// Reads the key file. It must be ours, a regular file and exactly one key long; group or
// other access is taken away.
std::expected<Key, std::string> read_key_file(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(errno_text(errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size != static_cast<off_t>(Key::kSize)) {
        return std::unexpected(errno_text(EINVAL));
    }
    if ((st.st_mode & 077) != 0) {
        ::fchmod(fd.get(), 0600);
    }
    Key key;
    std::size_t got = 0;
    while (got < Key::kSize) {
        ssize_t n = ::read(fd.get(), key.data() + got, Key::kSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(errno_text(n < 0 ? errno : EINVAL));
        }
        got += static_cast<std::size_t>(n);
    }
    return key;
}

// Makes the folder (mode 0700) and a new key file in it, published with link() so that a
// reader never sees a partial key and two instances never end with two keys.
std::expected<void, std::string> create_key_file(const std::filesystem::path& folder,
                                                 const std::filesystem::path& file) {
    if (auto made = make_user_folder(folder); !made) {
        return std::unexpected(made.error());
    }
    std::string name = (folder / ".token-key.tmp-XXXXXX").string();
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC)); // mode 0600
    if (!fd) {
        return std::unexpected(errno_text(errno));
    }
    Key key = Key::random();
    int err = 0;
    if (::write(fd.get(), key.data(), Key::kSize) != static_cast<ssize_t>(Key::kSize)) {
        err = errno != 0 ? errno : EIO;
    } else if (::fsync(fd.get()) != 0) {
        err = errno;
    }
    fd.reset();
    if (err == 0 && ::link(templ.data(), file.c_str()) != 0 && errno != EEXIST) {
        err = errno;
    }
    ::unlink(templ.data());
    if (err != 0) {
        return std::unexpected(errno_text(err));
    }
    return {};
}

std::expected<Key, std::string> key_file_key(Create create) {
    auto folder = key_folder();
    if (!folder) {
        return std::unexpected(errno_text(ENOENT));
    }
    auto file = *folder / std::string(kKeyFileName);
    auto key = read_key_file(file);
    if (key || create == Create::No) {
        return key;
    }
    if (auto made = create_key_file(*folder, file); !made) {
        return std::unexpected(made.error());
    }
    return read_key_file(file);
}

} // namespace

void prepare_token_protection() {
    TokenKeyKeeper::instance().start();
}

bool wait_for_token_protection(std::chrono::milliseconds limit) {
    return TokenKeyKeeper::instance().wait_until_idle(limit);
}

std::expected<std::string, std::string> protect_token(std::string_view plain) {
    if (plain.empty()) {
        return std::string();
    }
    if (sodium_init() < 0) {
        return std::unexpected(errno_text(EIO));
    }
    auto source = TokenKeyKeeper::instance().key_for_sealing();
    if (!source) {
        return std::unexpected(source.error());
    }
    if (const Key* key = std::get_if<Key>(&*source)) {
        return seal(*key, kSecretServicePrefix, plain);
    }
    auto key = key_file_key(Create::Yes);
    if (!key) {
        return std::unexpected(key.error());
    }
    return seal(*key, kKeyFilePrefix, plain);
}

std::string unprotect_token(std::string_view stored) {
    std::optional<Key> key;
    std::string_view prefix;
    if (stored.starts_with(kSecretServicePrefix)) {
        prefix = kSecretServicePrefix;
        // "" until the keeper has the key, as for any token that cannot be read.
        key = TokenKeyKeeper::instance().key_for_reading();
    } else if (stored.starts_with(kKeyFilePrefix)) {
        prefix = kKeyFilePrefix;
        if (sodium_init() >= 0) {
            if (auto from_file = key_file_key(Create::No)) {
                key = *from_file;
            }
        }
    } else {
        return std::string(stored); // a token saved before protection existed
    }
    if (!key) {
        return "";
    }
    return unseal(*key, prefix, stored.substr(prefix.size())).value_or("");
}

} // namespace nimbrel
