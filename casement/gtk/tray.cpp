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

// The icon holds the application weakly; once the application has ended, this answers nothing.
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
    // Ids default to "tray-" plus the next serial, so a third icon, built when two came before it,
    // gets "tray-3". The serial is stored only after the id proves free, so a refused duplicate
    // leaves the next default unchanged; an explicit id still uses up a serial.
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
    // The title falls back to the product name, then to the identifier.
    impl->title = title_ ? *title_ : configuration.product_name.value_or(configuration.identifier);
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
    // The builder's menu handler joins the application-wide list of menu listeners rather than
    // staying with this icon, so removing the icon does not remove the handler.
    if (on_menu_event_) {
        state.menu_listeners.push_back(std::move(on_menu_event_));
    }
    // The StatusNotifierItem form looks for a host; until it knows, nothing is shown, and it
    // falls back to the XEmbed form when there is none.
    impl->sni = gtk::SniItem::start(impl);
    return TrayIcon{std::move(impl)};
}

namespace {

// The icon, when it may still be changed from here.
Result<TrayIconImpl*> changeable(const std::shared_ptr<TrayIconImpl>& impl) {
    // Every setter passes these checks in this order: a live application, the main thread, an icon
    // not yet removed.
    const auto app = impl->app.lock();
    if (!app) {
        return Error{"the application is gone"};
    }
    if (!App{app}.on_main_thread()) {
        return Error{"tray icons are changed on the main thread"};
    }
    if (impl->removed) {
        return Error{"the tray icon \"" + impl->id + "\" was removed"};
    }
    return impl.get();
}

// Tells both forms that the icon changed.
void refresh(TrayIconImpl& icon, gtk::TrayChange change) {
    // Either form may be absent: the StatusNotifierItem is dropped on removal, and the XEmbed form
    // exists only once the fallback has made it.
    if (icon.sni) {
        icon.sni->changed(change);
    }
    if (icon.xembed) {
        icon.xembed->update(icon);
    }
}

} // namespace

Result<Ok> TrayIcon::set_icon(std::optional<Image> image) {
    auto icon = changeable(impl_);
    if (!icon) {
        return icon.error();
    }
    // Unlike build, an image that cannot be copied fails the call and keeps the old image; nullopt
    // clears it.
    std::optional<OwnedImage> copied;
    if (image) {
        auto c = copy_image(*image);
        if (!c) {
            return c.error();
        }
        copied = std::move(c.value());
    }
    (*icon)->image = std::move(copied);
    refresh(**icon, gtk::TrayChange::Icon);
    return Ok{};
}

Result<Ok> TrayIcon::set_menu(std::optional<Menu> menu) {
    auto icon = changeable(impl_);
    if (!icon) {
        return icon.error();
    }
    (*icon)->menu = menu ? menu->impl() : nullptr;
    refresh(**icon, gtk::TrayChange::Menu);
    return Ok{};
}

Result<Ok> TrayIcon::set_tooltip(std::optional<std::string> tooltip) {
    auto icon = changeable(impl_);
    if (!icon) {
        return icon.error();
    }
    (*icon)->tooltip = tooltip.value_or(std::string());
    refresh(**icon, gtk::TrayChange::Tooltip);
    return Ok{};
}

Result<Ok> TrayIcon::set_title(std::optional<std::string> title) {
    auto icon = changeable(impl_);
    if (!icon) {
        return icon.error();
    }
    (*icon)->title = title.value_or(std::string());
    refresh(**icon, gtk::TrayChange::Title);
    return Ok{};
}

Result<Ok> TrayIcon::set_visible(bool visible) {
    auto icon = changeable(impl_);
    if (!icon) {
        return icon.error();
    }
    // An unchanged value returns without touching either form.
    if ((*icon)->visible == visible) {
        return Ok{};
    }
    (*icon)->visible = visible;
    if (impl_->sni) {
        impl_->sni->changed(gtk::TrayChange::Status);
    }
    // Re-runs the fallback with the wish it already had, so the XEmbed form is made, shown or
    // hidden to match the new visibility.
    gtk::use_xembed_fallback(impl_, impl_->xembed_wanted);
    return Ok{};
}

Result<Ok> TrayIcon::set_show_menu_on_left_click(bool value) {
    auto icon = changeable(impl_);
    if (!icon) {
        return icon.error();
    }
    (*icon)->menu_on_left_click = value;
    return Ok{};
}

Result<Ok> TrayIcon::set_on_event(TrayIconEventHandler handler) {
    auto icon = changeable(impl_);
    if (!icon) {
        return icon.error();
    }
    (*icon)->on_event = std::move(handler);
    return Ok{};
}

bool TrayIcon::removed() const {
    return impl_->removed;
}

bool TrayIcon::shown() const {
    // Visibility alone does not settle it: true only when one form is actually shown by a host or
    // embedded in a tray.
    if (impl_->removed || !impl_->visible) {
        return false;
    }
    return (impl_->sni && impl_->sni->shown()) || (impl_->xembed && impl_->xembed->embedded());
}

