/*
 * Swaps a failed service page for the offline page and brings the window back when the service
 * answers. A failed navigation starts a cycle of one timer, then one quiet request, then either a
 * reload of the service root or the next timer; a network change cuts the wait short. ServiceWatch
 * makes the decisions, while this class owns the timer, the request and the signal handler. At
 * most one timer or one request is pending, because both wait_then_ask() and ask() begin with
 * stop_asking().
 */
#include "shell/gtk/service_return.h"

#include "shell/gtk/page_policy.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace nimbrel::gtk {

ServiceReturn::ServiceReturn(WebKitWebView* view, Origin service, std::string service_root,
                             std::string offline_page)
    : m_view(view), m_watch(std::move(service)), m_service_root(std::move(service_root)),
      m_offline_page(std::move(offline_page)) {
}

ServiceReturn::~ServiceReturn() {
    // The timer, the pending request and the network monitor all hold a raw pointer to this
    // object, and the monitor outlives it, so they have to be let go here.
    stop_asking();
    stop_watching_network();
}

bool ServiceReturn::navigation_failed(const char* uri) {
    // Read before the watch hears of the failure, since that call may change the answer. A
    // repeated failure while already watching then reloads the offline page and restarts the wait
    // without connecting a second handler.
    const bool watching = m_watch.watching();
    if (!m_watch.navigation_failed(uri_origin(uri))) {
        return false;
    }
    // Heard of only while the service is away: nothing to do with the network otherwise.
    if (!watching) {
        m_network_handler = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                             G_CALLBACK(&ServiceReturn::network_changed), this);
    }
    webkit_web_view_load_uri(m_view, m_offline_page.c_str());
    wait_then_ask();
    return true;
}

void ServiceReturn::page_committed(const char* uri) {
    if (m_watch.page_committed(uri_origin(uri))) {
        // The service answered the window itself.
        stop_watching_network();
        // Also cancels a quiet request still on its way; its late answer would otherwise reload
        // the page the user has just reached.
        stop_asking();
    }
}

void ServiceReturn::stop_watching_network() {
    if (m_network_handler != 0) {
        g_signal_handler_disconnect(g_network_monitor_get_default(), m_network_handler);
        m_network_handler = 0;
    }
}

void ServiceReturn::wait_then_ask() {
    stop_asking();
    m_timer = g_timeout_add_seconds(
        static_cast<guint>(m_watch.take_wait().count()),
        [](gpointer self) -> gboolean {
            auto* that = static_cast<ServiceReturn*>(self);
            // The source is ending by itself. Clearing the id first keeps stop_asking(), which
            // ask() calls, from removing the source that is running.
            that->m_timer = 0;
            that->ask();
            return G_SOURCE_REMOVE;
        },
        this);
}

void ServiceReturn::ask() {
    stop_asking();
    SoupMessage* message = soup_message_new(SOUP_METHOD_GET, m_service_root.c_str());
    if (message == nullptr) {
        return; // not an address libsoup takes: nothing to ask
    }
    if (!m_session) {
        m_session = GObjectPtr<SoupSession>::adopt(soup_session_new());
        // Quiet requests give up well before the next one is due.
        soup_session_set_timeout(m_session.get(), 10);
    }
    m_asking = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    soup_session_send_async(m_session.get(), message, G_PRIORITY_LOW, m_asking.get(),
                            &ServiceReturn::answered, this);
    g_object_unref(message);
}

void ServiceReturn::answered(GObject* session, GAsyncResult* result, gpointer self) {
    OwnedError error;
    GObjectPtr<GInputStream> body = GObjectPtr<GInputStream>::adopt(
        soup_session_send_finish(SOUP_SESSION(session), result, error.out()));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return; // stopped by this object, which may be gone: touch nothing
    }
    auto* that = static_cast<ServiceReturn*>(self);
    SoupMessage* message = soup_session_get_async_result_message(SOUP_SESSION(session), result);
    // A status exists only if a response arrived; a failed connection gives nullopt. The body is
    // closed unread because the status alone decides.
    const std::optional<int> status =
        body && message != nullptr
            ? std::optional<int>(static_cast<int>(soup_message_get_status(message)))
            : std::nullopt;
    if (body) {
        g_input_stream_close(body.get(), nullptr, nullptr);
    }
    // Cleared before anything else is decided: network_changed() takes a set `m_asking` to mean
    // that a request is still out.
    that->m_asking.reset();
    if (!that->m_watch.watching()) {
        return;
    }
    if (that->m_watch.answered(status)) {
        // The network handler stays connected here; page_committed() removes it once the page has
        // really arrived.
        webkit_web_view_load_uri(that->m_view, that->m_service_root.c_str());
    } else {
        that->wait_then_ask();
    }
}

void ServiceReturn::network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    auto* that = static_cast<ServiceReturn*>(self);
    if (available && !that->m_asking) { // connected only while offline
        that->ask();
    }
}

void ServiceReturn::stop_asking() {
    if (m_timer != 0) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    if (m_asking) {
        g_cancellable_cancel(m_asking.get());
        m_asking.reset();
    }
}

} // namespace nimbrel::gtk
