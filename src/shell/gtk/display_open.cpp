#include "shell/gtk/display_open.h"

#include <chrono>
#include <gtk/gtk.h>
#include <thread>

namespace nimbrel::gtk {

bool open_display() {
    // gtk_init_check() counts GTK as initialised even when the display failed (a second call
    // answers true), so the default display is what tells; the retries open it directly, and
    // making it the default finishes GTK's set-up for it.
    if (gtk_init_check() && gdk_display_get_default() != nullptr) {
        return true;
    }
    using namespace std::chrono_literals;
    for (const auto pause : {50ms, 100ms, 200ms, 400ms, 800ms, 1600ms}) {
        std::this_thread::sleep_for(pause);
        if (GdkDisplay* display = gdk_display_open(nullptr)) {
            gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
            return true;
        }
    }
    return false;
}

} // namespace nimbrel::gtk
