// Menus on GTK: the one native menu item, made as a GTK menu item (for menus that GTK pops up)
// and as a D-Bus menu item (for menus that a StatusNotifierItem host shows), and the native
// menu that holds such items. The application's own menu items and the menus pages make are
// both built from them. An application item's activation, in either form, becomes one menu
// event for every listener of the application.

#include "casement/gtk/desktop_impl.hpp"

#include <exception>

namespace casement {

namespace {

using gtk::GObjectPtr;
using WeakItem = std::weak_ptr<MenuItemImpl>;

// Edge length in pixels to which set_icon scales the icon of the popped-up widget. The exported
// D-Bus icon is sent at full size.
constexpr int MENU_ICON_SIZE = 16;

// GTK's accelerator text for the label of a popped-up item ("<Control><Shift>q").
std::string gtk_accelerator_text(const Accelerator& accelerator) {
    // Modifiers go in a fixed order (Control, Alt, Shift, Super) and the key comes last. For
    // example, control and shift with key "Q" give "<Control><Shift>q".
    std::string out;
    if (accelerator.control) {
        out += "<Control>";
    }
    if (accelerator.alt) {
        out += "<Alt>";
    }
    if (accelerator.shift) {
        out += "<Shift>";
    }
    if (accelerator.super) {
        out += "<Super>";
    }
    // Framework key names that GDK spells differently. Any other name longer than one character is
    // passed on unchanged.
    static const std::map<std::string, std::string, std::less<>> gdk_names = {
        {"Space", "space"},        {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"}, {"Enter", "Return"},        {"Plus", "plus"},
        {"Minus", "minus"},        {"Comma", "comma"},         {"Period", "period"}};
    const auto named = gdk_names.find(accelerator.key);
    if (named != gdk_names.end()) {
        out += named->second;
    } else if (accelerator.key.size() == 1) {
        // A single character is lowercased, so "Q" becomes "q".
        out += static_cast<char>(g_ascii_tolower(accelerator.key[0]));
    } else {
        out += accelerator.key;
    }
    return out;
}

// Sets (or, with none, removes) the D-Bus menu protocol's shortcut of an exported item.
void set_exported_shortcut(DbusmenuMenuitem* item, const std::optional<Accelerator>& accelerator) {
    // With no accelerator, the property is removed, so the host shows no shortcut at all.
    if (!accelerator) {
        dbusmenu_menuitem_property_remove(item, DBUSMENU_MENUITEM_PROP_SHORTCUT);
        return;
    }
    // The shortcut property is a list of key combinations ("aas"). The keys from
    // menu_shortcut_keys form one combination, and that combination is its only element.
    GVariantBuilder combination;
    g_variant_builder_init(&combination, G_VARIANT_TYPE("as"));
    for (const auto& key : menu_shortcut_keys(*accelerator)) {
        g_variant_builder_add(&combination, "s", key.c_str());
    }
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&shortcut, g_variant_builder_end(&combination));
    // Takes the floating reference of the new value.
    dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                           g_variant_builder_end(&shortcut));
}

// Maps the item's bool to the D-Bus menu protocol's integer toggle state.
int toggle_state(bool checked) {
    return checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                   : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED;
}

// GTK has already toggled a check widget when this runs, so the new state is read from the widget
// and copied to the exported item. The syncing check skips any activation caused by set_checked's
// own set_active call, so a change made from code is not reported as a click. If the item is gone,
// the weak pointer locks to null and nothing happens.
void on_widget_activate(GtkMenuItem*, gpointer data) {
    const auto item = static_cast<WeakItem*>(data)->lock();
    if (!item || item->syncing) {
        return;
    }
    if (item->look == MenuItemImpl::Look::Check) {
        item->checked =
            gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget.get())) != FALSE;
        dbusmenu_menuitem_property_set_int(
            item->exported.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, toggle_state(item->checked));
    }
    if (item->activated) {
        item->activated(*item);
    }
}

// Runs when the host reports a click on the exported item. Here set_checked updates both forms,
// because the exported toggle state does not change by itself.
void on_exported_activated(DbusmenuMenuitem*, guint, gpointer data) {
    const auto item = static_cast<WeakItem*>(data)->lock();
    if (!item) {
        return;
    }
    if (item->look == MenuItemImpl::Look::Check) {
        item->set_checked(!item->checked); // the host only reports the click
    }
    if (item->activated) {
        item->activated(*item);
    }
}

