// StatusNotifierItem: the item object at /StatusNotifierItem under a well-known name of its
// own, registered with org.kde.StatusNotifierWatcher; its menu is served by libdbusmenu.
// Everything here runs on the main thread: the calls are asynchronous and their callbacks
// come through the default main context.

#include "casement/gtk/tray_sni.hpp"

#include <unistd.h>

#include <string>

namespace casement::gtk {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* DEFAULT_ITEM_PATH = "/StatusNotifierItem";
constexpr const char* NO_MENU_PATH = "/NO_DBUSMENU";

constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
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
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const noexcept { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

using WeakState = std::weak_ptr<SniItem::State>;

gpointer weak_data(const std::shared_ptr<SniItem::State>& state) {
    return new WeakState(state);
}
void free_weak(gpointer data) {
    delete static_cast<WeakState*>(data);
}

} // namespace

struct SniItem::State {
    std::weak_ptr<TrayIconImpl> icon;
    NodeInfoPtr node;
    GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GObjectPtr<GDBusConnection> bus;
    GObjectPtr<DbusmenuServer> menu_server;
    std::string bus_name;
    std::string path;
    std::string menu_path;
    guint object_id = 0;
    guint own_id = 0;
    guint watch_id = 0;
    bool name_settled = false; // acquired or lost
    bool name_owned = false;
    bool watcher_present = false;
    bool registering = false;
    bool registered = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        g_cancellable_cancel(cancellable.get());
        if (watch_id != 0) {
            g_bus_unwatch_name(watch_id);
        }
        if (own_id != 0) {
            g_bus_unown_name(own_id);
        }
        if (object_id != 0 && bus) {
            g_dbus_connection_unregister_object(bus.get(), object_id);
        }
    }

    void fall_back(bool fallback) {
        if (const auto owner = icon.lock()) {
            use_xembed_fallback(owner, fallback);
        }
    }
};

namespace {

GVariant* pixmaps(const TrayIconImpl& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (icon.image) {
        const auto argb = argb32_network_order(*icon.image);
        g_variant_builder_add_value(
            &list, g_variant_new("(ii@ay)", static_cast<gint32>(icon.image->width),
                                 static_cast<gint32>(icon.image->height),
                                 g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(),
                                                           argb.size(), 1)));
    }
    return g_variant_builder_end(&list);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GError** error, gpointer data) {
    const auto state = static_cast<WeakState*>(data)->lock();
    const auto icon = state ? state->icon.lock() : nullptr;
    if (!icon) {
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the item is gone");
        return nullptr;
    }
    const std::string_view property(name);
    if (property == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (property == "Id") {
        return g_variant_new_string(icon->id.c_str());
    }
    if (property == "Title") {
        return g_variant_new_string(icon->title.c_str());
    }
    if (property == "Status") {
        // Hosts hide passive items: the protocol's way of hiding an icon.
        return g_variant_new_string(icon->visible ? "Active" : "Passive");
    }
    if (property == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName") {
        return g_variant_new_string(""); // the picture is in IconPixmap
    }
    if (property == "IconPixmap") {
        return pixmaps(*icon);
    }
    if (property == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(*icon), icon->tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") {
        // Hosts show the menu on the primary button themselves only when asked to.
        return g_variant_new_boolean(icon->menu && icon->menu_on_left_click ? TRUE : FALSE);
    }
    if (property == "Menu") {
        return g_variant_new_object_path(icon->menu ? state->menu_path.c_str() : NO_MENU_PATH);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const auto request = parse_sni_request(method);
    if (!request) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
        return;
    }
    gint32 x = 0;
    gint32 y = 0;
    if (*request != SniRequest::Scroll) {
        g_variant_get(parameters, "(ii)", &x, &y);
    }
    // The host is answered before the handlers run, so it never waits on them.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const auto state = static_cast<WeakState*>(data)->lock();
    const auto icon = state ? state->icon.lock() : nullptr;
    if (!icon) {
        return;
    }
    if (auto event = map_sni_request(*request, x, y)) {
        deliver_tray_event(icon, std::move(*event), nullptr);
    }
}

const GDBusInterfaceVTable ITEM_VTABLE = {method_call, get_property, nullptr, {}};

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error{raw};
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    const auto state = static_cast<WeakState*>(data)->lock();
    free_weak(data);
    if (!state) {
        return; // the item is gone (and its cancellable with it)
    }
    state->registering = false;
    state->registered = !error;
    // A watcher that refuses the item leaves the XEmbed tray to show it.
    state->fall_back(!state->registered);
}

