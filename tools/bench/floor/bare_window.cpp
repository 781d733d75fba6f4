/*
 * Shows one URL in a WebKit view inside a plain GTK window and blocks in a GLib main loop until
 * SIGTERM, SIGINT, the window's destruction or quit_loop ends it.
 */
#include "floor/bare_window.h"

#include <csignal>
#include <glib-unix.h>

namespace nimbrel::bench {
namespace {

// GLib dispatches this from the main loop, not inside the signal handler, so it may call GLib
// freely.
gboolean quit_on_signal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void quit_on_close(GtkWindow*, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

} // namespace

// Works only while the loop runs: g_main_loop_run marks it running afresh, so a quit made from
// within install is lost.
void quit_loop(BareWindow& w) {
    g_main_loop_quit(w.loop);
}

int run_bare_window(const char* url, const std::function<void(BareWindow&)>& install) {
    gtk_init();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit_on_signal, loop);
    g_unix_signal_add(SIGINT, quit_on_signal, loop);

    // The same geometry as the client's main window, so both engines paint the same area.
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Nimbrel");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(quit_on_close), loop);

    GtkWidget* view = webkit_web_view_new();
    BareWindow w{WEBKIT_WEB_VIEW(view), loop,
                 webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view))};
    // Called before the load so that its handlers and scripts catch the page from the start; w
    // lives on this frame until the loop ends, so callbacks may refer to it until then.
    install(w);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_window_present(GTK_WINDOW(window));

    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}

} // namespace nimbrel::bench
