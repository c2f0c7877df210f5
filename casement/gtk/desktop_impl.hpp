#pragma once
// The GTK state behind menus, tray icons and notifications, kept per application.

#include "casement/core/menu.hpp"
#include "casement/core/notification.hpp"
#include "casement/core/tray.hpp"
#include "casement/gtk/app_impl.hpp"
#include "casement/gtk/pixbuf.hpp"

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace casement {

// One menu item in the two forms a menu is shown in: a GTK widget (popped up by GTK or the
// XEmbed tray) and a D-Bus menu item (exported for a StatusNotifierItem host). Every setter
// changes both forms, so they cannot drift apart.
struct MenuItemImpl {
    enum class Look {
        Plain,
        Check,
        Icon, // an optional icon before the text (also every submenu's item)
        Separator,
    };
    // Runs when either form is chosen (main thread), with the check state already flipped.
    using Activated = std::function<void(MenuItemImpl& item)>;

    // Both forms, with no text yet; `activated` may be empty (a separator never activates).
    static std::shared_ptr<MenuItemImpl> make(std::weak_ptr<AppImpl> app, std::string id, Look look,
                                              Activated activated);

    void set_text(std::string text);
    void set_enabled(bool enabled);
    void set_accelerator(std::optional<Accelerator> accelerator);
    void set_checked(bool checked);        // Check only
    void set_icon(const OwnedImage* icon); // Icon only; null removes it
    void set_submenu(MenuImpl& menu);      // Icon only: the menu opens from this item

    std::weak_ptr<AppImpl> app;
    std::string id;
    Look look = Look::Plain;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    Activated activated;
    gtk::GObjectPtr<GtkWidget> widget;
    gtk::GObjectPtr<DbusmenuMenuitem> exported;
    GtkWidget* label = nullptr; // owned by `widget`; none for a separator
    GtkWidget* image = nullptr; // owned by `widget`; Icon only
    bool in_menu = false;
    bool syncing = false; // the check state is being set from here, not by the user
};

struct MenuImpl {
    // A menu with no items: a GTK menu and the root of an exported tree.
    static std::shared_ptr<MenuImpl> make();
    // Lays both forms out again with these items, in this order.
    void lay_out(std::vector<std::shared_ptr<MenuItemImpl>> items_);

    std::vector<std::shared_ptr<MenuItemImpl>> items;
    gtk::GObjectPtr<GtkWidget> popup;           // GtkMenu
    gtk::GObjectPtr<DbusmenuMenuitem> exported; // root of the exported tree
};

namespace gtk {
class SniItem;
class SniExport;
class XEmbedIcon;
} // namespace gtk

struct TrayIconImpl {
    std::weak_ptr<AppImpl> app;
    std::string id;
    std::string title; // the application's name, for hosts that list items
    std::string tooltip;
    std::optional<OwnedImage> image;
    std::shared_ptr<MenuImpl> menu;
    bool menu_on_left_click = true;
    bool visible = true;
    bool removed = false;
    bool xembed_wanted = false; // no StatusNotifierItem host shows it
    TrayIconEventHandler on_event;
    unsigned serial = 0; // 1 for the application's first icon, and so on

    // Shown through a StatusNotifierItem host when one is present, else through an XEmbed
    // tray; each part exists while it may be needed.
    std::unique_ptr<gtk::SniItem> sni;
    std::unique_ptr<gtk::XEmbedIcon> xembed;

    TrayIconImpl();
    ~TrayIconImpl();
    TrayIconImpl(const TrayIconImpl&) = delete;
    TrayIconImpl& operator=(const TrayIconImpl&) = delete;
};

namespace gtk {

// What the application keeps of menus, tray icons and notifications.
struct DesktopState {
    std::vector<MenuEventHandler> menu_listeners;
    std::map<std::string, std::shared_ptr<TrayIconImpl>, std::less<>> trays;
    unsigned tray_serial = 0;
    // The StatusNotifierItem object that serves every icon, while any is exported.
    std::weak_ptr<SniExport> sni_export;
    std::mutex notifications_lock; // the service may first be asked for from any thread
    std::shared_ptr<NotificationsImpl> notifications;
};

DesktopState& desktop_state(AppImpl& app);

// Delivers a menu event to every menu-event listener of the application (main thread).
void dispatch_menu_event(const std::weak_ptr<AppImpl>& app, const std::string& id);

// A tray icon's event: its handler first, then the menu if the event opens it. `trigger` is
// the toolkit's event behind it, if any (for the menu's pointer grab).
void deliver_tray_event(const std::shared_ptr<TrayIconImpl>& icon, TrayIconEvent event,
                        const GdkEvent* trigger);

// Switches an icon between its StatusNotifierItem and its XEmbed form: called with true when
// no StatusNotifierItem host shows it, with false once one does.
void use_xembed_fallback(const std::shared_ptr<TrayIconImpl>& icon, bool fallback);

// Pops a menu up at (x, y) in `relative_to`'s coordinates (the root window's when null). GTK
// takes its pointer grab from a trigger event; without one from the toolkit (a request over
// D-Bus or from a page) a release of the secondary button there, now, stands in.
void popup_menu_at(GtkMenu* menu, GdkWindow* relative_to, int x, int y, const GdkEvent* trigger);

} // namespace gtk
} // namespace casement
