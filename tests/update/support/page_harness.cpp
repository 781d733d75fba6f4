/*
 * Drives a web view by starting one asynchronous engine call at a time and running the main loop
 * until that call's callback sets a flag. The constructor builds the window and connects the load
 * signal; open applies the options and loads the page, and must come before eval, run or snapshot,
 * which work on whatever is loaded. Callbacks only store results; errors are thrown afterwards,
 * from the waiting method.
 */
#include "update/support/page_harness.h"

#include "support/time_limit.h"

#include <cstdlib>
#include <gtk/gtk.h>
#include <stdexcept>
#include <webkit/webkit.h>

namespace nimbrel::test {
namespace {

// Waits in the main loop until `done` is set or the engine has taken far too long.
void wait_for(const bool& done, const char* what) {
    // The monotonic clock counts microseconds and kPatience is scaled by 1000, so a count of 2000
    // would give a deadline two seconds ahead.
    gint64 deadline = g_get_monotonic_time() + kPatience.count() * 1000;
    while (!done) {
        if (g_get_monotonic_time() > deadline) {
            throw std::runtime_error(std::string("the web engine never finished: ") + what);
        }
        // TRUE sleeps until an event source is ready instead of spinning. The callback that sets
        // `done` runs inside this call, on this same thread.
        g_main_context_iteration(nullptr, TRUE);
    }
}

} // namespace

// The load handler keeps a pointer to this object, so it must stay at one address and outlive the
// view's signals.
struct PageHarness::Impl {
    std::filesystem::path page;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr; // owned by the view
    bool loaded = false;
};

PageHarness::PageHarness(std::filesystem::path page, int width, int height) : m_impl(new Impl) {
    m_impl->page = std::move(page);
    // Tests only: the engine's sandbox needs namespaces that a CI container may not grant.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    // Unlike gtk_init, this returns false when there is no display, so the test gets an exception
    // and the process is not ended.
    if (!gtk_init_check()) {
        throw std::runtime_error("no display: run under xvfb-run");
    }
    m_impl->content = webkit_user_content_manager_new();
    m_impl->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_impl->content, nullptr));
    // The view took its own reference when it was built. Dropping ours leaves the view as owner,
    // so `content` is valid only as long as the view lives.
    g_object_unref(m_impl->content);

    m_impl->window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(m_impl->window, width, height);
    gtk_window_set_child(m_impl->window, GTK_WIDGET(m_impl->view));
    gtk_window_present(m_impl->window);

    g_signal_connect(m_impl->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         // The signal comes several times per load, for example when it starts and
                         // when it commits; only the last stage ends the wait.
                         if (event == WEBKIT_LOAD_FINISHED) {
                             static_cast<Impl*>(data)->loaded = true;
                         }
                     }),
                     m_impl);
}

void PageHarness::open(const PageOptions& options) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 options.dark ? TRUE : FALSE, nullptr);
    const char* languages[] = {options.language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_view_get_context(m_impl->view),
                                               languages);
    // The content manager outlives a page load, so without this the script of an earlier open
    // would run again in the new page.
    webkit_user_content_manager_remove_all_scripts(m_impl->content);
    if (options.init_script) {
        WebKitUserScript* script = webkit_user_script_new(
            options.init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_impl->content, script);
        webkit_user_script_unref(script);
    }
    // Must be cleared before the load starts: still true from an earlier open, it would make
    // wait_for return at once.
    m_impl->loaded = false;
    std::string uri = "file://" + m_impl->page.string();
    webkit_web_view_load_uri(m_impl->view, uri.c_str());
    wait_for(m_impl->loaded, "load");
}

PageHarness::~PageHarness() {
    gtk_window_destroy(m_impl->window);
    // Let the engine take the window down before the next harness or the process end.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Freed only after the pending events have run, since a late load signal would still write to
    // it.
    delete m_impl;
}

nlohmann::json PageHarness::eval(const std::string& expression) {
    struct Result {
        bool done = false;
        std::string json;
        std::string error;
    } result;
    // The arrow function makes the text a single expression. JSON.stringify gives undefined for a
    // value such as undefined or a function, and the fallback turns that into parseable text: `1 +
    // 1` comes back as 2, `undefined` as a JSON null.
    std::string script = "JSON.stringify((() => (" + expression + "))()) ?? 'null'";
    webkit_web_view_evaluate_javascript(
        m_impl->view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                r->json = text;
                g_free(text);
                g_object_unref(value);
            } else {
                r->error = error ? error->message : "unknown";
                g_clear_error(&error);
            }
            // Set on failure too, so that a script that throws ends the wait at once. The
            // exception is raised after the wait, because it must not pass through the C frames
            // that call this lambda.
            r->done = true;
        },
        &result);
    wait_for(result.done, "script");
    if (!result.error.empty()) {
        throw std::runtime_error("script failed: " + result.error + " in " + expression);
    }
    return nlohmann::json::parse(result.json);
}

void PageHarness::run(const std::string& script) {
    // The comma drops the script's own value, which JSON.stringify might refuse, for example a
    // cyclic object. The script must therefore be an expression without a closing semicolon: `f()`
    // is evaluated as `(f(), null)`.
    eval("(" + script + ", null)");
}

void PageHarness::snapshot(const std::filesystem::path& png) {
    struct Shot {
        bool done = false;
        GdkTexture* texture = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        m_impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            // No error is asked for, so a failed snapshot shows only as a null texture, which is
            // checked after the wait.
            s->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            s->done = true;
        },
        &shot);
    wait_for(shot.done, "snapshot");
    if (!shot.texture) {
        throw std::runtime_error("no snapshot");
    }
    gdk_texture_save_to_png(shot.texture, png.c_str());
    g_object_unref(shot.texture);
}

} // namespace nimbrel::test
