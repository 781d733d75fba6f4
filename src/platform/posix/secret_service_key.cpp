#include "platform/posix/secret_service_key.h"

#include "base/config.h"
#include "base/owned.h"

#include <libsecret/secret.h>
#include <memory>
#include <string>

namespace nimbrel::posix {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr const char* kSchemaName = "nimbrel.TokenKey";
constexpr const char* kApplicationAttribute = "application";

// How long the bus may take to say whether a Secret Service is there, and to start one that
// is installed but not running (together kSecretServiceQueryLimit).
constexpr int kBusQueryLimitMs = 2000;
constexpr int kActivationLimitMs = 5000;
static_assert(kBusQueryLimitMs + kActivationLimitMs == kSecretServiceQueryLimit.count());

void free_item_list(GList* items) {
    g_list_free_full(items, g_object_unref);
}
// Each adopts the reference or the allocation it is given.
using BusPtr = OwnedPtr<GDBusConnection, g_object_unref>;
using ServicePtr = OwnedPtr<SecretService, g_object_unref>;
using VariantPtr = OwnedPtr<GVariant, g_variant_unref>;
using ErrorPtr = OwnedPtr<GError, g_error_free>;
using AttributesPtr = OwnedPtr<GHashTable, g_hash_table_unref>;
using ItemListPtr = OwnedPtr<GList, free_item_list>;
using ValuePtr = OwnedPtr<SecretValue, secret_value_unref>;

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

} // namespace

// Without this check the libsecret calls could wait on a service activation for the bus's
// default 25 seconds.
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
    return static_cast<bool>(bus_call(bus.get(), "StartServiceByName",
                                      g_variant_new("(su)", kSecretsBusName, 0U), "(u)",
                                      kActivationLimitMs));
}

KeyringAnswer look_up_key(Unlock unlock) {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr service_error(raw);
    if (!service) {
        return std::unexpected(KeyringMiss::Withheld);
    }
    const std::string application(config::kAppIdentifier);
    AttributesPtr attributes(
        secret_attributes_build(key_schema(), kApplicationAttribute, application.c_str(), nullptr));
    // Without SECRET_SEARCH_ALL the search gives one item, an unlocked one when there is one.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS |
                                                (unlock == Unlock::Yes ? SECRET_SEARCH_UNLOCK : 0));
    raw = nullptr;
    ItemListPtr items(secret_service_search_sync(service.get(), key_schema(), attributes.get(),
                                                 flags, nullptr, &raw));
    ErrorPtr search_error(raw);
    if (search_error) {
        return std::unexpected(KeyringMiss::Withheld);
    }
    if (!items) {
        return std::unexpected(KeyringMiss::NoItem);
    }
    // A locked item has no secret loaded.
    ValuePtr value(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (!value) {
        return std::unexpected(KeyringMiss::Withheld);
    }
    const gchar* text = secret_value_get_text(value.get());
    auto key = text ? key_from_text(text) : std::nullopt;
    if (!key) {
        return std::unexpected(KeyringMiss::NotAKey);
    }
    return *key;
}

KeyringAnswer look_up_or_create_key() {
    auto found = look_up_key(Unlock::Yes);
    if (found || found.error() != KeyringMiss::NoItem) {
        return found;
    }
    const std::string application(config::kAppIdentifier);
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
        return std::unexpected(KeyringMiss::Withheld);
    }
    // Read back: another instance may have stored its key at the same moment.
    return look_up_key(Unlock::Yes);
}

} // namespace nimbrel::posix
