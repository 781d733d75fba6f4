// One window of the shell: a GTK window holding one web view, known by its label.
// Lives on the event-loop thread only.
#pragma once

#include "base/app.h"
#include "shell/event_listeners.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_policy.h"
#include "shell/gtk/service_return.h"
#include "shell/gtk/window_menus.h"
#include "shell/reload_backoff.h"

#include <cstdint>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <webkit/webkit.h>

namespace nimbrel::gtk {

class WebWindow {
public:
    // GTK owns the window; this object lives until the window's destruction and keeps its own
    // reference to the web view, which GTK may dispose of first. Its pages are judged against
    // `origins`. Failures of its pages go to `log`.
    WebWindow(WindowOptions options, GtkWindow* window, WebKitWebView* view, PageOrigins origins,
              Log log = {});
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
    ~WebWindow();

    const std::string& label() const { return m_options.label; }
    const WindowOptions& options() const { return m_options; }
    GtkWindow* window() const { return m_window; }
    WebKitWebView* view() const { return m_view.get(); }
    PagePolicy& policy() { return m_policy; }
    // The window's menus, once a page has shown one in it; null before.
    WindowMenus* menus() const { return m_menus.get(); }
    WindowMenus& menus(const MenuActivated& activated) {
        if (!m_menus) {
            m_menus = std::make_unique<WindowMenus>(m_window, m_view.get(), activated);
        }
        return *m_menus;
    }

    // Scripts asked for before the first page has loaded wait for it, so that a page's
    // functions exist when they are called.
    void eval(std::string script);
    void page_committed();
    void page_finished();
    // The engine's process that showed the page ended without being asked to: says so on
    // standard error and loads the page again, sooner or later (ReloadBackoff).
    void process_ended(WebKitWebProcessTerminationReason reason);
    // A navigation of the top document failed: says so on standard error and in the log. True
    // when the window shows a page of its own in place of the engine's error page.
    bool load_failed(const char* uri, const GError* error);
    // The engine refused the certificate of `uri` (load_failed() follows): says why in the log.
    void certificate_refused(const char* uri, GTlsCertificateFlags errors);
    // Shows the offline page while the service cannot be reached, and goes back to it (the
    // main window's).
    void return_to_service(std::unique_ptr<ServiceReturn> service_return) {
        m_service_return = std::move(service_return);
    }

    // Event handlers the current page's documents registered through the bridge, by event
    // name and by the document (the bridge extension's name for it) that registered them.
    void listen(std::string_view document, const std::string& event, std::int64_t handler);
    void unlisten(std::string_view document, const std::string& event, std::int64_t handler);
    // Hands the event to each document that registered handlers for it, and to no other: the
    // extension gives it to that document's interface while the document is there.
    void deliver(const std::string& event, const std::string& payload_json);

private:
    WindowOptions m_options;
    Log m_log;
    // The address whose certificate was just refused: its load_failed() is logged already.
    std::string m_refused_certificate_of;
    // The engine dropped a load without saying why (not this program's own stop): it is made
    // once more at once, so that a passing hiccup neither shows the offline page nor hides the
    // load's real outcome; once per page, so that a lasting one ends as any failure does.
    bool m_dropped_load_retried = false;
    guint m_retry_source = 0;
    std::string m_retry_uri;
    GtkWindow* m_window;
    GObjectPtr<WebKitWebView> m_view;
    PagePolicy m_policy;
    bool m_loaded = false;
    std::vector<std::string> m_pending_scripts;
    ReloadBackoff m_reload_backoff;
    guint m_reload_source = 0;
    std::unique_ptr<ServiceReturn> m_service_return;
    EventListeners m_listeners;
    std::unique_ptr<WindowMenus> m_menus;
};

} // namespace nimbrel::gtk
