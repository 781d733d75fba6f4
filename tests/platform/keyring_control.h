// What a test does to the Secret Service of a PrivateSessionBus through GDBus, as the desktop
// and its user would: lock and unlock the login collection (gnome-keyring-daemon's unlock with
// the master password, which needs no prompt), and play the desktop's prompter, which shows each
// unlock prompt and leaves it open until the test, as the user, dismisses it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gio/gio.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbrel::test {

namespace keyring_detail {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
// Each adopts the reference it is given.
using ConnectionPtr = std::unique_ptr<GDBusConnection, Unref>;
using MessagePtr = std::unique_ptr<GDBusMessage, Unref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

inline constexpr const char* kSecrets = "org.freedesktop.secrets";
inline constexpr const char* kServicePath = "/org/freedesktop/secrets";

// A method call on the session bus; throws with the bus's text on an error.
inline VariantPtr call(GDBusConnection* bus, const char* destination, const char* path,
                       const char* interface, const char* method, GVariant* args,
                       const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, args,
                                                  G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::string text = std::string(method) + ": " + (error ? error->message : "failed");
        g_clear_error(&error);
        throw std::runtime_error(text);
    }
    return VariantPtr(reply);
}

inline ConnectionPtr session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        throw std::runtime_error("no session bus");
    }
    return ConnectionPtr(bus);
}

} // namespace keyring_detail

// The collection the Secret Service stores new items in (gnome-keyring's login keyring).
inline std::string default_collection() {
    using namespace keyring_detail;
    auto bus = session_bus();
    auto reply = call(bus.get(), kSecrets, kServicePath, "org.freedesktop.Secret.Service",
                      "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

inline bool collection_locked(const std::string& collection) {
    using namespace keyring_detail;
    auto bus = session_bus();
    auto reply =
        call(bus.get(), kSecrets, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    VariantPtr value(g_variant_get_child_value(reply.get(), 0));
    VariantPtr locked(g_variant_get_variant(value.get()));
    return g_variant_get_boolean(locked.get());
}

inline void lock_collection(const std::string& collection) {
    using namespace keyring_detail;
    auto bus = session_bus();
    const gchar* objects[] = {collection.c_str()};
    call(bus.get(), kSecrets, kServicePath, "org.freedesktop.Secret.Service", "Lock",
         g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), "(aoo)");
}

// Unlocks without a prompt, with the keyring's password sent in a "plain" session.
inline void unlock_collection(const std::string& collection, const std::string& password) {
    using namespace keyring_detail;
    auto bus = session_bus();
    auto opened =
        call(bus.get(), kSecrets, kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
             g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    const gchar* session = nullptr;
    GVariant* output = nullptr;
    g_variant_get(opened.get(), "(v&o)", &output, &session);
    VariantPtr output_owner(output);
    auto bytes = [](const std::string& s) {
        return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
    };
    GVariant* secret = g_variant_new("(o@ay@ays)", session, bytes(""), bytes(password),
                                     "text/plain; charset=utf8");
    call(bus.get(), kSecrets, kServicePath,
         "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
         g_variant_new("(o@(oayays))", collection.c_str(), secret), "()");
    call(bus.get(), kSecrets, session, "org.freedesktop.Secret.Session", "Close", nullptr, "()");
}

// The desktop's prompter, on a bus connection of its own: it takes the name gnome-keyring asks
// to show its prompts and keeps every request open, as a prompt stays open until the user
// answers it. Releases the name and closes the connection when it goes.
class HeldPrompter {
public:
    HeldPrompter() {
        using namespace keyring_detail;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        GError* error = nullptr;
        m_bus.reset(g_dbus_connection_new_for_address_sync(
            address ? address : "",
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        if (!m_bus) {
            g_clear_error(&error);
            throw std::runtime_error("no connection for the prompter");
        }
        g_dbus_connection_set_exit_on_close(m_bus.get(), FALSE);
        m_filter = g_dbus_connection_add_filter(m_bus.get(), &HeldPrompter::filter, this, nullptr);
        auto owned = call(m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "RequestName",
                          g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4U), "(u)");
        guint32 result = 0;
        g_variant_get(owned.get(), "(u)", &result);
        if (result != 1) { // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
            throw std::runtime_error("the prompter's name is taken");
        }
    }
    HeldPrompter(const HeldPrompter&) = delete;
    HeldPrompter& operator=(const HeldPrompter&) = delete;
    ~HeldPrompter() {
        // Closed first: GDBus's thread finishes any filter call it is in before the close is
        // done, and then reads no more.
        g_dbus_connection_close_sync(m_bus.get(), nullptr, nullptr);
        g_dbus_connection_remove_filter(m_bus.get(), m_filter);
    }

    // Waits, at most `limit`, until a prompt has been asked for. True when one was.
    bool wait_for_prompt(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_asked.wait_for(lock, limit, [this] { return !m_open.empty(); });
    }

    // How many prompts were asked for so far, open or dismissed.
    std::size_t prompts_asked() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

    // The user dismisses every open prompt.
    void dismiss_all() {
        std::vector<keyring_detail::MessagePtr> open;
        {
            std::lock_guard lock(m_mutex);
            open.swap(m_open);
        }
        for (auto& request : open) {
            keyring_detail::MessagePtr reply(g_dbus_message_new_method_error_literal(
                request.get(), "org.freedesktop.DBus.Error.Failed", "dismissed"));
            g_dbus_connection_send_message(m_bus.get(), reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                           nullptr, nullptr);
        }
    }

private:
    // Runs on GDBus's own thread. Takes each request to begin a prompt (adopting the reference
    // the filter is handed) and answers none until dismiss_all(); anything else goes on to
    // GDBus, which answers that there is no such object.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer self_pointer) {
        auto* self = static_cast<HeldPrompter*>(self_pointer);
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
            g_strcmp0(g_dbus_message_get_member(message), "BeginPrompting") != 0) {
            return message;
        }
        // Notified under the lock: once a waiter has it back, this call is done with the object.
        std::lock_guard lock(self->m_mutex);
        self->m_open.emplace_back(message);
        ++self->m_count;
        self->m_asked.notify_all();
        return nullptr;
    }

    keyring_detail::ConnectionPtr m_bus;
    guint m_filter = 0;
    std::mutex m_mutex;
    std::condition_variable m_asked;
    std::vector<keyring_detail::MessagePtr> m_open; // guarded by m_mutex
    std::size_t m_count = 0;                        // guarded by m_mutex
};

} // namespace nimbrel::test
