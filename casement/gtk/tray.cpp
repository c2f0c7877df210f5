// Tray icons on GTK: the builder, the application's icons by id, and the choice between the
// StatusNotifierItem form (D-Bus, for hosts that speak it) and the XEmbed form (a system tray
// window) for each icon.

#include "casement/gtk/desktop_impl.hpp"
#include "casement/gtk/tray_sni.hpp"
#include "casement/gtk/tray_xembed.hpp"

#include <exception>

namespace casement {

TrayIconImpl::TrayIconImpl() = default;
TrayIconImpl::~TrayIconImpl() = default;

const std::string& TrayIcon::id() const {
    return impl_->id;
}

std::optional<App> TrayIcon::app() const {
    if (auto app = impl_->app.lock()) {
        return App{std::move(app)};
    }
    return std::nullopt;
}

Result<TrayIcon> TrayIconBuilder::build(const App& app) && {
    if (!app.impl()) {
        return Error{"no application"};
    }
    if (!app.on_main_thread()) {
        return Error{"tray icons are made on the main thread"};
    }
    auto& state = gtk::desktop_state(*app.impl());
    const unsigned serial = state.tray_serial + 1;
    std::string id = id_ ? *id_ : "tray-" + std::to_string(serial);
    if (state.trays.find(id) != state.trays.end()) {
        return Error{"a tray icon with the id \"" + id + "\" already exists"};
    }
    state.tray_serial = serial;

    auto impl = std::make_shared<TrayIconImpl>();
    impl->app = app.impl();
    impl->id = std::move(id);
    const auto& configuration = app.context().configuration;
    impl->title = configuration.product_name.value_or(configuration.identifier);
    impl->tooltip = tooltip_.value_or(std::string());
    if (icon_) {
        auto copied = copy_image(*icon_);
        if (copied) { // an image that is not one leaves the icon without
            impl->image = std::move(copied.value());
        }
    }
    if (menu_) {
        impl->menu = menu_->impl();
    }
    impl->menu_on_left_click = menu_on_left_click_;
    impl->on_event = std::move(on_tray_icon_event_);
    impl->serial = serial;

    state.trays.emplace(impl->id, impl);
    if (on_menu_event_) {
        state.menu_listeners.push_back(std::move(on_menu_event_));
    }
    // The StatusNotifierItem form looks for a host; until it knows, nothing is shown, and it
    // falls back to the XEmbed form when there is none.
    impl->sni = gtk::SniItem::start(impl);
    return TrayIcon{std::move(impl)};
}

std::optional<TrayIcon> tray_by_id(const App& app, std::string_view id) {
    if (!app.impl()) {
        return std::nullopt;
    }
    auto& trays = gtk::desktop_state(*app.impl()).trays;
    const auto found = trays.find(id);
    if (found == trays.end()) {
        return std::nullopt;
    }
    return TrayIcon{found->second};
}

namespace gtk {

void deliver_tray_event(const std::shared_ptr<TrayIconImpl>& icon, TrayIconEvent event,
                        const GdkEvent* trigger) {
    event.id = icon->id;
    const bool menu = opens_menu(event, icon->menu_on_left_click);
    if (icon->on_event) {
        TrayIcon handle{icon};
        try {
            auto handler = icon->on_event; // the handler may replace itself
            handler(handle, event);
        } catch (const std::exception&) {
            // A failing handler does not keep the menu from opening.
        }
    }
    if (!menu || !icon->menu || icon->menu->items.empty()) {
        return;
    }
    auto* popup = GTK_MENU(icon->menu->popup.get());
    if (trigger != nullptr) {
        gtk_menu_popup_at_pointer(popup, trigger);
        return;
    }
    // Asked over D-Bus: no toolkit event, only the host's position of the request. GTK takes
    // its pointer grab from a trigger event, so one stands in: a release of the secondary
    // button at that position, now, on the root window, from the seat's pointer.
    GdkWindow* root = gdk_get_default_root_window();
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
    std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> stand_in{gdk_event_new(GDK_BUTTON_RELEASE),
                                                                  gdk_event_free};
    auto& button = stand_in->button;
    button.window = GDK_WINDOW(g_object_ref(root)); // the event owns this reference
    button.time = GDK_CURRENT_TIME;
    button.x = button.x_root = event.position.x;
    button.y = button.y_root = event.position.y;
    button.button = GDK_BUTTON_SECONDARY;
    if (seat != nullptr) {
        gdk_event_set_device(stand_in.get(), gdk_seat_get_pointer(seat));
    }
    const GdkRectangle at{static_cast<int>(event.position.x), static_cast<int>(event.position.y), 1,
                          1};
    gtk_menu_popup_at_rect(popup, root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           stand_in.get());
}

void use_xembed_fallback(const std::shared_ptr<TrayIconImpl>& icon, bool fallback) {
    if (fallback && !icon->xembed) {
        icon->xembed = XEmbedIcon::make(icon);
    }
    if (icon->xembed) {
        icon->xembed->set_visible(fallback);
    }
}

GObjectPtr<GdkPixbuf> pixbuf_of(const OwnedImage& image) {
    GBytesPtr bytes{g_bytes_new(image.rgba.data(), image.rgba.size())};
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

} // namespace gtk
} // namespace casement
