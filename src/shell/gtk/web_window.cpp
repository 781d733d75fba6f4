/*
 * Keeps one window's web view going through crashes, failed loads and page changes, and carries
 * scripts and events to its page. A load ends in load_failed(), or passes through
 * page_committed(), which resets what belonged to the old document, and page_finished(), which
 * releases the scripts eval() held back. Crashes and dropped loads are answered later from GLib
 * main-loop sources that hold a plain pointer to the window, so their ids are kept until they fire
 * or are removed. Events go as messages to the documents that registered handlers for them.
 */
#include "shell/gtk/web_window.h"

#include "shell/gtk/bridge_protocol.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

namespace nimbrel::gtk {

namespace {

// What the engine's TLS check found wrong with a certificate.
std::string certificate_problems(GTlsCertificateFlags errors) {
    static constexpr std::pair<GTlsCertificateFlags, const char*> kProblems[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "its issuer is not trusted"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it does not name the host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it was revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "it could not be checked"},
    };
    // The flags are bits and several may be set: an unknown issuer together with expiry gives "its
    // issuer is not trusted, it has expired".
    std::string text;
    for (const auto& [flag, problem] : kProblems) {
        if ((errors & flag) != 0) {
            text += (text.empty() ? "" : ", ") + std::string(problem);
        }
    }
    return text.empty() ? "no reason given" : text;
}

} // namespace

// The label is read from m_options because `options` has already been moved from; this needs
// m_options to be declared before m_policy.
WebWindow::WebWindow(WindowOptions options, GtkWindow* window, WebKitWebView* view,
                     PageOrigins origins, Log log)
    : m_options(std::move(options)), m_log(std::move(log)), m_window(window),
      m_view(GObjectPtr<WebKitWebView>::retain(view)),
      m_policy(m_options.label, std::move(origins)) {
}

// A source left behind would call back with a pointer to a destroyed window. An id of 0 means that
// none is pending.
WebWindow::~WebWindow() {
    if (m_reload_source != 0) {
        g_source_remove(m_reload_source);
    }
    if (m_retry_source != 0) {
        g_source_remove(m_retry_source);
    }
}

void WebWindow::process_ended(WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return; // this program ended it, and knows why
    }
    const auto wait = m_reload_backoff.next(ReloadBackoff::Clock::now());
    const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                           ? "went over its memory limit"
                           : "crashed";
    std::fprintf(stderr,
                 "window `%s`: the page's web process %s; the page is loaded again in %lld ms\n",
                 m_options.label.c_str(), what, static_cast<long long>(wait.count()));
    m_log.write("window", m_options.label, ": the page's web process ", what,
                "; the page is loaded again in ", static_cast<long long>(wait.count()), " ms");
    // A second crash before the reload replaces the pending timer, so one reload runs, after the
    // newer wait.
    if (m_reload_source != 0) {
        g_source_remove(m_reload_source);
    }
    // The reload goes where the window last went, which may be a page the policy let it reach
    // since its start: the engine keeps that address.
    m_reload_source = g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer self) -> gboolean {
            auto* window = static_cast<WebWindow*>(self);
            // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten first;
            // otherwise the destructor or the next crash would remove an id that no longer exists.
            window->m_reload_source = 0;
            // From here eval() queues scripts again, until page_finished() reports the reloaded
            // page.
            window->m_loaded = false;
            webkit_web_view_reload(window->view());
            return G_SOURCE_REMOVE;
        },
        this);
}

