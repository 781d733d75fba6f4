// The shell's own facilities that act on windows, web views and the event bus.
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/x11_window.h"

#include <map>

namespace nimbrel::gtk {
namespace {

using nlohmann::json;

// GTK counts sizes in application pixels, so callers pass them unscaled and the multiplication
// here gives device pixels: 800 by 600 at scale 2 is answered as 1600 by 1200.
json size_json(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

// Writes the point as it stands. Unlike size_json() it does no scaling, so a caller holding
// application pixels has to multiply first.
json point_json(Point point) {
    return {{"x", point.x}, {"y", point.y}};
}

// Position and size are both multiplied by this monitor's own scale factor, not the window's. A
// monitor at x 1920 with scale 2 is reported at x 3840. The name is null when GDK knows no
// connector.
json monitor_json(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* name = gdk_monitor_get_connector(monitor);
    return {{"name", name ? json(name) : json(nullptr)},
            {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
            {"size", size_json(area.width, area.height, scale)},
            {"scaleFactor", scale}};
}

// The list belongs to the display and is not released here, but g_list_model_get_item() hands out
// a new reference for each monitor. That one has to be dropped once its JSON is built, or every
// query would leak a reference.
json monitors_json(GdkDisplay* display) {
    json out = json::array();
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
        out.push_back(monitor_json(monitor));
        g_object_unref(monitor);
    }
    return out;
}

// A window has no surface until it is realised; it then counts as not having the state, rather
// than being an error.
bool toplevel_state(GtkWindow* window, GdkToplevelState flag) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & flag) != 0;
}

// The refusal for something the display may not tell, given as an error so that a page can tell it
// from a real answer.
std::expected<json, std::string> unavailable(std::string_view what) {
    return std::unexpected(std::string(what) + " is not available on this display");
}

// What a window operation works on.
struct Target {
    // The same object as `widget`, under the type that the gtk_window_ functions take.
    GtkWindow* window;
    GtkWidget* widget;
    // The web view inside the window; the inner size and the inner position are measured on it.
    GtkWidget* view;
    GdkDisplay* display;
    // The window's whole-number scale factor, which turns application pixels into device pixels.
    int scale;
    // A reference to the WebWindow's own options, not a copy, so a Target must not outlive the
    // call it was made for.
    const WindowOptions& options;
};

using Answer = std::expected<json, std::string>;

// gboolean is a plain int, which the JSON library would write as 1 or 0. The cast makes the page
// receive true or false.
json flag(gboolean value) {
    return json(static_cast<bool>(value));
}

// The outer position is what window_position() gives; the inner one adds the web view's offset
// within the window. Only the offset is scaled: a window at (100, 50) whose view starts at (0,
// 37), at scale 2, has its inner position at (100, 124).
Answer position(const Target& t, bool inner) {
    auto position = window_position(t.window);
    if (!position) {
        return unavailable("the window's position");
    }
    if (inner) {
        graphene_point_t offset = GRAPHENE_POINT_INIT(0, 0);
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
        // When the view's place in the window cannot be computed, the answer falls back to the
        // outer position.
        if (gtk_widget_compute_point(t.view, t.widget, &origin, &offset)) {
            position->x += static_cast<int>(offset.x) * t.scale;
            position->y += static_cast<int>(offset.y) * t.scale;
        }
    }
    return point_json(*position);
}

// Hands the move over to the window system and answers at once, without waiting for the drag to
// end. The surface and the pointer are checked first because both calls below need them.
Answer start_dragging(const Target& t) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(t.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(t.display));
    double x = 0;
    double y = 0;
    if (surface == nullptr || pointer == nullptr || !GDK_IS_TOPLEVEL(surface)) {
        return std::unexpected(std::string("the window cannot be dragged now"));
    }
    // The move has to begin from where the pointer is on this surface, so the position is read in
    // the surface's own coordinates just before.
    gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y,
                            GDK_CURRENT_TIME);
    return json(nullptr);
}

// A window that is not both resizable and maximizable is left as it is. The page still gets the
// ordinary null answer, so it cannot tell from the answer whether anything changed.
Answer toggle_maximize(const Target& t) {
    if (t.options.resizable && t.options.maximizable) {
        if (gtk_window_is_maximized(t.window)) {
            gtk_window_unmaximize(t.window);
        } else {
            gtk_window_maximize(t.window);
        }
    }
    return json(nullptr);
}

