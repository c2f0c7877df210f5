// StatusNotifierItem: each icon is an item at /StatusNotifierItem under a well-known name of
// its own, registered with org.kde.StatusNotifierWatcher by that name; its menu is served by
// libdbusmenu. A watcher forgets an item when its name leaves the bus, so removing an icon
// releases its name.
//
// All items share the session bus connection (libdbusmenu serves menus on it), where one
// object can sit at /StatusNotifierItem: that object serves every item, each by the bus name
// a call was addressed to. Everything here runs on the main thread: the calls are asynchronous
// and their callbacks come through the default main context.

#include "casement/gtk/tray_sni.hpp"

#include <unistd.h>

#include <map>
#include <string>
#include <string_view>

namespace casement::gtk {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* NO_MENU_PATH = "/NO_DBUSMENU";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr const char* ITEM_PROPERTIES[] = {
    "Category",          "Id",       "Title",      "Status",
    "WindowId",          "IconName", "IconPixmap", "OverlayIconName",
    "AttentionIconName", "ToolTip",  "ItemIsMenu", "Menu"};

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
using WeakExport = std::weak_ptr<SniExport>;

gpointer weak_data(const std::shared_ptr<SniItem::State>& state) {
    return new WeakState(state);
}
void free_weak(gpointer data) {
    delete static_cast<WeakState*>(data);
}

} // namespace

// The one item object on the connection, and the items it serves by bus name.
class SniExport {
public:
    explicit SniExport(GObjectPtr<GDBusConnection> bus) : bus_(std::move(bus)) {}
    SniExport(const SniExport&) = delete;
    SniExport& operator=(const SniExport&) = delete;
    ~SniExport() {
        if (object_id_ != 0) {
            g_dbus_connection_unregister_object(bus_.get(), object_id_);
        }
    }

    // The application's export on `bus`, made at the first item.
    static std::shared_ptr<SniExport> of(DesktopState& desktop, GObjectPtr<GDBusConnection> bus);

    void serve(const std::string& name, const std::shared_ptr<SniItem::State>& item) {
        items_[name] = item;
    }
    void forget(const std::string& name) { items_.erase(name); }
    std::shared_ptr<SniItem::State> item(const char* name) const {
        const auto found = items_.find(name != nullptr ? name : "");
        return found == items_.end() ? nullptr : found->second.lock();
    }

private:
    GObjectPtr<GDBusConnection> bus_;
    NodeInfoPtr node_{g_dbus_node_info_new_for_xml(ITEM_XML, nullptr)};
    guint object_id_ = 0;
    std::map<std::string, WeakState, std::less<>> items_;
};