// Without an application or off the main thread nothing is removed. The returned handle keeps the
// icon object alive but marked removed, so every setter on it fails from then on.
std::optional<TrayIcon> remove_tray_by_id(const App& app, std::string_view id) {
    if (!app.impl() || !app.on_main_thread()) {
        return std::nullopt;
    }
    auto& trays = gtk::desktop_state(*app.impl()).trays;
    const auto found = trays.find(id);
    if (found == trays.end()) {
        return std::nullopt;
    }
    auto icon = found->second;
    trays.erase(found);
    icon->removed = true;
    // Unexports the item (the watcher sees its name go) and hides the XEmbed form.
    icon->sni.reset();
    icon->xembed.reset();
    return TrayIcon{std::move(icon)};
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

namespace {
// How long an XEmbed tray has to embed the icon before its absence is reported.
constexpr guint XEMBED_GRACE_SECONDS = 3;
} // namespace

void deliver_tray_event(const std::shared_ptr<TrayIconImpl>& icon, TrayIconEvent event,
                        const GdkEvent* trigger) {
    event.id = icon->id;
    // Whether the event opens the menu is decided before the handler runs, so a handler that
    // changes menu_on_left_click affects only later events.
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
    // Nothing opens when the event does not call for the menu, or when the menu is missing or has
    // no items.
    if (!menu || !icon->menu || icon->menu->items.empty()) {
        return;
    }
    // No window is given, so with a trigger event the menu opens at the pointer.
    popup_menu_at(GTK_MENU(icon->menu->popup.get()), nullptr, static_cast<int>(event.position.x),
                  static_cast<int>(event.position.y), trigger);
}

// With a real trigger and no window, the menu opens at the pointer. Otherwise it opens at a 1x1
// rectangle at (x, y) in relative_to or the root window; with no trigger, a made-up
// secondary-button release carrying the seat's pointer is passed, so GTK has an event to place the
// menu with.
void popup_menu_at(GtkMenu* popup, GdkWindow* relative_to, int x, int y, const GdkEvent* trigger) {
    if (trigger != nullptr && relative_to == nullptr) {
        gtk_menu_popup_at_pointer(popup, trigger);
        return;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkWindow* window = relative_to != nullptr ? relative_to : root;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> stand_in{gdk_event_new(GDK_BUTTON_RELEASE),
                                                                  gdk_event_free};
    auto& button = stand_in->button;
    button.window = GDK_WINDOW(g_object_ref(window)); // the event owns this reference
    button.time = GDK_CURRENT_TIME;
    button.x = x;
    button.y = y;
    button.x_root = x;
    button.y_root = y;
    button.button = GDK_BUTTON_SECONDARY;
    if (seat != nullptr) {
        gdk_event_set_device(stand_in.get(), gdk_seat_get_pointer(seat));
    }
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(popup, window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger != nullptr ? trigger : stand_in.get());
}

void use_xembed_fallback(const std::shared_ptr<TrayIconImpl>& icon, bool fallback) {
    if (icon->removed) {
        return;
    }
    // The wish is stored even when no XEmbed form can be made, so set_visible can repeat it later.
    icon->xembed_wanted = fallback;
    // An XEmbed tray is an X11 window; on other displays (Wayland) only a StatusNotifierItem
    // host can show the icon, and GtkStatusIcon there only raises toolkit criticals.
    if (!XEmbedIcon::possible()) {
        // The absence of any tray is reported only while the fallback is wanted for a visible
        // icon, and only once a run under the "tray" kind.
        if (fallback && icon->visible) {
            if (const auto app = icon->app.lock()) {
                report_once(*app, "tray",
                            "no StatusNotifierItem host on the session bus to show the tray "
                            "icon in (this display has no XEmbed tray)");
            }
        }
        return;
    }
    // The XEmbed form is made only once per icon; the timer holds a weak reference, so it does not
    // keep a removed icon alive.
    if (fallback && icon->visible && !icon->xembed) {
        icon->xembed = XEmbedIcon::make(icon);
        // A tray embeds the icon within moments; one that has not by then is not there.
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, XEMBED_GRACE_SECONDS,
            [](gpointer data) -> gboolean {
                const auto shown = static_cast<std::weak_ptr<TrayIconImpl>*>(data)->lock();
                const auto app = shown ? shown->app.lock() : nullptr;
                // Every condition is checked again when the timer fires, because the icon may have
                // been removed, hidden or taken up by a host in the meantime.
                if (app && !shown->removed && shown->visible && shown->xembed_wanted &&
                    shown->xembed && !shown->xembed->embedded()) {
                    report_once(*app, "tray",
                                "no system tray to show the tray icon in (no StatusNotifierItem "
                                "host on the session bus, no XEmbed tray on the display)");
                }
                // The timer runs once; its destroy function then frees the weak reference.
                return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<TrayIconImpl>(icon),
            [](gpointer data) { delete static_cast<std::weak_ptr<TrayIconImpl>*>(data); });
    }
    if (icon->xembed) {
        // An existing form is shown only while it is wanted and the icon is visible, e.g. a host
        // appearing later hides it without destroying it.
        icon->xembed->set_visible(fallback && icon->visible);
    }
}

} // namespace gtk
} // namespace casement