// A menu item widget whose child shows an optional icon and then the text.
GtkWidget* item_with_icon(MenuItemImpl& item) {
    // Stores the image and the label on the item so that set_icon and set_text can find them. The
    // image is never shown here, so it stays hidden until set_icon gives it an icon. The accel
    // label lets set_accelerator show the shortcut.
    GtkWidget* widget = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    item.image = gtk_image_new();
    item.label = gtk_accel_label_new("");
    gtk_label_set_xalign(GTK_LABEL(item.label), 0);
    gtk_box_pack_start(GTK_BOX(box), item.image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), item.label, TRUE, TRUE, 0);
    gtk_widget_show(box);
    gtk_widget_show(item.label);
    gtk_container_add(GTK_CONTAINER(widget), box);
    return widget;
}

// Guards every menu-making entry point: it fails without an application or off the main thread,
// and otherwise yields the application.
Result<std::shared_ptr<AppImpl>> on_main_thread(const App& app) {
    if (!app.impl()) {
        return Error{"no application"};
    }
    if (!app.on_main_thread()) {
        return Error{"menus are made on the main thread"};
    }
    return app.impl();
}

} // namespace

// Builds the GTK widget and the exported item together, both with empty labels; callers set the
// text afterwards.
std::shared_ptr<MenuItemImpl> MenuItemImpl::make(std::weak_ptr<AppImpl> app, std::string id,
                                                 Look look, Activated activated) {
    auto item = std::make_shared<MenuItemImpl>();
    item->app = std::move(app);
    item->id = std::move(id);
    item->look = look;
    item->activated = std::move(activated);

    GtkWidget* widget = nullptr;
    switch (look) {
    case Look::Plain:
        widget = gtk_menu_item_new_with_label("");
        break;
    case Look::Check:
        widget = gtk_check_menu_item_new_with_label("");
        break;
    case Look::Icon:
        widget = item_with_icon(*item);
        break;
    case Look::Separator:
        widget = gtk_separator_menu_item_new();
        break;
    }
    // retain sinks the new widget's floating reference, so the item keeps its widget after lay_out
    // removes it from a menu.
    item->widget = GObjectPtr<GtkWidget>::retain(widget);
    // Plain and Check items use the label child made by *_new_with_label, and Icon items already
    // have a label from item_with_icon. A separator keeps a null label, so set_text then touches
    // only the exported item.
    if (item->label == nullptr && look != Look::Separator) {
        // The label is shown as given: no mnemonic underscores.
        item->label = gtk_bin_get_child(GTK_BIN(widget));
    }
    // The new exported item is adopted, not retained: its reference is already ours.
    item->exported = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    DbusmenuMenuitem* exported = item->exported.get();
    if (look == Look::Separator) {
        dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
        // Each connection owns its own heap WeakItem, which is freed with the connection. The
        // pointer is weak because the item owns both objects; a strong one would keep it alive
        // forever. Separators get no handlers.
        gtk::connect_owned(widget, "activate", G_CALLBACK(on_widget_activate), new WeakItem(item));
        gtk::connect_owned(exported, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                           G_CALLBACK(on_exported_activated), new WeakItem(item));
    }
    if (look == Look::Check) {
        dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        // Gives the exported item an unchecked toggle state from the start.
        item->set_checked(false);
    }
    // A menu shell shows only visible children.
    gtk_widget_show(widget);
    return item;
}

// The GTK label gets the text as plain text. The exported label goes through escape_menu_label
// first.
void MenuItemImpl::set_text(std::string text_) {
    text = std::move(text_);
    if (label != nullptr) {
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    }
    dbusmenu_menuitem_property_set(exported.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                   escape_menu_label(text).c_str());
}

void MenuItemImpl::set_enabled(bool enabled_) {
    enabled = enabled_;
    gtk_widget_set_sensitive(widget.get(), enabled ? TRUE : FALSE);
    dbusmenu_menuitem_property_set_bool(exported.get(), DBUSMENU_MENUITEM_PROP_ENABLED,
                                        enabled ? TRUE : FALSE);
}

