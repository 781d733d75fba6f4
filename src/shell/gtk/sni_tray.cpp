/*
 * Shows a tray icon by offering two D-Bus objects, the item and its menu, on a connection to the
 * session bus that belongs to this icon alone. show_sni_tray() first checks that a host is there,
 * then start() registers both objects before it announces them, so a host that calls back at once
 * finds them. After that the host pulls: property and layout calls read the current TrayIcon and
 * Menu, and update() merely signals that they changed. Clicks and scrolling travel the other way,
 * through the sink.
 */
#include "shell/gtk/sni_tray.h"

#include "base/config.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/menu_events.h"

#include <gio/gio.h>

namespace nimbrel::gtk {
namespace {

using nlohmann::json;

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
// The path a host looks under when an item registers with a bus name instead of a path, as start()
// does, so it cannot be changed freely.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";

// GDBus checks incoming calls against this description before item_call() sees them, which is why
// the handlers unpack arguments without testing their types. A signature changed here has to be
// changed in the matching g_variant_get() and g_variant_new() formats too.
constexpr char kItemXml[] = R"xml(<node><interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface></node>)xml";

// The menu's interface, bound to menu_call() and menu_property() in the same way. Every method
// listed here needs a branch in menu_call(), whose last lines answer whatever the named branches
// did not take.
constexpr char kMenuXml[] = R"xml(<node><interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
</interface></node>)xml";

// The icon as StatusNotifierItem pixmaps: ARGB, 32 bits a pixel in network byte order.
GVariant* pixmaps(const Image* icon) {
    // Without an icon the result is an empty array of the right type, which the tooltip uses on
    // purpose.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (icon != nullptr) {
        const auto& rgba = icon->rgba();
        std::vector<guint8> argb(rgba.size());
        // Moves alpha from the end of each pixel to the front: the bytes 10 20 30 FF become FF 10
        // 20 30. Writing single bytes gives network order whatever the machine's own byte order
        // is. The bound `i + 3` keeps the loop from reading past the buffer.
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            argb[i] = rgba[i + 3];
            argb[i + 1] = rgba[i];
            argb[i + 2] = rgba[i + 1];
            argb[i + 3] = rgba[i + 2];
        }
        // The byte array is copied into the variant, so `argb` may go out of scope before the list
        // is sent.
        g_variant_builder_add(
            &list, "(ii@ay)", icon->width(), icon->height(),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&list);
}

// The dbusmenu properties of one node, as a floating variant for the caller to place or sink. A
// null entry stands for the menu's root, which has no label or state and says only that it has
// children. Properties that are left out take the protocol's defaults, so a separator needs
// nothing but its type.
GVariant* entry_properties(const MenuEntry* entry) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (entry == nullptr) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    if (entry->entry_kind() == MenuEntryKind::Separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&props);
    }
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry->text.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
    if (entry->entry_kind() == MenuEntryKind::Check) {
        g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&props, "{sv}", "toggle-state",
                              g_variant_new_int32(entry->checked ? 1 : 0));
    }
    if (entry->entry_kind() == MenuEntryKind::Submenu) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    if (entry->accelerator) {
        // A shortcut is a list of key chords, and here there is one chord: the modifiers that are
        // on, in fixed order, then the key. Control and Shift with the key S gives [["Control",
        // "Shift", "S"]].
        const auto& a = *entry->accelerator;
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
        for (const auto& [on, name] : {std::pair{a.control, "Control"}, std::pair{a.shift, "Shift"},
                                       std::pair{a.alt, "Alt"}, std::pair{a.super, "Super"}}) {
            if (on) {
                g_variant_builder_add(&keys, "s", name);
            }
        }
        g_variant_builder_add(&keys, "s", a.key.c_str());
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
        g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
        g_variant_builder_add(&props, "{sv}", "shortcut", g_variant_builder_end(&shortcut));
    }
    return g_variant_builder_end(&props);
}

// (ia{sv}av): the node and, to `depth` levels (-1: all), its children.
GVariant* layout(const MenuContainer& container, const MenuEntry* entry, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // A depth of 1 lists the direct children, whose own call gets 0 and adds none below them.
    // Starting from -1 the count moves away from zero (-2, -3 and so on), so the recursion ends
    // only where the entries do.
    if (depth != 0) {
        for (const auto& child : container.entries()) {
            g_variant_builder_add(&children, "v", layout(*child, child.get(), depth - 1));
        }
    }
    // The root has no entry and goes out as id 0, the id that node() maps back to the menu itself.
    // Other nodes carry their `rid`, which comes back in the host's calls and is looked up with
    // find_entry().
    return g_variant_new("(i@a{sv}@av)", entry != nullptr ? static_cast<gint32>(entry->rid) : 0,
                         entry_properties(entry), g_variant_builder_end(&children));
}

