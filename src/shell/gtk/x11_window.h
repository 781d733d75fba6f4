// What GTK 4 leaves to the windowing system: window positions. Only X11 lets a client place
// its windows and read their positions; elsewhere these answer nothing.
#pragma once

#include <gtk/gtk.h>
#include <optional>

namespace nimbrel::gtk {

struct Point {
    int x = 0;
    int y = 0;
};

// Places the realised window's frame at the centre of its monitor's work area. False when the
// display is not X11.
bool centre_window(GtkWindow* window);

// The top-left corner of the window's surface on the screen, in physical pixels.
std::optional<Point> window_position(GtkWindow* window);

// The pointer's position on the screen, in physical pixels.
std::optional<Point> cursor_position(GdkDisplay* display);

} // namespace nimbrel::gtk
