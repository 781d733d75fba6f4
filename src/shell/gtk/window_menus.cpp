/*
 * Turns the shell's menu entries into GTK menu models and carries a picked item back to the
 * shell's callback. Setting the bar, opening a pop-up and refreshing all end in one rebuild, which
 * walks the entries recursively and produces the models, a fresh action group and a fresh shortcut
 * controller together. A model item only names its action; GTK looks that name up in the group on
 * the window, and the action's handler then reaches the entry and the callback through weak
 * pointers. The menus are snapshots: a changed entry shows only after the next rebuild.
 */
#include "shell/gtk/window_menus.h"

#include "shell/menu_events.h"

#include <string>

namespace nimbrel::gtk {
namespace {

// Prefix of each item's detailed action name and the name the group is inserted under on the
// window; if the two differed, the items would find no action.
constexpr char kGroup[] = "nimbrel-menu";

// An entry with rid 7 becomes "item-7", which menu items and shortcuts address as
// "nimbrel-menu.item-7". Bar, pop-up and submenus share one flat group, where adding a name again
// replaces the earlier action, so different entries need different rids.
std::string action_name(const MenuEntry& entry) {
    return "item-" + std::to_string(entry.rid);
}

// GTK's spelling of a key combination ("<Control><Shift>s").
std::string gtk_accelerator(const Accelerator& accelerator) {
    std::string out;
    out += accelerator.control ? "<Control>" : "";
    out += accelerator.shift ? "<Shift>" : "";
    out += accelerator.alt ? "<Alt>" : "";
    out += accelerator.super ? "<Super>" : "";
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"Enter", "Return"},
        {"Space", "space"},
        {"Backspace", "BackSpace"},
        {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"},
        {"+", "plus"},
        {"-", "minus"},
        {"/", "slash"},
        {".", "period"},
        {",", "comma"},
    };
    // GTK's parser wants key names, not characters, for punctuation. Control and Shift with
    // "PageUp" give "<Control><Shift>Page_Up"; a key outside the table, such as "s", is passed on
    // as it is.
    for (const auto& [ours, theirs] : kNames) {
        if (accelerator.key == ours) {
            return out + std::string(theirs);
        }
    }
    return out + accelerator.key;
}

// What one action's handler needs, owned by its signal connection and deleted with it. The action
// pointer is plain because a counted reference would form a cycle: the action owns the connection,
// which owns this.
struct ActionData {
    std::weak_ptr<MenuActivated> activated;
    std::weak_ptr<MenuEntry> entry;
    GSimpleAction* action;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
    auto* d = static_cast<ActionData*>(data);
    const auto activated = d->activated.lock();
    const auto entry = d->entry.lock();
    // The action's enabled flag was copied when the menu was built, so the entry is asked again
    // here. The locked pointers also keep callback and entry alive until the call returns.
    if (!activated || !entry || !pickable(*entry)) {
        return;
    }
    // With a handler connected, GSimpleAction does not toggle its own state. The entry is flipped
    // first and the action follows it, so the callback and the check mark agree.
    if (entry->entry_kind() == MenuEntryKind::Check) {
        entry->checked = !entry->checked;
        g_simple_action_set_state(d->action, g_variant_new_boolean(entry->checked));
    }
    (*activated)(entry);
}

// `container` as a GMenu, its items' actions added to `actions` and their shortcuts to
// `shortcuts`. Separators start a new section.
GMenu* build(const MenuContainer& container, GSimpleActionGroup* actions,
             GtkShortcutController* shortcuts, const std::shared_ptr<MenuActivated>& activated) {
    // The caller owns the returned menu and must release it once a widget or parent menu has taken
    // its own reference.
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    const auto close_section = [&] {
        // Empty sections are dropped, so stray separators leave no trace: separator, A, separator,
        // separator, B gives two sections, A and B.
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        }
        g_object_unref(section);
    };
    for (const auto& entry : container.entries()) {
        switch (entry->entry_kind()) {
        case MenuEntryKind::Separator:
            close_section();
            section = g_menu_new();
            break;
        case MenuEntryKind::Submenu: {
            // The submenu's items go into the same action group and shortcut controller, so their
            // keys work without the submenu being open.
            GMenu* submenu = build(*entry, actions, shortcuts, activated);
            g_menu_append_submenu(section, entry->text.c_str(), G_MENU_MODEL(submenu));
            g_object_unref(submenu);
            break;
        }
        case MenuEntryKind::Item:
        case MenuEntryKind::Check: {
            const std::string name = action_name(*entry);
            GSimpleAction* action =
                entry->entry_kind() == MenuEntryKind::Check
                    ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                   g_variant_new_boolean(entry->checked))
                    : g_simple_action_new(name.c_str(), nullptr);
            g_simple_action_set_enabled(action, entry->enabled);
            auto* data = new ActionData{activated, entry, action};
            g_signal_connect_data(
                action, "activate", G_CALLBACK(on_activate), data,
                [](gpointer d, GClosure*) { delete static_cast<ActionData*>(d); }, GConnectFlags{});
            g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(action));
            g_object_unref(action);

            const std::string detailed = std::string(kGroup) + "." + name;
            GMenuItem* item = g_menu_item_new(entry->text.c_str(), detailed.c_str());
            if (entry->accelerator) {
                const std::string accel = gtk_accelerator(*entry->accelerator);
                // This attribute only displays the keys beside the item; the shortcut added below
                // makes them work. The controller takes ownership of the shortcut, and the
                // shortcut of its trigger and action, so nothing is released here.
                g_menu_item_set_attribute(item, "accel", "s", accel.c_str());
                gtk_shortcut_controller_add_shortcut(
                    shortcuts, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accel.c_str()),
                                                gtk_named_action_new(detailed.c_str())));
            }
            if (entry->icon) {
                const auto& icon = *entry->icon;
                // The pixels are copied into the GBytes. Rows are tightly packed at four bytes a
                // pixel: an icon 16 wide has a stride of 64.
                OwnedBytes pixels(g_bytes_new(icon.rgba().data(), icon.rgba().size()));
                GdkTexture* texture =
                    gdk_memory_texture_new(icon.width(), icon.height(), GDK_MEMORY_R8G8B8A8,
                                           pixels.get(), static_cast<gsize>(icon.width()) * 4);
                g_menu_item_set_icon(item, G_ICON(texture));
                g_object_unref(texture);
            }
            g_menu_append_item(section, item);
            g_object_unref(item);
            break;
        }
        }
    }
    // The last section has no separator after it, so it is closed here.
    close_section();
    return menu;
}

} // namespace