// One icon on the bus. It refers to the TrayIcon without owning it, so the icon must outlive this
// object; the bus connection is its own. Since GDBus holds a raw `this` for both registered
// objects, it can be neither copied nor assigned.
class SniTray final : public TrayPresence {
public:
    SniTray(TrayIcon& tray, TrayEventSink sink, GObjectPtr<GDBusConnection> bus)
        : m_tray(tray), m_sink(std::move(sink)), m_bus(std::move(bus)) {}
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;
    ~SniTray() override {
        // Both objects are unregistered first because their handlers carry `this`. An id of 0
        // means that start() did not get as far as registering that object.
        for (const guint id : {m_item_id, m_menu_id}) {
            if (id != 0) {
                g_dbus_connection_unregister_object(m_bus.get(), id);
            }
        }
        // The host sees the name go, and the icon with it.
        g_dbus_connection_close(m_bus.get(), nullptr, nullptr, nullptr);
    }

    // Registers the item and the menu, then asks the watcher to take the icon. Calls from the host
    // are delivered in the main context of the thread that runs this. On failure a partial
    // registration is left to the destructor.
    [[nodiscard]] std::expected<void, std::string> start() {
        // The third slot, for setting properties, is empty because both interfaces declare theirs
        // as read-only.
        static const GDBusInterfaceVTable item_vtable = {
            &SniTray::item_call, &SniTray::item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable = {
            &SniTray::menu_call, &SniTray::menu_property, nullptr, {}};
        OwnedError error;
        GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
        m_item_id = g_dbus_connection_register_object(m_bus.get(), kItemPath, item->interfaces[0],
                                                      &item_vtable, this, nullptr, error.out());
        // The menu is tried only after the item succeeded, so that `error` is still unset when the
        // second call may fill it.
        if (m_item_id != 0) {
            m_menu_id =
                g_dbus_connection_register_object(m_bus.get(), kMenuPath, menu->interfaces[0],
                                                  &menu_vtable, this, nullptr, error.out());
        }
        // Each registration keeps its own reference to the interface it was given, so the parsed
        // descriptions can be released here, on success and failure alike.
        g_dbus_node_info_unref(item);
        g_dbus_node_info_unref(menu);
        if (m_item_id == 0 || m_menu_id == 0) {
            return std::unexpected(
                std::string("the tray icon cannot be offered on the session bus: ") +
                (error ? error->message : "no reason given"));
        }
        // Answered by the host when it has taken the icon; a host that refuses it says so on
        // standard error.
        g_dbus_connection_call(
            m_bus.get(), kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
            g_variant_new("(s)", g_dbus_connection_get_unique_name(m_bus.get())), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer) {
                OwnedError failed;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, failed.out());
                if (reply != nullptr) {
                    g_variant_unref(reply);
                } else {
                    std::fprintf(stderr, "the tray's host refused the icon: %s\n",
                                 failed ? failed->message : "no reason given");
                }
            },
            nullptr);
        return {};
    }

    // Tells the host to read everything again, without working out what changed. The revision goes
    // up before LayoutUpdated is sent: it starts at 1, so the first update announces 2, and a
    // GetLayout that follows reports the same 2. Parent 0 in the signal means the whole menu.
    void update() override {
        for (const char* signal : {"NewTitle", "NewIcon", "NewToolTip"}) {
            emit(kItemPath, "org.kde.StatusNotifierItem", signal, nullptr);
        }
        emit(kItemPath, "org.kde.StatusNotifierItem", "NewStatus", g_variant_new("(s)", status()));
        ++m_revision;
        emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
             g_variant_new("(ui)", m_revision, 0));
    }