struct SniItem::State {
    std::weak_ptr<TrayIconImpl> icon;
    GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GObjectPtr<GDBusConnection> bus;
    std::shared_ptr<SniExport> exported;
    GObjectPtr<DbusmenuServer> menu_server;
    std::string bus_name;
    std::string served_as; // the name the export serves it under
    std::string menu_path;
    guint own_id = 0;
    guint watch_id = 0;
    guint host_signal_id = 0;
    bool name_settled = false; // acquired or lost
    bool name_owned = false;
    bool watcher_present = false;
    bool registering = false;
    bool registered = false;
    bool host_present = false; // the watcher has a host that shows items

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        g_cancellable_cancel(cancellable.get());
        if (host_signal_id != 0) {
            g_dbus_connection_signal_unsubscribe(bus.get(), host_signal_id);
        }
        if (watch_id != 0) {
            g_bus_unwatch_name(watch_id);
        }
        if (own_id != 0) {
            g_bus_unown_name(own_id); // the watcher sees the item's name go
        }
        if (exported && !served_as.empty()) {
            exported->forget(served_as);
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

// A property of the item (floating), or null for a name it does not have.
GVariant* property_value(const SniItem::State& state, const TrayIconImpl& icon,
                         std::string_view property) {
    if (property == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (property == "Id") {
        return g_variant_new_string(icon.id.c_str());
    }
    if (property == "Title") {
        return g_variant_new_string(icon.title.c_str());
    }
    if (property == "Status") {
        // Hosts hide passive items: the protocol's way of hiding an icon.
        return g_variant_new_string(icon.visible ? "Active" : "Passive");
    }
    if (property == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName") {
        return g_variant_new_string(""); // the picture is in IconPixmap
    }
    if (property == "IconPixmap") {
        return pixmaps(icon);
    }
    if (property == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(icon), icon.tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") {
        // Hosts show the menu on the primary button themselves only when asked to.
        return g_variant_new_boolean(icon.menu && icon.menu_on_left_click ? TRUE : FALSE);
    }
    if (property == "Menu") {
        return g_variant_new_object_path(icon.menu ? state.menu_path.c_str() : NO_MENU_PATH);
    }
    return nullptr;
}

// org.freedesktop.DBus.Properties of the item: Get and GetAll; nothing is writable.
void properties_call(const SniItem::State& state, const TrayIconImpl& icon, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string_view call(method);
    if (call == "Get" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        const char* name = nullptr;
        g_variant_get(parameters, "(&s&s)", nullptr, &name);
        if (GVariant* value = property_value(state, icon, name)) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            return;
        }
        g_dbus_method_invocation_return_error(
            invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return;
    }
    if (call == "GetAll") {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
        for (const char* name : ITEM_PROPERTIES) {
            g_variant_builder_add(&all, "{sv}", name, property_value(state, icon, name));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY,
                                          "the item's properties are read-only");
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer data) {
    // The item the caller addressed, by the bus name it called.
    const auto exported = static_cast<WeakExport*>(data)->lock();
    const auto state = exported ? exported->item(g_dbus_message_get_destination(
                                      g_dbus_method_invocation_get_message(invocation)))
                                : nullptr;
    const auto icon = state ? state->icon.lock() : nullptr;
    if (!icon) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                              "no such item");
        return;
    }
    if (std::string_view(interface) == PROPERTIES_INTERFACE) {
        properties_call(*state, *icon, method, parameters, invocation);
        return;
    }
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
    if (auto event = map_sni_request(*request, x, y)) {
        deliver_tray_event(icon, std::move(*event), nullptr);
    }
}

// No property functions: property calls come to method_call, which knows the item called.
const GDBusInterfaceVTable ITEM_VTABLE = {method_call, nullptr, nullptr, {}};

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error{raw};
    const auto state = static_cast<WeakState*>(data)->lock();
    free_weak(data);
    bool host = true; // a watcher that cannot say is taken at its word that items are shown
    if (reply != nullptr) {
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
            host = g_variant_get_boolean(boxed) != FALSE;
        }
        if (boxed != nullptr) {
            g_variant_unref(boxed);
        }
        g_variant_unref(reply);
    }
    if (!state || !state->registered) {
        return;
    }
    state->host_present = host;
    // A watcher with no host shows nothing: the XEmbed tray may.
    state->fall_back(!host);
}

void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                    GVariant*, gpointer data) {
    const std::string_view name(signal);
    const bool registered = name == "StatusNotifierHostRegistered";
    if (!registered && name != "StatusNotifierHostUnregistered") {
        return; // the items' own comings and goings
    }
    const auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->registered) {
        return;
    }
    state->host_present = registered;
    state->fall_back(!registered);
}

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
    if (!state->registered) {
        state->fall_back(true); // a watcher that refuses the item leaves the XEmbed tray to it
        return;
    }
    g_dbus_connection_call(state->bus.get(), WATCHER_NAME, WATCHER_PATH, PROPERTIES_INTERFACE,
                           "Get",
                           g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           state->cancellable.get(), on_host_answer, weak_data(state));
}