WindowMenus::WindowMenus(GtkWindow* window, WebKitWebView* view, MenuActivated activated)
    : m_window(window), m_view(view),
      m_activated(std::make_shared<MenuActivated>(std::move(activated))) {
}

WindowMenus::~WindowMenus() {
    // The window may outlive this object by a moment: its actions then reach nothing.
    m_activated.reset();
    // A popover attached with gtk_widget_set_parent must be detached by hand; the view does not do
    // it when it goes away.
    if (m_popup && gtk_widget_get_parent(m_popup.get()) != nullptr) {
        gtk_widget_unparent(m_popup.get());
    }
}

void WindowMenus::set_bar(std::shared_ptr<Menu> menu) {
    m_bar_menu = std::move(menu);
    // The window is rearranged only on the first call; later calls just give the existing bar a
    // new model through render().
    if (m_bar == nullptr) {
        // The view goes into a box under the bar; the window keeps its own reference to it.
        GtkWidget* view = GTK_WIDGET(m_view);
        // Taking the view out of the window drops the window's reference, so this one holds it
        // until the box has taken its own.
        g_object_ref(view);
        gtk_window_set_child(m_window, nullptr);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GMenu* empty = g_menu_new();
        m_bar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(empty));
        g_object_unref(empty);
        gtk_box_append(GTK_BOX(box), m_bar);
        gtk_widget_set_vexpand(view, TRUE);
        gtk_box_append(GTK_BOX(box), view);
        g_object_unref(view);
        gtk_window_set_child(m_window, box);
    }
    render();
}