// Read-only queries and the two actions pages may use on a window.
const std::map<Operation, Answer (*)(const Target&)> kWindowOperations = {
    {Operation::WindowTitle,
     [](const Target& t) -> Answer {
         // A window without a title gives a null pointer, answered as an empty string.
         const char* title = gtk_window_get_title(t.window);
         return json(title ? title : "");
     }},
    {Operation::WindowInnerSize,
     [](const Target& t) -> Answer {
         return size_json(gtk_widget_get_width(t.view), gtk_widget_get_height(t.view), t.scale);
     }},
    {Operation::WindowOuterSize,
     [](const Target& t) -> Answer {
         return size_json(gtk_widget_get_width(t.widget), gtk_widget_get_height(t.widget), t.scale);
     }},
    {Operation::WindowOuterPosition, [](const Target& t) { return position(t, false); }},
    {Operation::WindowInnerPosition, [](const Target& t) { return position(t, true); }},
    {Operation::WindowScaleFactor, [](const Target& t) -> Answer { return json(t.scale); }},
    {Operation::WindowTheme,
     [](const Target& t) -> Answer {
         // Reads GTK's preference for dark themes on this window's display; it does not look at
         // the theme's name or colours.
         gboolean dark = FALSE;
         g_object_get(gtk_settings_get_for_display(t.display), "gtk-application-prefer-dark-theme",
                      &dark, nullptr);
         return json(dark ? "dark" : "light");
     }},
    {Operation::WindowIsMaximized,
     [](const Target& t) -> Answer { return flag(gtk_window_is_maximized(t.window)); }},
    {Operation::WindowIsMinimized,
     [](const Target& t) -> Answer {
         // GTK has getters for maximized and fullscreen but none for minimized, so this state is
         // read from the surface.
         return json(toplevel_state(t.window, GDK_TOPLEVEL_STATE_MINIMIZED));
     }},
    {Operation::WindowIsFullscreen,
     [](const Target& t) -> Answer { return flag(gtk_window_is_fullscreen(t.window)); }},
    {Operation::WindowIsFocused,
     [](const Target& t) -> Answer { return flag(gtk_window_is_active(t.window)); }},
    {Operation::WindowIsDecorated,
     [](const Target& t) -> Answer { return flag(gtk_window_get_decorated(t.window)); }},
    {Operation::WindowIsResizable,
     [](const Target& t) -> Answer { return flag(gtk_window_get_resizable(t.window)); }},
    {Operation::WindowIsMaximizable,
     [](const Target& t) -> Answer { return json(t.options.maximizable && t.options.resizable); }},
    {Operation::WindowIsMinimizable,
     [](const Target& t) -> Answer { return json(t.options.minimizable); }},
    {Operation::WindowIsClosable,
     [](const Target& t) -> Answer { return flag(gtk_window_get_deletable(t.window)); }},
    {Operation::WindowIsVisible,
     [](const Target& t) -> Answer { return flag(gtk_widget_get_visible(t.widget)); }},
    {Operation::WindowCurrentMonitor,
     [](const Target& t) -> Answer {
         // Null is answered while the window has no surface or is on no known monitor. The monitor
         // is borrowed from GDK here, so unlike in monitors_json() there is no reference to drop.
         GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(t.window));
         GdkMonitor* monitor =
             surface ? gdk_display_get_monitor_at_surface(t.display, surface) : nullptr;
         return monitor ? monitor_json(monitor) : json(nullptr);
     }},
    {Operation::WindowPrimaryMonitor,
     [](const Target& t) -> Answer {
         // GTK 4 knows no primary monitor; the display's first one stands for it.
         json monitors = monitors_json(t.display);
         // front() on an empty array is undefined, hence the test for a display without monitors.
         return monitors.empty() ? json(nullptr) : monitors.front();
     }},
    {Operation::WindowAvailableMonitors,
     [](const Target& t) -> Answer { return monitors_json(t.display); }},
    {Operation::WindowCursorPosition,
     [](const Target& t) -> Answer {
         auto position = cursor_position(t.display);
         return position ? Answer(point_json(*position)) : unavailable("the cursor's position");
     }},
    {Operation::WindowStartDragging, start_dragging},
    {Operation::WindowToggleMaximize, toggle_maximize},
};