// True means that something else takes the place of the engine's error page: a second try or the
// offline page. `error` may be null, which g_error_matches() answers with false.
bool WebWindow::load_failed(const char* uri, const GError* error) {
    // Loads this program stops on purpose (a refused navigation, a download) are not failures.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return false;
    }
    // The engine's own cancellation of a load, never one this program asked for (those are
    // WEBKIT_NETWORK_ERROR_CANCELLED): seen with a refused certificate whose reason the engine
    // then never reported.
    if (uri != nullptr && !m_dropped_load_retried &&
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // One retry until a page commits: a second drop in a row falls through to the report
        // below, so a load that is always dropped cannot loop.
        m_dropped_load_retried = true;
        m_log.write("window", m_options.label, ": the engine dropped the load of ",
                    loggable_url(uri), " without a reason; loading it again");
        // Copied because the idle callback runs after this call has returned, when the caller's
        // `uri` may be gone.
        m_retry_uri = uri;
        if (m_retry_source != 0) {
            g_source_remove(m_retry_source);
        }
        m_retry_source = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* window = static_cast<WebWindow*>(self);
                window->m_retry_source = 0;
                webkit_web_view_load_uri(window->view(), window->m_retry_uri.c_str());
                return G_SOURCE_REMOVE;
            },
            this);
        return true; // no error page: the new load decides what is shown
    }
    std::fprintf(stderr, "window `%s`: could not load %s: %s\n", m_options.label.c_str(),
                 uri != nullptr ? uri : "(no address)",
                 error != nullptr ? error->message : "no reason given");
    const std::string address = uri != nullptr ? loggable_url(uri) : "(no address)";
    // certificate_refused() has already logged this address with the better reason, so the log
    // line is skipped. The exchange clears the mark either way: a later failure of the same
    // address is logged again.
    if (std::exchange(m_refused_certificate_of, {}) != address) {
        m_log.write("window", m_options.label, ": could not load ", address, ": ",
                    error != nullptr ? error->message : "no reason given",
                    error != nullptr ? " (" + std::string(g_quark_to_string(error->domain)) + " " +
                                           std::to_string(error->code) + ")"
                                     : std::string());
    }
    return m_service_return && m_service_return->navigation_failed(uri);
}

void WebWindow::certificate_refused(const char* uri, GTlsCertificateFlags errors) {
    const std::string address = uri != nullptr ? loggable_url(uri) : "(no address)";
    m_log.write("window", m_options.label, ": could not load ", address,
                ": its certificate was refused (", certificate_problems(errors), ")");
    // Kept in the loggable form, the one load_failed() compares with.
    m_refused_certificate_of = address;
}

void WebWindow::eval(std::string script) {
    if (!m_loaded) {
        m_pending_scripts.push_back(std::move(script));
        return;
    }
    // The null arguments include the callback, so a script's result or error is not seen here.
    webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebWindow::page_committed() {
    // A new document: the old one's handlers are gone with it.
    m_listeners.clear();
    // A committed page gives the next dropped load its own retry.
    m_dropped_load_retried = false;
    const char* uri = webkit_web_view_get_uri(m_view.get());
    m_policy.page_committed(uri != nullptr ? uri : "");
    if (m_service_return) {
        m_service_return->page_committed(uri);
    }
}

void WebWindow::page_finished() {
    // Set before the queue is run: otherwise eval() would put each script back in it. The exchange
    // empties the queue first, and the scripts run in the order they came.
    m_loaded = true;
    for (auto& script : std::exchange(m_pending_scripts, {})) {
        eval(std::move(script));
    }
}

void WebWindow::listen(std::string_view document, const std::string& event, std::int64_t handler) {
    m_listeners.listen(document, event, handler);
}

void WebWindow::unlisten(std::string_view document, const std::string& event,
                         std::int64_t handler) {
    m_listeners.unlisten(document, event, handler);
}

// Sends one message per listening document, with all its handler ids as JSON text: handlers 3 and
// 7 go as "[3,7]". Without listeners nothing is sent or kept for later.
void WebWindow::deliver(const std::string& event, const std::string& payload_json) {
    const auto* listening = m_listeners.of(event);
    if (listening == nullptr) {
        return;
    }
    for (const auto& [document, handlers] : *listening) {
        // Values travel as the message's parameters, never pasted into a script's text.
        const std::string ids = nlohmann::json(handlers).dump();
        webkit_web_view_send_message_to_page(
            m_view.get(),
            webkit_user_message_new(bridge::kEventMessage,
                                    g_variant_new(bridge::kEventType, document.c_str(),
                                                  event.c_str(), payload_json.c_str(),
                                                  ids.c_str())),
            nullptr, nullptr, nullptr);
    }
}

} // namespace nimbrel::gtk