std::expected<void, std::string> WindowMenus::popup(std::shared_ptr<MenuContainer> menu,
                                                    std::optional<graphene_point_t> at) {
    GtkWidget* view = GTK_WIDGET(m_view);
    if (!at) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
        double x = 0;
        double y = 0;
        // Both failures return before the present pop-up is touched, so it stays as it was.
        if (surface == nullptr || pointer == nullptr ||
            !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) {
            return std::unexpected(std::string("the pointer is not over the window"));
        }
        // Surface coordinates to the view's.
        graphene_point_t in_window =
            GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
        graphene_point_t in_view = in_window;
        double nx = 0;
        double ny = 0;
        // The surface can be larger than the window widget, for example by its shadow. With the
        // pointer at (126, 90) and an offset of (26, 23), the window point is (100, 67); a view
        // starting 30 below the window's top then gets (100, 37).
        gtk_native_get_surface_transform(GTK_NATIVE(m_window), &nx, &ny);
        in_window.x -= static_cast<float>(nx);
        in_window.y -= static_cast<float>(ny);
        if (!gtk_widget_compute_point(GTK_WIDGET(m_window), view, &in_window, &in_view)) {
            return std::unexpected(std::string("the web view is not shown"));
        }
        at = in_view;
    }
    if (m_popup) {
        gtk_popover_popdown(GTK_POPOVER(m_popup.get()));
        if (gtk_widget_get_parent(m_popup.get()) != nullptr) {
            gtk_widget_unparent(m_popup.get());
        }
        m_popup.reset();
    }
    m_popup_menu = std::move(menu);
    m_popup = GObjectPtr<GtkWidget>::retain(gtk_popover_menu_new_from_model(nullptr));
    // As a child of the view, the popover finds the "nimbrel-menu" actions by looking up through
    // its ancestors to the window.
    gtk_widget_set_parent(m_popup.get(), view);
    gtk_popover_set_has_arrow(GTK_POPOVER(m_popup.get()), FALSE);
    // Lines the popover's starting edge up with the point instead of centring it there.
    gtk_widget_set_halign(m_popup.get(), GTK_ALIGN_START);
    const GdkRectangle point{static_cast<int>(at->x), static_cast<int>(at->y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(m_popup.get()), &point);
    // The popover was created without a model, so it is filled before it is shown; render() needs
    // both m_popup and m_popup_menu set by now.
    render();
    gtk_popover_popup(GTK_POPOVER(m_popup.get()));
    return {};
}

// Does nothing until a bar or pop-up has been made. A pop-up the user has closed still counts, as
// m_popup is kept until the next one replaces it.
void WindowMenus::refresh() {
    if (m_bar != nullptr || m_popup) {
        render();
    }
}

// Bar and pop-up are always rebuilt together: the new group replaces the old one on the window, so
// rebuilding just one would leave the other's items without actions.
void WindowMenus::render() {
    // One new action group and one new set of shortcuts for everything shown.
    auto actions = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    // The window owns the controller, and removing it may free it, so the pointer is replaced at
    // once.
    if (m_shortcuts != nullptr) {
        gtk_widget_remove_controller(GTK_WIDGET(m_window), m_shortcuts);
    }
    m_shortcuts = gtk_shortcut_controller_new();
    // Global scope lets the keys work wherever the focus is in the window, not only on the widget
    // holding the controller.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(m_shortcuts),
                                      GTK_SHORTCUT_SCOPE_GLOBAL);
    auto* shortcuts = GTK_SHORTCUT_CONTROLLER(m_shortcuts);
    if (m_bar != nullptr && m_bar_menu) {
        GMenu* model = build(*m_bar_menu, actions.get(), shortcuts, m_activated);
        gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(m_bar), G_MENU_MODEL(model));
        g_object_unref(model);
    }
    if (m_popup && m_popup_menu) {
        GMenu* model = build(*m_popup_menu, actions.get(), shortcuts, m_activated);
        gtk_popover_menu_set_menu_model(GTK_POPOVER_MENU(m_popup.get()), G_MENU_MODEL(model));
        g_object_unref(model);
    }
    gtk_widget_add_controller(GTK_WIDGET(m_window), m_shortcuts);
    gtk_widget_insert_action_group(GTK_WIDGET(m_window), kGroup, G_ACTION_GROUP(actions.get()));
}

} // namespace nimbrel::gtk
