// A window's menus on GTK 4: the menu bar above its web view (GtkPopoverMenuBar) and a pop-up
// (GtkPopoverMenu), both made from the shell's menu model (GMenu), with one action per item in
// the window's action group "nimbrel-menu" and the items' accelerators as the window's
// shortcuts. Lives on the event-loop thread, as long as its window.
#pragma once

#include "shell/gtk/gobject_ptr.h"
#include "shell/menus.h"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <webkit/webkit.h>

namespace nimbrel::gtk {

// Told of each activated item, after a check item has taken its new state.
using MenuActivated = std::function<void(const std::shared_ptr<MenuEntry>& entry)>;

class WindowMenus {
public:
    WindowMenus(GtkWindow* window, WebKitWebView* view, MenuActivated activated);
    WindowMenus(const WindowMenus&) = delete;
    WindowMenus& operator=(const WindowMenus&) = delete;
    ~WindowMenus();

    // The menu bar shows `menu` from now on.
    void set_bar(std::shared_ptr<Menu> menu);
    // Pops `menu` up at `at` (the view's logical pixels), or at the pointer.
    [[nodiscard]] std::expected<void, std::string> popup(std::shared_ptr<MenuContainer> menu,
                                                         std::optional<graphene_point_t> at);
    // The model changed: what is shown is made again.
    void refresh();

private:
    void render();

    GtkWindow* m_window;
    WebKitWebView* m_view;
    std::shared_ptr<MenuActivated> m_activated; // the actions hold it weakly
    std::shared_ptr<Menu> m_bar_menu;
    GtkWidget* m_bar = nullptr;
    std::shared_ptr<MenuContainer> m_popup_menu;
    GObjectPtr<GtkWidget> m_popup;
    GtkEventController* m_shortcuts = nullptr;
};

} // namespace nimbrel::gtk