// The accelerator is only displayed on the accel label; no accelerator group is involved. With no
// accelerator, key stays 0 and modifiers stay empty, which clears the shown shortcut. Text that
// GTK cannot parse also leaves key at 0, so nothing is shown.
void MenuItemImpl::set_accelerator(std::optional<Accelerator> accelerator_) {
    accelerator = std::move(accelerator_);
    if (label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
        guint key = 0;
        GdkModifierType modifiers{};
        if (accelerator) {
            gtk_accelerator_parse(gtk_accelerator_text(*accelerator).c_str(), &key, &modifiers);
        }
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    }
    set_exported_shortcut(exported.get(), accelerator);
}

// Does nothing on non-check items. Raising syncing around set_active keeps on_widget_activate from
// treating this change as a user click.
void MenuItemImpl::set_checked(bool checked_) {
    if (look != Look::Check) {
        return;
    }
    checked = checked_;
    syncing = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget.get()), checked ? TRUE : FALSE);
    syncing = false;
    dbusmenu_menuitem_property_set_int(exported.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       toggle_state(checked));
}

// Only Icon items have an image, so all other looks ignore this call. A null icon clears and hides
// the image and removes the exported icon data.
void MenuItemImpl::set_icon(const OwnedImage* icon) {
    if (image == nullptr) {
        return;
    }
    if (icon == nullptr) {
        gtk_image_clear(GTK_IMAGE(image));
        gtk_widget_hide(image);
        dbusmenu_menuitem_property_remove(exported.get(), DBUSMENU_MENUITEM_PROP_ICON_DATA);
        return;
    }
    const auto full = gtk::pixbuf_of(*icon);
    // Always scaled to 16×16 whatever the aspect ratio, so a 32×16 image is squeezed.
    auto scaled = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(full.get(), MENU_ICON_SIZE, MENU_ICON_SIZE, GDK_INTERP_BILINEAR));
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), scaled.get());
    gtk_widget_show(image);
    gchar* png = nullptr;
    gsize size = 0;
    // The exported item gets the full-size image as PNG bytes. If encoding fails, it keeps its
    // previous icon data. GCharPtr frees the buffer after the property is set.
    if (gdk_pixbuf_save_to_buffer(full.get(), &png, &size, "png", nullptr, nullptr) != FALSE) {
        const gtk::GCharPtr owned(png);
        dbusmenu_menuitem_property_set_byte_array(exported.get(), DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                  reinterpret_cast<const guchar*>(owned.get()),
                                                  size);
    }
}

// After this call, the menu's exported root is this item's own exported node, so later lay_out
// calls on the submenu append its children under this item. Items laid out before the call stay
// under the menu's previous root.
void MenuItemImpl::set_submenu(MenuImpl& menu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget.get()), menu.popup.get());
    dbusmenu_menuitem_property_set(exported.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    // In the exported tree a submenu's items hang under the submenu's own item.
    menu.exported = GObjectPtr<DbusmenuMenuitem>::retain(exported.get());
}

// gtk_menu_new returns a floating widget, which retain sinks. The exported root is a fresh,
// unattached item.
std::shared_ptr<MenuImpl> MenuImpl::make() {
    auto menu = std::make_shared<MenuImpl>();
    menu->popup = GObjectPtr<GtkWidget>::retain(gtk_menu_new());
    menu->exported = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    return menu;
}

// Empties both forms before appending the new items in order, so calling it again replaces the
// layout instead of adding to it.
void MenuImpl::lay_out(std::vector<std::shared_ptr<MenuItemImpl>> items_) {
    GtkContainer* shell = GTK_CONTAINER(popup.get());
    GList* shown = gtk_container_get_children(shell);
    for (GList* l = shown; l != nullptr; l = l->next) {
        gtk_container_remove(shell, GTK_WIDGET(l->data)); // each item keeps its own reference
    }
    g_list_free(shown);
    // The children list belongs to the exported item and changes as children are deleted, so the
    // loop walks a copy.
    GList* exported_children = g_list_copy(dbusmenu_menuitem_get_children(exported.get()));
    for (GList* l = exported_children; l != nullptr; l = l->next) {
        dbusmenu_menuitem_child_delete(exported.get(), DBUSMENU_MENUITEM(l->data));
    }
    g_list_free(exported_children);

    items = std::move(items_);
    for (const auto& item : items) {
        // Marks the item so that with_items rejects putting it into a second menu.
        item->in_menu = true;
        gtk_menu_shell_append(GTK_MENU_SHELL(popup.get()), item->widget.get());
        dbusmenu_menuitem_child_append(exported.get(), item->exported.get());
    }
}

