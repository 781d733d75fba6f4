// Showing the pages' menus in windows, and what their items do.
#include "shell/gtk/gtk_shell.h"
#include "shell/menu_events.h"

namespace nimbrel::gtk {
namespace {

using nlohmann::json;

// Carries out the built-in part of a menu item: window actions go to the GTK window, editing
// commands to its web view. With None, the event sent by menu_activated() is the only effect.
void native_action(WebWindow& window, NativeAction action) {
    GtkWindow* gtk_window = window.window();
    WebKitWebView* view = window.view();
    switch (action) {
    case NativeAction::None:
        break;
    // Emits close-request as the title bar's button does, so a handler can still refuse.
    case NativeAction::CloseWindow:
        gtk_window_close(gtk_window);
        break;
    case NativeAction::Minimize:
        gtk_window_minimize(gtk_window);
        break;
    // A toggle: choosing the item in a maximized window restores it. Fullscreen works alike.
    case NativeAction::Maximize:
        if (gtk_window_is_maximized(gtk_window)) {
            gtk_window_unmaximize(gtk_window);
        } else {
            gtk_window_maximize(gtk_window);
        }
        break;
    case NativeAction::Fullscreen:
        if (gtk_window_is_fullscreen(gtk_window)) {
            gtk_window_unfullscreen(gtk_window);
        } else {
            gtk_window_fullscreen(gtk_window);
        }
        break;
    case NativeAction::Cut:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
        break;
    case NativeAction::Copy:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
        break;
    case NativeAction::Paste:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case NativeAction::SelectAll:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    }
}

} // namespace

// The callback holds a copy of the label and not the window, so menu_activated() looks the window
// up afresh on each activation.
WindowMenus& GtkShell::menus_of(WebWindow& window) {
    const std::string label = window.label();
    return window.menus(
        [this, label](const std::shared_ptr<MenuEntry>& entry) { menu_activated(label, entry); });
}

void GtkShell::menu_activated(const std::string& label, const std::shared_ptr<MenuEntry>& entry) {
    // Invalid UTF-8 in the payload is replaced when it is dumped; the default handler would throw.
    const json payload = menu_event(*entry, &label, nullptr);
    // The page hears of it first: an item that closes the window does so after.
    deliver(std::string(kMenuEvent), payload.dump(-1, ' ', false, json::error_handler_t::replace),
            nullptr);
    // Looked up only after the event is sent; if no window has the label now, the native action is
    // skipped.
    if (WebWindow* window = find(label)) {
        native_action(*window, entry->action);
    }
}

void GtkShell::menus_changed() {
    for (auto& [label, window] : m_windows) {
        if (WindowMenus* menus = window->menus()) {
            menus->refresh();
        }
    }
}

// Handles one of three jobs, tested in this order: a bar for every window, a bar for one window,
// or a popup. Success is answered with JSON null, failure with text.
std::expected<json, std::string> GtkShell::menu_facility(const Caller& caller, Operation operation,
                                                         const json& args) {
    auto request = menu_request(m_bridge.resources(), operation, caller.window, args);
    if (!request) {
        return std::unexpected(request.error());
    }
    // Needs no label, and succeeds even when no window is open.
    if (request->every_window) {
        for (auto& [name, window] : m_windows) {
            menus_of(*window).set_bar(request->bar);
        }
        return json(nullptr);
    }
    const std::string& label = request->place.window;
    WebWindow* window = find(label);
    if (window == nullptr) {
        return std::unexpected("no window is labelled `" + label + "`");
    }
    // A request without a bar falls through to the popup below.
    if (request->bar) {
        menus_of(*window).set_bar(request->bar);
        return json(nullptr);
    }
    // Stays empty when the request names no point, and popup() receives it that way.
    std::optional<graphene_point_t> at;
    if (const auto& point = request->place.at) {
        at = GRAPHENE_POINT_INIT(static_cast<float>(point->first),
                                 static_cast<float>(point->second));
    }
    if (auto shown = menus_of(*window).popup(request->container, at); !shown) {
        return std::unexpected(shown.error());
    }
    return json(nullptr);
}

} // namespace nimbrel::gtk
