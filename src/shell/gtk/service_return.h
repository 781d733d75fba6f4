// The main window while its service cannot be reached. A navigation of the window to the
// service origin that fails (no network, a name that does not resolve, a refused connection, a
// TLS failure, a port the engine refuses) shows the built-in offline page in place of the
// engine's error text; the service root is then asked quietly, at once when the system says
// its network changed and otherwise after a wait that grows from a few seconds to a minute, and
// the window goes back to the service root as soon as it answers.
//
// Owned by the main window's WebWindow; lives on the event-loop thread.
#pragma once

#include "shell/gtk/gobject_ptr.h"
#include "shell/service_watch.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <string>
#include <webkit/webkit.h>

namespace nimbrel::gtk {

class ServiceReturn {
public:
    // `view` must outlive this object. `service_root` is the address the window goes back to;
    // `offline_page` the built-in page's address.
    ServiceReturn(WebKitWebView* view, Origin service, std::string service_root,
                  std::string offline_page);
    ServiceReturn(const ServiceReturn&) = delete;
    ServiceReturn& operator=(const ServiceReturn&) = delete;
    ~ServiceReturn();

    // The window's navigation to `uri` failed (a failure, not a load this program stopped):
    // true when the offline page now takes its place (the engine's own error page is then not
    // shown).
    bool navigation_failed(const char* uri);
    // The window committed the page at `uri`.
    void page_committed(const char* uri);

private:
    void wait_then_ask();
    void ask();
    void stop_asking();
    void stop_watching_network();
    static void answered(GObject* session, GAsyncResult* result, gpointer self);
    static void network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);

    WebKitWebView* m_view;
    // The decisions (shell/service_watch.h); while it watches, so does the network handler.
    ServiceWatch m_watch;
    std::string m_service_root;
    std::string m_offline_page;
    GObjectPtr<SoupSession> m_session; // made at the first quiet request
    // Set while a quiet request is on its way; cancelled with it.
    GObjectPtr<GCancellable> m_asking;
    guint m_timer = 0;
    gulong m_network_handler = 0;
};

} // namespace nimbrel::gtk