void try_register(const std::shared_ptr<SniItem::State>& state) {
    if (!state->watcher_present || !state->name_settled || state->registering ||
        state->registered) {
        return;
    }
    // The watcher looks an item up at the default path under a name it is given; any other
    // path is given as such, and the watcher pairs it with our unique name.
    const bool by_name = state->name_owned && state->path == DEFAULT_ITEM_PATH;
    const std::string& service = by_name ? state->bus_name : state->path;
    state->registering = true;
    g_dbus_connection_call(state->bus.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, state->cancellable.get(),
                           on_registered, weak_data(state));
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    if (const auto state = static_cast<WeakState*>(data)->lock()) {
        state->name_settled = true;
        state->name_owned = true;
        try_register(state);
    }
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    if (const auto state = static_cast<WeakState*>(data)->lock()) {
        state->name_settled = true;
        state->name_owned = false;
        try_register(state); // by path, under our unique name
    }
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    if (const auto state = static_cast<WeakState*>(data)->lock()) {
        state->watcher_present = true;
        state->registered = false; // a new watcher knows nothing of us
        try_register(state);
    }
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    if (const auto state = static_cast<WeakState*>(data)->lock()) {
        state->watcher_present = false;
        state->registered = false;
        state->fall_back(true);
    }
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &raw);
    GErrorPtr error{raw};
    const auto state = static_cast<WeakState*>(data)->lock();
    free_weak(data);
    auto bus = GObjectPtr<GDBusConnection>::adopt(connection);
    if (!state) {
        return;
    }
    if (!bus) {
        state->fall_back(true); // no session bus: only an XEmbed tray can show the icon
        return;
    }
    state->bus = std::move(bus);
    GError* export_raw = nullptr;
    state->object_id = g_dbus_connection_register_object(state->bus.get(), state->path.c_str(),
                                                         state->node->interfaces[0], &ITEM_VTABLE,
                                                         weak_data(state), free_weak, &export_raw);
    GErrorPtr export_error{export_raw};
    if (state->object_id == 0) {
        state->fall_back(true);
        return;
    }
    if (const auto icon = state->icon.lock(); icon && icon->menu) {
        state->menu_server =
            GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(state->menu_path.c_str()));
        dbusmenu_server_set_root(state->menu_server.get(), icon->menu->exported.get());
    }
    state->own_id = g_bus_own_name_on_connection_with_closures(
        state->bus.get(), state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        g_cclosure_new(G_CALLBACK(on_name_acquired), weak_data(state),
                       [](gpointer d, GClosure*) { free_weak(d); }),
        g_cclosure_new(G_CALLBACK(on_name_lost), weak_data(state),
                       [](gpointer d, GClosure*) { free_weak(d); }));
    state->watch_id = g_bus_watch_name_on_connection(
        state->bus.get(), WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
        on_watcher_vanished, weak_data(state), free_weak);
}

} // namespace

std::unique_ptr<SniItem> SniItem::start(const std::shared_ptr<TrayIconImpl>& icon) {
    auto state = std::make_shared<State>();
    state->icon = icon;
    state->node = NodeInfoPtr{g_dbus_node_info_new_for_xml(ITEM_XML, nullptr)};
    const std::string pid = std::to_string(::getpid());
    const std::string serial = std::to_string(icon->serial);
    state->bus_name = std::string(ITEM_INTERFACE) + "-" + pid + "-" + serial;
    // The first icon takes the paths hosts look at by default; later ones get their own.
    state->path = icon->serial == 1 ? std::string(DEFAULT_ITEM_PATH)
                                    : std::string(DEFAULT_ITEM_PATH) + "/" + serial;
    state->menu_path = icon->serial == 1 ? std::string("/MenuBar") : "/MenuBar/" + serial;
    g_bus_get(G_BUS_TYPE_SESSION, state->cancellable.get(), on_bus, weak_data(state));
    return std::make_unique<SniItem>(std::move(state));
}

SniItem::~SniItem() = default;

void SniItem::changed(TrayChange change) {
    const auto icon = state_->icon.lock();
    if (!icon || !state_->bus || state_->object_id == 0) {
        return; // not exported yet: hosts read everything when it is
    }
    const char* signal = nullptr;
    GVariant* arguments = nullptr;
    switch (change) {
    case TrayChange::Icon:
        signal = "NewIcon";
        break;
    case TrayChange::Tooltip:
        signal = "NewToolTip";
        break;
    case TrayChange::Title:
        signal = "NewTitle";
        break;
    case TrayChange::Status:
        signal = "NewStatus";
        arguments = g_variant_new("(s)", icon->visible ? "Active" : "Passive");
        break;
    case TrayChange::Menu:
        if (icon->menu) {
            if (!state_->menu_server) {
                state_->menu_server = GObjectPtr<DbusmenuServer>::adopt(
                    dbusmenu_server_new(state_->menu_path.c_str()));
            }
            dbusmenu_server_set_root(state_->menu_server.get(), icon->menu->exported.get());
        } else if (state_->menu_server) {
            dbusmenu_server_set_root(state_->menu_server.get(), nullptr);
        }
        return;
    }
    g_dbus_connection_emit_signal(state_->bus.get(), nullptr, state_->path.c_str(), ITEM_INTERFACE,
                                  signal, arguments, nullptr);
}

} // namespace casement::gtk