private:
    // A hidden icon stays registered and reports itself as passive; the host decides what to do
    // with it.
    const char* status() const { return m_tray.visible ? "Active" : "Passive"; }

    void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(m_bus.get(), nullptr, path, interface, signal, parameters,
                                      nullptr);
    }

    // Answers from the TrayIcon's present values, so a change needs no copying here, just the
    // signals of update(). The floating variant that is returned is taken over by GDBus.
    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer self) {
        const TrayIcon& tray = static_cast<SniTray*>(self)->m_tray;
        const std::string_view property = name;
        if (property == "Category") {
            return g_variant_new_string("ApplicationStatus");
        }
        if (property == "Id") {
            return g_variant_new_string(tray.id.c_str());
        }
        if (property == "Title") {
            return g_variant_new_string(tray.title.empty() ? config::kProductName.data()
                                                           : tray.title.c_str());
        }
        if (property == "Status") {
            return g_variant_new_string(static_cast<SniTray*>(self)->status());
        }
        if (property == "WindowId") {
            return g_variant_new_int32(0);
        }
        if (property == "IconPixmap") {
            return pixmaps(tray.icon.get());
        }
        // The fields are icon name, icon pixmaps, title and text. The first two are left empty,
        // but must be there to match the declared signature.
        if (property == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), tray.title.c_str(),
                                 tray.tooltip.c_str());
        }
        // Tells the host to open the menu on a left click where it would otherwise call Activate.
        // Without a menu this stays false whatever the setting says, so that clicks still arrive
        // as events.
        if (property == "ItemIsMenu") {
            return g_variant_new_boolean(tray.menu != nullptr && tray.menu_on_left_click);
        }
        if (property == "Menu") {
            return g_variant_new_object_path(kMenuPath);
        }
        return g_variant_new_string(""); // the icon names: it has pixmaps instead
    }

    // Turns the host's calls into tray events. Scroll has arguments of its own and builds its
    // payload here; the three others share a pair of coordinates and leave the payload to
    // tray_event(), which replaces the one started above.
    static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        const std::string_view name = method;
        json payload = {{"rid", tray->m_tray.rid}, {"id", tray->m_tray.id}};
        if (name == "Scroll") {
            gint32 delta = 0;
            const gchar* orientation = nullptr;
            g_variant_get(parameters, "(i&s)", &delta, &orientation);
            payload["kind"] = "scroll";
            payload["delta"] = delta;
            // Copied into the payload now: the text belongs to the call's parameters, which may be
            // gone once the call has been answered.
            payload["orientation"] = orientation;
        } else {
            gint32 x = 0;
            gint32 y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            payload = tray_event(tray->m_tray,
                                 name == "Activate"            ? "activate"
                                 : name == "SecondaryActivate" ? "secondary"
                                                               : "context",
                                 x, y);
        }
        // The host gets its reply before the sink runs, so it does not wait for whatever the
        // program does about the event.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        tray->m_sink(kTrayEvent, payload);
    }

    static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer) {
        const std::string_view property = name;
        if (property == "Version") {
            return g_variant_new_uint32(3);
        }
        if (property == "TextDirection") {
            return g_variant_new_string("ltr");
        }
        if (property == "Status") {
            return g_variant_new_string("normal");
        }
        // What remains is IconThemePath, a list of strings, so the answer is an empty list and not
        // an empty string.
        return g_variant_new_strv(nullptr, 0);
    }

    // The node `id` names: 0 the menu itself.
    bool node(gint32 id, const MenuContainer*& container, const MenuEntry*& entry) const {
        // Finds the node for `id` and returns whether it exists. For id 0 `entry` stays null and
        // `container` is the menu, or null when the icon has no menu; that still counts as found,
        // and callers must allow for the null. For another id both point to the same entry, since
        // an entry is a container too.
        const Menu* menu = m_tray.menu.get();
        entry = nullptr;
        container = menu;
        if (menu == nullptr) {
            return id == 0;
        }
        if (id == 0) {
            return true;
        }
        entry = find_entry(*menu, static_cast<ResourceId>(id)).get();
        container = entry;
        return entry != nullptr;
    }

    // Handles one click from the host. The menu may have changed since the host last read it, so
    // an id that is no longer there, or an entry that cannot be picked, is dropped silently.
    void clicked(gint32 id) {
        if (!m_tray.menu) {
            return;
        }
        const auto entry = find_entry(*m_tray.menu, static_cast<ResourceId>(id));
        if (!entry || !pickable(*entry)) {
            return;
        }
        if (entry->entry_kind() == MenuEntryKind::Check) {
            // The host does not flip the mark itself; it reads the new state after update()
            // announces a new revision. The entry is changed before the sink is called, so the
            // event is built from its new state.
            entry->checked = !entry->checked;
            update();
        }
        m_sink(kMenuEvent, menu_event(*entry, nullptr, &m_tray.id));
    }

    // Serves the dbusmenu methods. Answering an invocation gives it up, so each branch answers
    // once and returns, and must not use text borrowed from `parameters` afterwards.
    static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        const std::string_view name = method;
        const MenuContainer* container = nullptr;
        const MenuEntry* entry = nullptr;
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            // The null skips the host's list of wanted property names: the full set is sent
            // whatever was asked for.
            g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
            if (!tray->node(parent, container, entry)) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "com.canonical.dbusmenu.Error", "no such menu item");
                return;
            }
            // Stands in when the icon has no menu, so the host gets a root without children and
            // not an error. It has to live until layout() has walked it.
            const Menu empty;
            GVariant* tree = layout(container != nullptr ? *container : empty, entry, depth);
            // The `@` formats take over the floating tree, so it needs no release of its own.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", tray->m_revision, tree));
            return;
        }
        if (name == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai@as)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            while (g_variant_iter_next(ids, "i", &id)) {
                // Unknown ids are left out of the answer, and one stale id does not spoil the rest
                // of the request.
                if (tray->node(id, container, entry)) {
                    g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(entry));
                }
            }
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
            return;
        }
        if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            // Builds the node's whole property set and picks one value from it, so this answer
            // cannot differ from what GetLayout gives. A missing node and a missing property end
            // in the same error.
            GVariant* props = tray->node(id, container, entry) ? entry_properties(entry) : nullptr;
            GVariant* value =
                props != nullptr ? g_variant_lookup_value(props, property, nullptr) : nullptr;
            if (props != nullptr) {
                // `props` is still floating because nothing has taken it. Sinking it first makes
                // the unref release it properly; `value` has its own reference and stays valid.
                g_variant_unref(g_variant_ref_sink(props));
            }
            if (value == nullptr) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "com.canonical.dbusmenu.Error", "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
            return;
        }
        if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&s@vu)", &id, &event, nullptr, nullptr);
            // Compared before the reply, because `event` points into the parameters that the reply
            // may release. Other events, such as a menu being opened or closed, are acknowledged
            // and otherwise ignored.
            const bool click = std::string_view(event) == "clicked";
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (click) {
                tray->clicked(id);
            }
            return;
        }
        if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            // The ids are gathered first and acted on after the reply, for the same reason as in
            // Event. Clicks keep the order in which the host sent them.
            std::vector<gint32> clicks;
            gint32 id = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (std::string_view(event) == "clicked") {
                    clicks.push_back(id);
                }
            }
            g_variant_iter_free(events);
            // The empty list reports no failed ids, even if clicked() later drops one.
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0,
                                                                 sizeof(gint32))));
            for (const gint32 clicked : clicks) {
                tray->clicked(clicked);
            }
            return;
        }
        if (name == "AboutToShow") {
            // The layout is read from the live menu and changes are announced by update(), so
            // there is nothing to refresh just before a menu opens.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
            return;
        }
        // AboutToShowGroup: nothing needs an update, no id is in error.
        GVariant* none =
            g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32));
        GVariant* no_errors =
            g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32));
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@ai@ai)", none, no_errors));
    }

    TrayIcon& m_tray;
    TrayEventSink m_sink;
    GObjectPtr<GDBusConnection> m_bus;
    // Registration ids; GDBus never gives out 0, so 0 means not registered.
    guint m_item_id = 0;
    guint m_menu_id = 0;
    guint32 m_revision = 1;
};

} // namespace

