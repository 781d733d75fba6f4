/*
 * Turns GTK windows and displays into Xlib handles, then uses those to move a window and to read
 * window and pointer positions. Without an X11 display, or a surface where one is needed, the
 * public functions answer false or an empty optional. GDK measures monitors and surfaces in
 * logical pixels and Xlib in physical ones, so centring ends with a multiplication by the
 * surface's scale factor.
 */
#include "shell/gtk/x11_window.h"

#include <gdk/x11/gdkx.h>

namespace nimbrel::gtk {
namespace {

Display* x_display(GdkDisplay* display) {
    return GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// Falls back on the first listed monitor when GDK names none for the surface; null only when the
// list is empty too.
GdkMonitor* monitor_for(GdkDisplay* display, GdkSurface* surface) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface)) {
        return monitor;
    }
    GListModel* monitors = gdk_display_get_monitors(display);
    auto* first = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
    if (first != nullptr) {
        g_object_unref(first); // the display's list keeps it alive
    }
    return first;
}

} // namespace

bool centre_window(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    Display* xdisplay = x_display(display);
    if (surface == nullptr || xdisplay == nullptr) {
        return false;
    }
    GdkMonitor* monitor = monitor_for(display, surface);
    if (monitor == nullptr) {
        return false;
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_surface_get_scale_factor(surface);

    // The size the window is about to be shown with; its surface may not be allocated yet.
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    if (width <= 0 || height <= 0) {
        width = gdk_surface_get_width(surface);
        height = gdk_surface_get_height(surface);
    }
    // Half the leftover space goes on each side, then the result is scaled: an 800 wide window on
    // a 1920 wide monitor at 0 with scale 2 lands at (0 + 560) * 2 = 1120.
    const int x = (area.x + (area.width - width) / 2) * scale;
    const int y = (area.y + (area.height - height) / 2) * scale;

    const Window xid = gdk_x11_surface_get_xid(surface);
    // Ask the window manager to honour the position as the program's own choice.
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    // Starts from the hints already set, so that writing them back keeps the others, such as size
    // limits.
    XGetWMNormalHints(xdisplay, xid, hints, &supplied);
    hints->flags |= PPosition | USPosition;
    hints->x = x;
    hints->y = y;
    XSetWMNormalHints(xdisplay, xid, hints);
    XFree(hints);
    XMoveWindow(xdisplay, xid, x, y);
    // Xlib buffers requests; unflushed, the move could wait for some later call.
    XFlush(xdisplay);
    return true;
}

std::optional<Point> window_position(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    Display* xdisplay = x_display(gtk_widget_get_display(GTK_WIDGET(window)));
    if (surface == nullptr || xdisplay == nullptr) {
        return std::nullopt;
    }
    const Window xid = gdk_x11_surface_get_xid(surface);
    Window child = 0;
    Point point;
    // Maps the surface's own origin into root window coordinates; false means the two are on
    // different screens.
    if (!XTranslateCoordinates(xdisplay, xid, DefaultRootWindow(xdisplay), 0, 0, &point.x, &point.y,
                               &child)) {
        return std::nullopt;
    }
    return point;
}

std::optional<Point> cursor_position(GdkDisplay* display) {
    Display* xdisplay = x_display(display);
    if (xdisplay == nullptr) {
        return std::nullopt;
    }
    Window root = 0;
    Window child = 0;
    Point point;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(xdisplay, DefaultRootWindow(xdisplay), &root, &child, &point.x, &point.y,
                       &window_x, &window_y, &mask)) {
        return std::nullopt;
    }
    return point;
}

} // namespace nimbrel::gtk