// Looks the operation up in the table and runs it on a Target made for this one call, so display
// and scale are the current ones even after the window has moved to another monitor. An operation
// the table does not list is refused as an unknown command.
Answer window_operation(WebWindow& target, Operation operation) {
    const auto found = kWindowOperations.find(operation);
    if (found == kWindowOperations.end()) {
        return std::unexpected("command `" + command_name(operation) + "` not found");
    }
    GtkWidget* widget = GTK_WIDGET(target.window());
    return found->second({.window = target.window(),
                          .widget = widget,
                          .view = GTK_WIDGET(target.view()),
                          .display = gtk_widget_get_display(widget),
                          .scale = gtk_widget_get_scale_factor(widget),
                          .options = target.options()});
}

// Opens the engine's inspector for the view, or closes it when it is open. The developer tools
// stay off until a page asks for them.
Answer toggle_devtools(WebKitWebView* view) {
    // The inspector cannot be shown while the developer extras are off, so this comes before the
    // toggle. Closing the inspector does not switch them off again.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector has a web view of its own only while it is open, which makes this the test for
    // open or closed.
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    return json(nullptr);
}

} // namespace

// Sorts an operation by the facility its table entry names. Events, menus and the label lists are
// answered first, as they need no target window; everything after them works on the one window
// that target_label() picks. Refusals come back as the error value, but an argument that is absent
// or of the wrong type leaves as the JSON library's exception.
std::expected<json, std::string> GtkShell::facility(const Caller& caller, Operation operation,
                                                    const json& args) {
    const std::string_view facility_name = entry(operation).facility;
    if (facility_name == "event") {
        const auto& event = args.at("event").get_ref<const std::string&>();
        if (operation == Operation::EventListen || operation == Operation::EventUnlisten) {
            // Handlers are kept by the calling window, so once it has been destroyed there is
            // nowhere to register or remove one.
            WebWindow* window = find(caller.window);
            if (window == nullptr) {
                return std::unexpected(std::string("the calling window is gone"));
            }
            // A handler belongs to the document that registered it, and is only ever called
            // there: its number is that document's own.
            const auto handler = args.at("handler").get<std::int64_t>();
            if (operation == Operation::EventListen) {
                window->listen(caller.document, event, handler);
            } else {
                window->unlisten(caller.document, event, handler);
            }
            return json(nullptr);
        }
        // An event sent without a payload reaches its handlers as JSON null.
        const auto payload = args.contains("payload") ? args.at("payload") : json(nullptr);
        // Invalid UTF-8 inside a string would make dump() throw; with this handler it is replaced
        // by U+FFFD and the event still goes out.
        const std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
        if (operation == Operation::EventEmit) {
            deliver(event, text, nullptr);
        } else {
            // The remaining event operation names one window by label. A label that matches no
            // window reaches nobody and is still answered with null.
            deliver(event, text, &args.at("target").get_ref<const std::string&>());
        }
        return json(nullptr);
    }

    if (facility_name == "menu") {
        return menu_facility(caller, operation, args);
    }
    // Both operations give the same list, because each window holds exactly one web view and the
    // two share a label.
    if (operation == Operation::WindowLabels || operation == Operation::WebviewLabels) {
        json labels = json::array();
        for (const auto& [label, window] : m_windows) {
            labels.push_back(label);
        }
        return labels;
    }
    const auto label = target_label(caller, operation, args);
    if (!label) {
        return std::unexpected(label.error());
    }
    WebWindow* window = find(*label);
    if (window == nullptr) {
        return std::unexpected("no window is labelled `" + *label + "`");
    }
    if (facility_name == "webview") {
        if (operation == Operation::WebviewToggleDevtools) {
            return toggle_devtools(window->view());
        }
        if (operation == Operation::WebviewSize) {
            // The inner size is measured on the web view, so it is the web view's size as well.
            return window_operation(*window, Operation::WindowInnerSize);
        }
        // What is left of this facility asks for the web view's position, given relative to its
        // window and not to the screen. An offset of (0, 37) at scale 2 is answered as (0, 74).
        GtkWidget* view = GTK_WIDGET(window->view());
        graphene_point_t offset = GRAPHENE_POINT_INIT(0, 0);
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
        if (!gtk_widget_compute_point(view, GTK_WIDGET(window->window()), &origin, &offset)) {
            return std::unexpected(std::string("the web view is not shown"));
        }
        const int scale = gtk_widget_get_scale_factor(view);
        return point_json({static_cast<int>(offset.x) * scale, static_cast<int>(offset.y) * scale});
    }
    return window_operation(*window, operation);
}

} // namespace nimbrel::gtk