// Shows `tray` or says why it cannot be shown. It blocks on the bus while connecting and asking
// for a host, and `tray` must outlive the presence that is returned.
std::expected<std::unique_ptr<TrayPresence>, std::string> show_sni_tray(TrayIcon& tray,
                                                                        TrayEventSink sink) {
    OwnedError error;
    OwnedText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    GObjectPtr<GDBusConnection> bus;
    if (address) {
        // A new connection, not the process's shared one, gives each icon its own unique bus name.
        // Closing it drops that name, which is how the host learns that the icon has gone, and
        // other users of the session bus are not disturbed.
        bus = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
    }
    if (!bus) {
        return std::unexpected(
            std::string("no tray icon can be shown: the session bus cannot be reached: ") +
            (error ? error->message : "no address"));
    }
    GVariant* owned = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    // Stays false when the call itself fails, so a bus that gives no answer is treated like a
    // desktop without a host.
    gboolean has_host = FALSE;
    if (owned != nullptr) {
        g_variant_get(owned, "(b)", &has_host);
        g_variant_unref(owned);
    }
    if (!has_host) {
        g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
        return std::unexpected(std::string("no tray icon can be shown: no StatusNotifierItem host "
                                           "runs on this desktop (nothing owns ") +
                               kWatcher + " on the session bus)");
    }
    auto presence = std::make_unique<SniTray>(tray, std::move(sink), std::move(bus));
    // If start() fails, `presence` is destroyed on the way out, which unregisters what was
    // registered and closes the connection.
    if (auto started = presence->start(); !started) {
        return std::unexpected(started.error());
    }
    return presence;
}

} // namespace nimbrel::gtk
