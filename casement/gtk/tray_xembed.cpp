// XEmbed tray icons through GtkStatusIcon. GTK 3 deprecates it in favour of
// StatusNotifierItem hosts, but it is the one toolkit way into an XEmbed system tray, which
// is all some desktops have; so this file alone uses it, with the deprecation warnings off.
//
// What GtkStatusIcon reports: real button presses and releases (with double presses) and the
// icon's geometry; hovering only through its tooltip query, which becomes a Move. It has no
// enter or leave report, so those events never come from here.

#include "casement/gtk/tray_xembed.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace casement::gtk {

namespace {

using WeakIcon = std::weak_ptr<TrayIconImpl>;

std::optional<ScreenRect> icon_rect(GtkStatusIcon* status_icon) {
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(status_icon, nullptr, &area, nullptr) == FALSE) {
        return std::nullopt; // not embedded
    }
    return ScreenRect{static_cast<double>(area.x), static_cast<double>(area.y),
                      static_cast<double>(area.width), static_cast<double>(area.height)};
}

gboolean on_button(GtkStatusIcon* status_icon, GdkEventButton* event, gpointer data) {
    const auto icon = static_cast<WeakIcon*>(data)->lock();
    if (!icon) {
        return FALSE;
    }
    PointerButtonReport report = PointerButtonReport::Press;
    switch (event->type) {
    case GDK_BUTTON_PRESS:
        report = PointerButtonReport::Press;
        break;
    case GDK_2BUTTON_PRESS:
        report = PointerButtonReport::DoublePress;
        break;
    case GDK_3BUTTON_PRESS:
        report = PointerButtonReport::TriplePress;
        break;
    case GDK_BUTTON_RELEASE:
        report = PointerButtonReport::Release;
        break;
    default:
        return FALSE;
    }
    auto mapped =
        map_pointer_button(report, event->button, ScreenPosition{event->x_root, event->y_root});
    if (mapped) {
        mapped->rect = icon_rect(status_icon);
        deliver_tray_event(icon, std::move(*mapped), reinterpret_cast<GdkEvent*>(event));
    }
    // Handled here: GtkStatusIcon's own activate and popup-menu reactions stay out.
    return TRUE;
}

gboolean on_query_tooltip(GtkStatusIcon* status_icon, gint x, gint y, gboolean keyboard_mode,
                          GtkTooltip*, gpointer data) {
    const auto icon = static_cast<WeakIcon*>(data)->lock();
    if (icon && keyboard_mode == FALSE) {
        TrayIconEvent event;
        event.kind = TrayIconEventKind::Move;
        event.rect = icon_rect(status_icon);
        const ScreenRect origin = event.rect.value_or(ScreenRect{});
        event.position = ScreenPosition{origin.x + x, origin.y + y};
        deliver_tray_event(icon, std::move(event), nullptr);
    }
    return FALSE; // the tooltip text itself is GTK's to show
}

} // namespace

std::unique_ptr<XEmbedIcon> XEmbedIcon::make(const std::shared_ptr<TrayIconImpl>& icon) {
    GtkStatusIcon* status_icon = gtk_status_icon_new();
    auto owned = GObjectPtr<GObject>::adopt(G_OBJECT(status_icon));
    for (const char* signal : {"button-press-event", "button-release-event"}) {
        connect_owned(status_icon, signal, G_CALLBACK(on_button), new WeakIcon(icon));
    }
    connect_owned(status_icon, "query-tooltip", G_CALLBACK(on_query_tooltip), new WeakIcon(icon));
    auto made = std::make_unique<XEmbedIcon>(std::move(owned));
    made->update(*icon);
    return made;
}

void XEmbedIcon::update(const TrayIconImpl& icon) {
    auto* status_icon = GTK_STATUS_ICON(status_icon_.get());
    if (icon.image) {
        const auto pixbuf = pixbuf_of(*icon.image);
        gtk_status_icon_set_from_pixbuf(status_icon, pixbuf.get());
    } else {
        gtk_status_icon_set_from_pixbuf(status_icon, nullptr);
    }
    gtk_status_icon_set_title(status_icon, icon.title.c_str());
    gtk_status_icon_set_tooltip_text(status_icon,
                                     icon.tooltip.empty() ? nullptr : icon.tooltip.c_str());
}

XEmbedIcon::~XEmbedIcon() {
    if (status_icon_) {
        gtk_status_icon_set_visible(GTK_STATUS_ICON(status_icon_.get()), FALSE);
    }
}

bool XEmbedIcon::embedded() const {
    return gtk_status_icon_is_embedded(GTK_STATUS_ICON(status_icon_.get())) != FALSE;
}

void XEmbedIcon::set_visible(bool visible) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(status_icon_.get()), visible ? TRUE : FALSE);
}

} // namespace casement::gtk

#pragma GCC diagnostic pop

// Last: Xlib's headers define macros (Status, Bool) that other headers' names collide with.
#include <gdk/gdkx.h>

bool casement::gtk::XEmbedIcon::possible() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
}
