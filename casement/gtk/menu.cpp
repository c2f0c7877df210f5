// Menus on GTK: every item is made as a GTK menu item (for menus that GTK pops up) and as a
// D-Bus menu item (for menus that a StatusNotifierItem host shows); either form's activation
// becomes one menu event for every listener of the application.

#include "casement/gtk/desktop_impl.hpp"

#include <exception>

namespace casement {

namespace {

using gtk::GObjectPtr;
using WeakApp = std::weak_ptr<AppImpl>;
using gtk::gtk_accelerator_text;

void on_widget_activate(GtkMenuItem*, gpointer data) {
    const auto* item = static_cast<std::weak_ptr<MenuItemImpl>*>(data);
    if (const auto impl = item->lock()) {
        gtk::dispatch_menu_event(impl->app, impl->id);
    }
}

void on_exported_activated(DbusmenuMenuitem*, guint, gpointer data) {
    const auto* item = static_cast<std::weak_ptr<MenuItemImpl>*>(data);
    if (const auto impl = item->lock()) {
        gtk::dispatch_menu_event(impl->app, impl->id);
    }
}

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

Result<MenuItem> MenuItem::make(const App& app, std::string id, std::string text, bool enabled,
                                std::optional<std::string> accelerator) {
    const auto checked = on_main_thread(app);
    if (!checked) {
        return checked.error();
    }
    auto impl = std::make_shared<MenuItemImpl>();
    impl->app = checked.value();
    impl->id = std::move(id);
    impl->text = std::move(text);
    impl->enabled = enabled;
    if (accelerator) {
        auto parsed = parse_accelerator(*accelerator);
        if (!parsed) {
            return parsed.error();
        }
        impl->accelerator = std::move(parsed.value());
    }

    // The label is shown as given: no mnemonic underscores.
    impl->widget = GObjectPtr<GtkWidget>::retain(gtk_menu_item_new_with_label(impl->text.c_str()));
    gtk_widget_set_sensitive(impl->widget.get(), enabled ? TRUE : FALSE);
    if (impl->accelerator) {
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(gtk_accelerator_text(*impl->accelerator).c_str(), &key, &modifiers);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(impl->widget.get()));
        if (key != 0 && GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
        }
    }
    gtk_widget_show(impl->widget.get());
    gtk::connect_owned(impl->widget.get(), "activate", G_CALLBACK(on_widget_activate),
                       new std::weak_ptr<MenuItemImpl>(impl));

    impl->exported = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    DbusmenuMenuitem* exported = impl->exported.get();
    dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_LABEL,
                                   escape_menu_label(impl->text).c_str());
    dbusmenu_menuitem_property_set_bool(exported, DBUSMENU_MENUITEM_PROP_ENABLED,
                                        enabled ? TRUE : FALSE);
    gtk::set_exported_shortcut(exported, impl->accelerator);
    gtk::connect_owned(exported, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(on_exported_activated), new std::weak_ptr<MenuItemImpl>(impl));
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

Result<Menu> Menu::with_items(const App& app, const std::vector<MenuItem>& items) {
    const auto checked = on_main_thread(app);
    if (!checked) {
        return checked.error();
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i].impl();
        if (!item || item->in_menu) {
            return Error{"menu item \"" + (item ? item->id : std::string()) +
                         "\" is already in a menu"};
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (items[j].impl() == item) {
                return Error{"menu item \"" + item->id + "\" is given twice"};
            }
        }
    }
    auto impl = std::make_shared<MenuImpl>();
    impl->popup = GObjectPtr<GtkWidget>::retain(gtk_menu_new());
    impl->exported = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    for (const auto& item : items) {
        item.impl()->in_menu = true;
        impl->items.push_back(item.impl());
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->popup.get()), item.impl()->widget.get());
        dbusmenu_menuitem_child_append(impl->exported.get(), item.impl()->exported.get());
    }
    return Menu{std::move(impl)};
}

std::vector<MenuItem> Menu::items() const {
    std::vector<MenuItem> out;
    for (const auto& item : impl_->items) {
        out.emplace_back(item);
    }
    return out;
}

void add_menu_event_listener(const App& app, MenuEventHandler handler) {
    if (app.impl() && handler) {
        gtk::desktop_state(*app.impl()).menu_listeners.push_back(std::move(handler));
    }
}

namespace gtk {

std::string gtk_accelerator_text(const Accelerator& accelerator) {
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
    static const std::map<std::string, std::string, std::less<>> gdk_names = {
        {"Space", "space"},        {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"}, {"Enter", "Return"},        {"Plus", "plus"},
        {"Minus", "minus"},        {"Comma", "comma"},         {"Period", "period"}};
    const auto named = gdk_names.find(accelerator.key);
    if (named != gdk_names.end()) {
        out += named->second;
    } else if (accelerator.key.size() == 1) {
        out += static_cast<char>(g_ascii_tolower(accelerator.key[0]));
    } else {
        out += accelerator.key;
    }
    return out;
}

void set_exported_shortcut(DbusmenuMenuitem* item, const std::optional<Accelerator>& accelerator) {
    if (!accelerator) {
        dbusmenu_menuitem_property_remove(item, DBUSMENU_MENUITEM_PROP_SHORTCUT);
        return;
    }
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

std::shared_ptr<DesktopState> make_desktop_state() {
    return std::make_shared<DesktopState>();
}

DesktopState& desktop_state(AppImpl& app) {
    return *app.desktop;
}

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