void try_register(const std::shared_ptr<SniItem::State>& state) {
    if (!state->watcher_present || !state->name_settled || state->registering ||
        state->registered) {
        return;
    }
    // The watcher looks an item up at the default path under the name it is given, and drops
    // it when that name leaves the bus. Without its own name (someone took it), the item is
    // given by path, which the watcher pairs with the connection's unique name.
    const std::string service = state->name_owned ? state->bus_name : std::string(ITEM_PATH);
    state->registering = true;
    g_dbus_connection_call(state->bus.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, state->cancellable.get(),
                           on_registered, weak_data(state));
}

// Serves the item under `name` (its own, or the connection's unique name when it has none).
void serve_as(SniItem::State& state, const std::string& name) {
    if (!state.served_as.empty()) {
        state.exported->forget(state.served_as);
    }
    state.served_as = name;
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    if (const auto state = static_cast<WeakState*>(data)->lock()) {
        state->name_settled = true;
        state->name_owned = true;
        serve_as(*state, state->bus_name);
        state->exported->serve(state->bus_name, state);
        try_register(state);
    }
}

void on_name_lost(GDBusConnection* bus, const gchar*, gpointer data) {
    if (const auto state = static_cast<WeakState*>(data)->lock()) {
        state->name_settled = true;
        state->name_owned = false;
        const std::string unique = bus != nullptr ? g_dbus_connection_get_unique_name(bus) : "";
        serve_as(*state, unique);
        state->exported->serve(unique, state);
        try_register(state); // by path, under the unique name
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
    const auto icon = state->icon.lock();
    const auto app = icon ? icon->app.lock() : nullptr;
    if (!app) {
        return;
    }
    state->exported =
        SniExport::of(desktop_state(*app), GObjectPtr<GDBusConnection>::retain(bus.get()));
    if (!state->exported) {
        state->fall_back(true);
        return;
    }
    state->bus = std::move(bus);
    if (icon->menu) {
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
    // Hosts come and go while the watcher stays ("...Unregistered" is not in every watcher).
    state->host_signal_id = g_dbus_connection_signal_subscribe(
        state->bus.get(), WATCHER_NAME, WATCHER_NAME, nullptr, WATCHER_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, weak_data(state), free_weak);
}

} // namespace

std::unique_ptr<SniItem> SniItem::start(const std::shared_ptr<TrayIconImpl>& icon) {
    auto state = std::make_shared<State>();
    state->icon = icon;
    const std::string pid = std::to_string(::getpid());
    const std::string serial = std::to_string(icon->serial);
    state->bus_name = std::string(ITEM_INTERFACE) + "-" + pid + "-" + serial;
    // Menus share the connection, so each has a path of its own.
    state->menu_path = icon->serial == 1 ? std::string("/MenuBar") : "/MenuBar/" + serial;
    g_bus_get(G_BUS_TYPE_SESSION, state->cancellable.get(), on_bus, weak_data(state));
    return std::make_unique<SniItem>(std::move(state));
}

SniItem::~SniItem() = default;

bool SniItem::shown() const {
    return state_->registered && state_->host_present;
}

std::shared_ptr<SniExport> SniExport::of(DesktopState& desktop, GObjectPtr<GDBusConnection> bus) {
    if (auto existing = desktop.sni_export.lock()) {
        return existing;
    }
    auto made = std::make_shared<SniExport>(std::move(bus));
    GError* raw = nullptr;
    made->object_id_ = g_dbus_connection_register_object(
        made->bus_.get(), ITEM_PATH, made->node_->interfaces[0], &ITEM_VTABLE, new WeakExport(made),
        [](gpointer d) { delete static_cast<WeakExport*>(d); }, &raw);
    GErrorPtr error{raw};
    if (made->object_id_ == 0) {
        return nullptr;
    }
    desktop.sni_export = made;
    return made;
}

void SniItem::changed(TrayChange change) {
    const auto icon = state_->icon.lock();
    if (!icon || !state_->bus || !state_->exported) {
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
    g_dbus_connection_emit_signal(state_->bus.get(), nullptr, ITEM_PATH, ITEM_INTERFACE, signal,
                                  arguments, nullptr);
}

} // namespace casement::gtk