// Checks the thread and parses the accelerator before anything is built, so a bad accelerator
// creates no widgets. Text, enabled state and accelerator are then applied to both forms.
Result<MenuItem> MenuItem::make(const App& app, std::string id, std::string text, bool enabled,
                                std::optional<std::string> accelerator) {
    const auto checked = on_main_thread(app);
    if (!checked) {
        return checked.error();
    }
    std::optional<Accelerator> parsed;
    if (accelerator) {
        auto read = parse_accelerator(*accelerator);
        if (!read) {
            return read.error();
        }
        parsed = std::move(read.value());
    }
    auto impl =
        MenuItemImpl::make(checked.value(), std::move(id), MenuItemImpl::Look::Plain,
                           [](MenuItemImpl& item) { gtk::dispatch_menu_event(item.app, item.id); });
    impl->set_text(std::move(text));
    impl->set_enabled(enabled);
    impl->set_accelerator(std::move(parsed));
    return MenuItem{std::move(impl)};
}

const std::string& MenuItem::id() const {
    return impl_->id;
}
const std::string& MenuItem::text() const {
    return impl_->text;
}
bool MenuItem::enabled() const {
    return impl_->enabled;
}
const std::optional<Accelerator>& MenuItem::accelerator() const {
    return impl_->accelerator;
}

// Every item is validated before the menu is made, so a failure creates no menu and marks no item.
// For example, [a, b, a] fails at the third entry with "given twice".
Result<Menu> Menu::with_items(const App& app, const std::vector<MenuItem>& items) {
    const auto checked = on_main_thread(app);
    if (!checked) {
        return checked.error();
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i].impl();
        if (!item || item->in_menu) {
            // A handle without an implementation is reported with an empty id.
            return Error{"menu item \"" + (item ? item->id : std::string()) +
                         "\" is already in a menu"};
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (items[j].impl() == item) {
                return Error{"menu item \"" + item->id + "\" is given twice"};
            }
        }
    }
    auto impl = MenuImpl::make();
    std::vector<std::shared_ptr<MenuItemImpl>> laid;
    for (const auto& item : items) {
        laid.push_back(item.impl());
    }
    impl->lay_out(std::move(laid));
    return Menu{std::move(impl)};
}

// The returned handles share the menu's own item implementations; they are not copies.
std::vector<MenuItem> Menu::items() const {
    std::vector<MenuItem> out;
    for (const auto& item : impl_->items) {
        out.emplace_back(item);
    }
    return out;
}

// A missing application or an empty handler is ignored without error.
void add_menu_event_listener(const App& app, MenuEventHandler handler) {
    if (app.impl() && handler) {
        gtk::desktop_state(*app.impl()).menu_listeners.push_back(std::move(handler));
    }
}

namespace gtk {

std::shared_ptr<DesktopState> make_desktop_state() {
    return std::make_shared<DesktopState>();
}

DesktopState& desktop_state(AppImpl& app) {
    return *app.desktop;
}

// Does nothing once the application is gone. Listeners run in the order they were added; only
// exceptions derived from std::exception are caught.
void dispatch_menu_event(const std::weak_ptr<AppImpl>& weak, const std::string& id) {
    const auto impl = weak.lock();
    if (!impl) {
        return;
    }
    App app{impl};
    // A copy: a listener may add listeners.
    const auto listeners = desktop_state(*impl).menu_listeners;
    const MenuEvent event{id};
    for (const auto& listener : listeners) {
        try {
            listener(app, event);
        } catch (const std::exception&) {
            // A failing listener does not keep the event from the others.
        }
    }
}

} // namespace gtk
} // namespace casement
