// The shell's own facilities that act on windows, web views and the event bus.
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/x11_window.h"

namespace nimbrel::gtk {
namespace {

using nlohmann::json;

json size_json(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

json point_json(Point point) {
    return {{"x", point.x}, {"y", point.y}};
}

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

bool toplevel_state(GtkWindow* window, GdkToplevelState flag) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & flag) != 0;
}

std::expected<json, std::string> unavailable(std::string_view what) {
    return std::unexpected(std::string(what) + " is not available on this display");
}

// Read-only queries and the two actions pages may use on a window.
std::expected<json, std::string> window_operation(WebWindow& target, std::string_view operation) {
    GtkWindow* window = target.window();
    GtkWidget* widget = GTK_WIDGET(window);
    GtkWidget* view = GTK_WIDGET(target.view());
    GdkDisplay* display = gtk_widget_get_display(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    const auto& options = target.options();

    if (operation == "title") {
        const char* title = gtk_window_get_title(window);
        return json(title ? title : "");
    }
    if (operation == "inner_size") {
        return size_json(gtk_widget_get_width(view), gtk_widget_get_height(view), scale);
    }
    if (operation == "outer_size") {
        return size_json(gtk_widget_get_width(widget), gtk_widget_get_height(widget), scale);
    }
    if (operation == "outer_position" || operation == "inner_position") {
        auto position = window_position(window);
        if (!position) {
            return unavailable("the window's position");
        }
        if (operation == "inner_position") {
            graphene_point_t offset = GRAPHENE_POINT_INIT(0, 0);
            graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
            if (gtk_widget_compute_point(view, widget, &origin, &offset)) {
                position->x += static_cast<int>(offset.x) * scale;
                position->y += static_cast<int>(offset.y) * scale;
            }
        }
        return point_json(*position);
    }
    if (operation == "scale_factor") {
        return json(scale);
    }
    if (operation == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_for_display(display), "gtk-application-prefer-dark-theme",
                     &dark, nullptr);
        return json(dark ? "dark" : "light");
    }
    if (operation == "is_maximized") {
        return json(static_cast<bool>(gtk_window_is_maximized(window)));
    }
    if (operation == "is_minimized") {
        return json(toplevel_state(window, GDK_TOPLEVEL_STATE_MINIMIZED));
    }
    if (operation == "is_fullscreen") {
        return json(static_cast<bool>(gtk_window_is_fullscreen(window)));
    }
    if (operation == "is_focused") {
        return json(static_cast<bool>(gtk_window_is_active(window)));
    }
    if (operation == "is_decorated") {
        return json(static_cast<bool>(gtk_window_get_decorated(window)));
    }
    if (operation == "is_resizable") {
        return json(static_cast<bool>(gtk_window_get_resizable(window)));
    }
    if (operation == "is_maximizable") {
        return json(options.maximizable && options.resizable);
    }
    if (operation == "is_minimizable") {
        return json(options.minimizable);
    }
    if (operation == "is_closable") {
        return json(static_cast<bool>(gtk_window_get_deletable(window)));
    }
    if (operation == "is_visible") {
        return json(static_cast<bool>(gtk_widget_get_visible(widget)));
    }
    if (operation == "current_monitor") {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        GdkMonitor* monitor =
            surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
        return monitor ? monitor_json(monitor) : json(nullptr);
    }
    if (operation == "primary_monitor") {
        // GTK 4 knows no primary monitor; the display's first one stands for it.
        json monitors = monitors_json(display);
        return monitors.empty() ? json(nullptr) : monitors.front();
    }
    if (operation == "available_monitors") {
        return monitors_json(display);
    }
    if (operation == "cursor_position") {
        auto position = cursor_position(display);
        return position ? std::expected<json, std::string>(point_json(*position))
                        : unavailable("the cursor's position");
    }
    if (operation == "start_dragging") {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        double x = 0;
        double y = 0;
        if (surface == nullptr || pointer == nullptr || !GDK_IS_TOPLEVEL(surface)) {
            return std::unexpected(std::string("the window cannot be dragged now"));
        }
        gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
        gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y,
                                GDK_CURRENT_TIME);
        return json(nullptr);
    }
    if (operation == "toggle_maximize") {
        if (options.resizable && options.maximizable) {
            if (gtk_window_is_maximized(window)) {
                gtk_window_unmaximize(window);
            } else {
                gtk_window_maximize(window);
            }
        }
        return json(nullptr);
    }
    return std::unexpected("command `plugin:window|" + std::string(operation) + "` not found");
}

} // namespace

std::expected<json, std::string> GtkShell::facility(const Caller& caller,
                                                    std::string_view facility_name,
                                                    std::string_view operation, const json& args) {
    if (facility_name == "event") {
        const auto& event = args.at("event").get_ref<const std::string&>();
        if (operation == "listen" || operation == "unlisten") {
            WebWindow* window = find(caller.window);
            if (window == nullptr) {
                return std::unexpected(std::string("the calling window is gone"));
            }
            // A handler belongs to the document that registered it: it is kept with that
            // frame's origin and only ever called in a document of that origin.
            const auto handler = args.at("handler").get<std::int64_t>();
            if (operation == "listen") {
                window->listen(caller.origin, event, handler);
            } else {
                window->unlisten(caller.origin, event, handler);
            }
            return json(nullptr);
        }
        const auto payload = args.contains("payload") ? args.at("payload") : json(nullptr);
        const std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
        if (operation == "emit") {
            deliver(event, text, nullptr);
        } else {
            deliver(event, text, &args.at("target").get_ref<const std::string&>());
        }
        return json(nullptr);
    }

    if (operation == "labels") {
        json labels = json::array();
        for (const auto& [label, window] : m_windows) {
            labels.push_back(label);
        }
        return labels;
    }
    std::string label(caller.window);
    if (const auto named = args.find("label"); named != args.end() && !named->is_null()) {
        if (!named->is_string()) {
            return std::unexpected(argument_error(facility_command(facility_name, operation),
                                                  "label", "expected a string"));
        }
        label = named->get<std::string>();
    }
    WebWindow* window = find(label);
    if (window == nullptr) {
        return std::unexpected("no window is labelled `" + label + "`");
    }
    if (facility_name == "webview") {
        if (operation == "size") {
            return window_operation(*window, "inner_size");
        }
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
