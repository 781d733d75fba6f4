// The token at rest on Linux: XChaCha20-Poly1305 (libsodium) under a per-user 32-byte key.
//
// The key lives in the Secret Service (libsecret, schema "nimbrel.TokenKey", attribute
// "application" = the application identifier), created on the first protection. Where no
// Secret Service answers (headless nodes, no session bus) or it cannot give a key, the key is a
// file readable by the user only, "$XDG_DATA_HOME/<identifier>/token-key" (default
// "~/.local/share/<identifier>/token-key"; folder 0700, file 0600), outside the data folder so
// that the key does not travel with a copied configuration file.
//
// Stored forms: "nbk1s:" or "nbk1f:" (key from the Secret Service or from the key file), then
// the standard base64 of the 24-byte nonce followed by the ciphertext and its tag. The prefix is
// the additional data of the seal. Naming the key source lets a load go straight to the right
// key, and never wait for a Secret Service to read a token sealed with the key file.
#include "platform/posix/unique_fd.h"
#include "platform/token_protection.h"
#include "shell/config.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <libsecret/secret.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace nimbrel {
namespace {

constexpr std::string_view kSecretServicePrefix = "nbk1s:";
constexpr std::string_view kKeyFilePrefix = "nbk1f:";
constexpr std::string_view kKeyFileName = "token-key";
constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr const char* kSchemaName = "nimbrel.TokenKey";
constexpr const char* kApplicationAttribute = "application";
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

// How long the bus may take to say whether a Secret Service is there, and to start one that
// is installed but not running. Past that the key file serves.
constexpr int kBusQueryLimitMs = 2000;
constexpr int kActivationLimitMs = 5000;

enum class Create { No, Yes };

std::string describe(int err) {
    return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")";
}

// The key; wiped when it goes.
class Key {
public:
    static constexpr std::size_t kSize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
    Key() = default;
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    ~Key() { sodium_memzero(m_bytes.data(), m_bytes.size()); }

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }

    static Key random() {
        Key key;
        crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
        return key;
    }

private:
    std::array<unsigned char, kSize> m_bytes{};
};

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string to_base64(const unsigned char* data, std::size_t size) {
    std::string text(sodium_base64_ENCODED_LEN(size, kBase64), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, kBase64);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Strict: the whole text must be padded standard base64.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t size = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                          nullptr, kBase64) != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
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

// ---- the Secret Service -------------------------------------------------------------------

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct SecretFree {
    void operator()(gchar* secret) const { secret_password_free(secret); }
};
using BusPtr = std::unique_ptr<GDBusConnection, GObjectUnref>; // adopts a reference
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        kSchemaName,
        SECRET_SCHEMA_NONE,
        {{kApplicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

VariantPtr bus_call(GDBusConnection* bus, const char* method, GVariant* args,
                    const char* reply_type, int limit_ms) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, &raw);
    ErrorPtr error(raw);
    return VariantPtr(reply);
}

// Whether a Secret Service is on the session bus, or can be started there, within the limits
// above. Without this the libsecret calls could wait on a service activation for the bus's
// default 25 seconds, on the UI thread.
bool secret_service_answers() {
    GError* raw = nullptr;
    BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus) {
        return false;
    }
    // The session bus only holds the key: its end must not end the program.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    if (g_dbus_connection_is_closed(bus.get())) {
        return false;
    }
    if (auto owned = bus_call(bus.get(), "NameHasOwner", g_variant_new("(s)", kSecretsBusName),
                              "(b)", kBusQueryLimitMs)) {
        gboolean has_owner = FALSE;
        g_variant_get(owned.get(), "(b)", &has_owner);
        if (has_owner) {
            return true;
        }
    }
    return bus_call(bus.get(), "StartServiceByName", g_variant_new("(su)", kSecretsBusName, 0U),
                    "(u)", kActivationLimitMs) != nullptr;
}

std::optional<Key> key_from_text(const gchar* text) {
    auto bytes = from_base64(text);
    if (!bytes || bytes->size() != Key::kSize) {
        return std::nullopt;
    }
    Key key;
    std::memcpy(key.data(), bytes->data(), Key::kSize);
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

// Looks the key item up; absent and create: stores a new key and reads it back. nullopt when
// the service refuses or holds something that is not a key.
std::optional<Key> secret_service_key(Create create) {
    if (!secret_service_answers()) {
        return std::nullopt;
    }
    const std::string application(config::kAppIdentifier);
    auto lookup = [&]() -> std::pair<SecretPtr, bool> {
        GError* raw = nullptr;
        SecretPtr secret(secret_password_lookup_sync(
            key_schema(), nullptr, &raw, kApplicationAttribute, application.c_str(), nullptr));
        ErrorPtr error(raw);
        return {std::move(secret), error == nullptr};
    };
    auto [secret, answered] = lookup();
    if (!answered) {
        return std::nullopt;
    }
    if (!secret && create == Create::Yes) {
        Key fresh = Key::random();
        std::string text = to_base64(fresh.data(), Key::kSize);
        std::string label = "Nimbrel token key (" + application + ")";
        GError* raw = nullptr;
        gboolean stored = secret_password_store_sync(
            key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &raw,
            kApplicationAttribute, application.c_str(), nullptr);
        ErrorPtr error(raw);
        sodium_memzero(text.data(), text.size());
        if (!stored) {
            return std::nullopt;
        }
        // Read back: whatever the service now holds is the key.
        secret = lookup().first;
    }
    if (!secret) {
        return std::nullopt;
    }
    return key_from_text(secret.get());
}

// ---- the key file ---------------------------------------------------------------------------

std::optional<std::filesystem::path> key_folder() {
    const std::string identifier(config::kAppIdentifier);
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return std::filesystem::path(xdg) / identifier;
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share" / identifier;
    }
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        return std::filesystem::path(pw->pw_dir) / ".local" / "share" / identifier;
    }
    return std::nullopt;
}

// Reads the key file. It must be ours, a regular file and exactly one key long; group or
// other access is taken away.
std::expected<Key, std::string> read_key_file(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(describe(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(describe(errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size != static_cast<off_t>(Key::kSize)) {
        return std::unexpected(describe(EINVAL));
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
            return std::unexpected(describe(n < 0 ? errno : EINVAL));
        }
        got += static_cast<std::size_t>(n);
    }
    return key;
}

// Makes the folder (mode 0700) and a new key file in it, published with link() so that a
// reader never sees a partial key and two instances never end with two keys.
std::expected<void, std::string> create_key_file(const std::filesystem::path& folder,
                                                 const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(describe(errno));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return std::unexpected(describe(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return std::unexpected(describe(EACCES));
    }
    if ((st.st_mode & 077) != 0) {
        ::chmod(folder.c_str(), 0700);
    }
    std::string name = (folder / ".token-key.tmp-XXXXXX").string();
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC)); // mode 0600
    if (!fd) {
        return std::unexpected(describe(errno));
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
        return std::unexpected(describe(err));
    }
    return {};
}

std::expected<Key, std::string> key_file_key(Create create) {
    auto folder = key_folder();
    if (!folder) {
        return std::unexpected(describe(ENOENT));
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

std::expected<std::string, std::string> protect_token(std::string_view plain) {
    if (plain.empty()) {
        return std::string();
    }
    if (sodium_init() < 0) {
        return std::unexpected(describe(EIO));
    }
    if (auto key = secret_service_key(Create::Yes)) {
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
        if (sodium_init() >= 0) {
            key = secret_service_key(Create::No);
        }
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
