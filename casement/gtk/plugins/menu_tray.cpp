// The "menu" and "tray" command groups: menus and tray icons that pages make, held by id.
//
// A page menu node is the portable tree node plus its two native forms: a GTK widget (for
// menus popped up in a window or by the XEmbed tray) and a D-Bus menu item (for a
// StatusNotifierItem host). After every edit of a container its native children are laid out
// again from the tree. Choosing an item calls the page's action with the item's id and is a
// menu event for every menu-event listener of the application, like any native menu's.

#include "casement/core/page_menu.hpp"
#include "casement/core/tray.hpp"
#include "casement/gtk/desktop_impl.hpp"
#include "casement/gtk/plugins/common.hpp"

#include <initializer_list>

namespace casement::gtk::plugins {

namespace {

using page_menu::Action;
using page_menu::Kind;
using page_menu::Node;

// Side, in pixels, of the square that the GTK image of Icon and Submenu items is scaled to. The
// D-Bus form gets the icon at its full size, encoded as PNG.
constexpr int MENU_ICON_SIZE = 16;

// --- Page menu nodes -----------------------------------------------------------------------

struct MenuNode : Node, NativeObject {
    // Sets only the portable kind and id. make_node fills the other fields, and build_native then
    // makes the native forms from them.
    MenuNode(Kind kind_, std::string id_) : Node(kind_, std::move(id_)) {}

    // Weak, so a node that a menu or tray still holds does not keep the application alive.
    // activated does nothing once the application is gone.
    std::weak_ptr<AppImpl> app;
    std::string creator_window;         // where predefined items act when no window is active
    std::shared_ptr<MenuItemImpl> item; // every kind but Menu
    // A Submenu has both an item and a menu. Its popup hangs under its own item's widget, and its
    // exported children hang under that item's exported object.
    std::shared_ptr<MenuImpl> menu;     // Menu and Submenu
    // Null for separators. For Icon and Submenu items it is the accel label that item_with_icon
    // packs. For other items it is the child that the labelled constructor made.
    GtkWidget* label = nullptr;         // owned by the item's widget
    // Starts hidden. Only apply_icon shows it, and only when an icon is set.
    GtkWidget* image = nullptr;         // owned by the item's widget (Icon, Submenu)
    // The page's handler. activated calls it with the node's id when a non-predefined item is
    // chosen.
    PageCallbackRef callback;
    // An empty value means no icon. apply_icon then clears the GTK image and removes the exported
    // icon data.
    std::optional<OwnedImage> icon;
    // on_widget_activate ignores the GTK "activate" signal while this is set, so a state pushed by
    // apply_checked is not reported to the page as a click.
    bool syncing = false; // the check state is being set from here, not by the user
};

using WeakNode = std::weak_ptr<MenuNode>;

// The cast is unchecked. Children reach a container only through node_of, which reads them from
// the object table as MenuNode, so it holds for every node in a tree.
std::shared_ptr<MenuNode> as_menu_node(const std::shared_ptr<Node>& node) {
    return std::static_pointer_cast<MenuNode>(node); // every node made here is one
}

// Null for Kind::Menu, which has a popup but no item widget.
GtkWidget* widget_of(const MenuNode& node) {
    return node.item ? node.item->widget.get() : nullptr;
}
// For a Submenu, the item's exported object and the menu's exported object are one and the same,
// because build_native retains the item's object as the menu's.
DbusmenuMenuitem* exported_of(const MenuNode& node) {
    return node.item ? node.item->exported.get() : node.menu->exported.get();
}

// Writes the text to three places: the item record, the GTK label if there is one, and the
// exported label. The exported label is escaped with escape_menu_label; the GTK label gets the raw
// text.
void apply_text(MenuNode& node) {
    if (node.item) {
        node.item->text = node.text;
    }
    if (node.label != nullptr) {
        gtk_label_set_text(GTK_LABEL(node.label), node.text.c_str());
    }
    // A Menu's exported object is only the root that its children hang from, so no label is set on
    // it.
    if (node.kind != Kind::Menu) {
        dbusmenu_menuitem_property_set(exported_of(node), DBUSMENU_MENUITEM_PROP_LABEL,
                                       escape_menu_label(node.text).c_str());
    }
}

// A Menu has no item, so enabling changes nothing for it. Otherwise the widget's sensitivity and
// the exported "enabled" property both follow node.enabled.
void apply_enabled(MenuNode& node) {
    if (!node.item) {
        return;
    }
    node.item->enabled = node.enabled;
    gtk_widget_set_sensitive(widget_of(node), node.enabled ? TRUE : FALSE);
    dbusmenu_menuitem_property_set_bool(exported_of(node), DBUSMENU_MENUITEM_PROP_ENABLED,
                                        node.enabled ? TRUE : FALSE);
}

// Only Check nodes carry a toggle. For every other kind this returns without touching either form.
void apply_checked(MenuNode& node) {
    if (node.kind != Kind::Check) {
        return;
    }
    // In GTK 3, setting the active state of a check item emits "activate" when the state changes.
    // Without this flag, the page would get a click it never made.
    node.syncing = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_of(node)),
                                   node.checked ? TRUE : FALSE);
    node.syncing = false;
    // The exported toggle state is written after the flag is cleared. On the D-Bus side only the
    // activation signal is wired up, so writing this property is not taken for a click.
    dbusmenu_menuitem_property_set_int(exported_of(node), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       node.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                    : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

// The accelerator is turned into accelerator text and parsed back into a key and modifiers for the
// GTK label. With no accelerator, key 0 and empty modifiers clear the shortcut shown next to the
// label.
void apply_accelerator(MenuNode& node) {
    if (!node.item) {
        return;
    }
    node.item->accelerator = node.accelerator;
    // Only a GtkAccelLabel can show a shortcut. The exported shortcut below is set either way.
    if (node.label != nullptr && GTK_IS_ACCEL_LABEL(node.label)) {
        guint key = 0;
        GdkModifierType modifiers{};
        if (node.accelerator) {
            gtk_accelerator_parse(gtk_accelerator_text(*node.accelerator).c_str(), &key,
                                  &modifiers);
        }
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(node.label), key, modifiers);
    }
    set_exported_shortcut(exported_of(node), node.accelerator);
}

// Only Icon and Submenu items have an image, because item_with_icon is what sets it. Setting an
// icon on any other item changes nothing here.
void apply_icon(MenuNode& node) {
    if (node.image == nullptr) {
        return;
    }
    if (!node.icon) {
        gtk_image_clear(GTK_IMAGE(node.image));
        gtk_widget_hide(node.image);
        dbusmenu_menuitem_property_remove(exported_of(node), DBUSMENU_MENUITEM_PROP_ICON_DATA);
        return;
    }
    // gdk_pixbuf_scale_simple returns a new reference, which is adopted so it is released here.
    // For example, a 64×64 icon shows as 16×16 in GTK, while the tray host gets the whole 64×64
    // image as PNG.
    const auto full = pixbuf_of(*node.icon);
    auto scaled = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(full.get(), MENU_ICON_SIZE, MENU_ICON_SIZE, GDK_INTERP_BILINEAR));
    gtk_image_set_from_pixbuf(GTK_IMAGE(node.image), scaled.get());
    gtk_widget_show(node.image);
    gchar* png = nullptr;
    gsize size = 0;
    // If PNG encoding fails, the exported item keeps whatever icon data it had before, even though
    // the GTK image has already changed.
    if (gdk_pixbuf_save_to_buffer(full.get(), &png, &size, "png", nullptr, nullptr) != FALSE) {
        // Takes ownership of the buffer that gdk_pixbuf_save_to_buffer allocated, so it is freed
        // after the byte array is set.
        const GCharPtr owned(png);
        dbusmenu_menuitem_property_set_byte_array(
            exported_of(node), DBUSMENU_MENUITEM_PROP_ICON_DATA,
            reinterpret_cast<const guchar*>(owned.get()), size);
    }
}

// Lays a container's native children out again from its items.
void sync_children(MenuNode& container) {
    // Children are not moved one by one. Both native forms are emptied and every child is appended
    // again in tree order, so any insert, removal or reordering shows the same way.
    GtkContainer* shell = GTK_CONTAINER(container.menu->popup.get());
    GList* shown = gtk_container_get_children(shell);
    for (GList* l = shown; l != nullptr; l = l->next) {
        gtk_container_remove(shell, GTK_WIDGET(l->data)); // each node keeps its own reference
    }
    g_list_free(shown);
    DbusmenuMenuitem* exported = container.menu->exported.get();
    // A copy is needed because deleting a child changes the list that
    // dbusmenu_menuitem_get_children returns while it is being walked.
    GList* exported_children = g_list_copy(dbusmenu_menuitem_get_children(exported));
    for (GList* l = exported_children; l != nullptr; l = l->next) {
        dbusmenu_menuitem_child_delete(exported, DBUSMENU_MENUITEM(l->data));
    }
    g_list_free(exported_children);

    // The container's item list is rebuilt to match the tree, and each child present is marked as
    // being in a menu.
    container.menu->items.clear();
    for (const auto& child : container.items) {
        const auto node = as_menu_node(child);
        gtk_menu_shell_append(GTK_MENU_SHELL(container.menu->popup.get()), widget_of(*node));
        dbusmenu_menuitem_child_append(exported, exported_of(*node));
        node->item->in_menu = true;
        container.menu->items.push_back(node->item);
    }
}

// `before` is the list of children as it was before the removal. Example: before is [a, b, c] and
// b is removed, so b's parent link is now empty, b is marked out of any menu, and a and c are laid
// out again.
void release_children(MenuNode& container, const std::vector<std::shared_ptr<Node>>& before) {
    for (const auto& child : before) {
        if (child->parent.expired()) {
            as_menu_node(child)->item->in_menu = false;
        }
    }
    sync_children(container);
}

// Predefined items act on the first active window of the application that is not destroyed. If no
// window is active, they act on the window that made the node, while it lives; otherwise there is
// no window. For example, a tray menu chosen while no window has focus acts on its creator window.
std::shared_ptr<WindowImpl> acting_window(App& app, const MenuNode& node) {
    for (const auto& window : app.windows()) {
        const auto& impl = window.impl();
        if (impl && !impl->destroyed && gtk_window_is_active(impl->window.get()) != FALSE) {
            return impl;
        }
    }
    const auto creator = app.get_window(node.creator_window);
    return creator && creator->impl() && !creator->impl()->destroyed ? creator->impl() : nullptr;
}

// Runs the built-in action of a Predefined node. Only Quit works without any window.
void perform(App& app, const MenuNode& node) {
    if (!node.action) {
        return;
    }
    if (*node.action == Action::Quit) {
        (void)app.exit(0); // menus act only while the loop runs
        return;
    }
    const auto window = acting_window(app, node);
    GtkWindow* gtk_window = window ? window->window.get() : nullptr;
    WebKitWebView* view = window ? window->webview.get() : nullptr;
    // Editing commands go to the acting window's web view. With no acting window they do nothing.
    const auto edit = [&](const char* command) {
        if (view != nullptr) {
            webkit_web_view_execute_editing_command(view, command);
        }
    };
    // This first switch handles the actions that need no GtkWindow of their own. About still gets
    // the window as the dialog's parent when there is one, and otherwise shows with none.
    switch (*node.action) {
    case Action::Separator:
    case Action::Quit:
        return;
    case Action::Copy:
        return edit(WEBKIT_EDITING_COMMAND_COPY);
    case Action::Cut:
        return edit(WEBKIT_EDITING_COMMAND_CUT);
    case Action::Paste:
        return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case Action::SelectAll:
        return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case Action::Undo:
        return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case Action::Redo:
        return edit(WEBKIT_EDITING_COMMAND_REDO);
    case Action::About: {
        const auto& configuration = app.context().configuration;
        // The dialog shows the product name, or the identifier when there is none, and the
        // version, or an empty string when there is none.
        gtk_show_about_dialog(gtk_window, "program-name",
                              configuration.product_name.value_or(configuration.identifier).c_str(),
                              "version", configuration.version.value_or(std::string()).c_str(),
                              nullptr);
        return;
    }
    default:
        break;
    }
    // Every remaining action changes a window's state, so with no acting window the choice is
    // dropped.
    if (gtk_window == nullptr) {
        return;
    }
    switch (*node.action) {
    case Action::Minimize:
        gtk_window_iconify(gtk_window);
        break;
    case Action::Maximize:
        // Maximize toggles: a maximized window is restored and any other window is maximized.
        if (gtk_window_is_maximized(gtk_window) != FALSE) {
            gtk_window_unmaximize(gtk_window);
        } else {
            gtk_window_maximize(gtk_window);
        }
        break;
    case Action::Fullscreen: {
        // The fullscreen state is read from the GdkWindow. A window that is not realized counts as
        // not fullscreen, so it is asked to go fullscreen.
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
        const bool full = gdk_window != nullptr &&
                          (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (full) {
            gtk_window_unfullscreen(gtk_window);
        } else {
            gtk_window_fullscreen(gtk_window);
        }
        break;
    }
    case Action::CloseWindow:
        (void)Window{window}.close(); // through the application's close handling
        break;
    default:
        break;
    }
}

// `from_exported` says whether the click came from the D-Bus host or from the GTK widget. GTK
// flips a check item itself before it emits "activate", so that branch only copies the new state
// to the exported form.
void activated(const std::shared_ptr<MenuNode>& node, bool from_exported) {
    const auto app_impl = node->app.lock();
    if (!app_impl) {
        return;
    }
    if (node->kind == Kind::Check) {
        if (from_exported) {
            node->checked = !node->checked; // the host only reports the click
            // apply_checked brackets the GTK update with the syncing flag, so the "activate" that
            // it causes is ignored and one host click makes one page call.
            apply_checked(*node);
        } else {
            node->checked =
                gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_of(*node))) != FALSE;
            dbusmenu_menuitem_property_set_int(
                exported_of(*node), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                node->checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                              : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
    }
    // Predefined items return after running their action, so they reach neither the page's handler
    // nor the menu-event listeners.
    App app{app_impl};
    if (node->kind == Kind::Predefined) {
        perform(app, *node);
        return;
    }
    // The page's own handler gets the id first, then every menu-event listener of the application
    // gets the same id.
    call_page(app, node->callback, Json(node->id));
    dispatch_menu_event(node->app, node->id);
}

// `data` is a heap WeakNode owned by the signal connection. It is weak so the widget does not keep
// its node alive, and a node that has gone is skipped.
void on_widget_activate(GtkMenuItem*, gpointer data) {
    if (const auto node = static_cast<WeakNode*>(data)->lock(); node && !node->syncing) {
        activated(node, false);
    }
}

// No syncing check is needed here, because nothing in this file emits the exported activation
// signal.
void on_exported_activated(DbusmenuMenuitem*, guint, gpointer data) {
    if (const auto node = static_cast<WeakNode*>(data)->lock()) {
        activated(node, true);
    }
}

// A menu item widget whose child shows an optional icon and then the text.
GtkWidget* item_with_icon(MenuNode& node) {
    // Sets node.image and node.label itself, so build_native does not take the widget's bin child
    // as the label; that child is the box. The image stays hidden until apply_icon shows it, and
    // an xalign of 0 keeps the text at the left.
    GtkWidget* widget = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    node.image = gtk_image_new();
    node.label = gtk_accel_label_new("");
    gtk_label_set_xalign(GTK_LABEL(node.label), 0);
    gtk_box_pack_start(GTK_BOX(box), node.image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), node.label, TRUE, TRUE, 0);
    gtk_widget_show(box);
    gtk_widget_show(node.label);
    gtk_container_add(GTK_CONTAINER(widget), box);
    return widget;
}

// Makes the native forms of a node whose fields are set.
void build_native(const std::shared_ptr<MenuNode>& node) {
    // Containers get their own GtkMenu popup. A Menu also gets a fresh exported root and returns
    // before any item is made, so it never has a widget.
    if (is_container(node->kind)) {
        node->menu = std::make_shared<MenuImpl>();
        node->menu->popup = GObjectPtr<GtkWidget>::retain(gtk_menu_new());
    }
    if (node->kind == Kind::Menu) {
        node->menu->exported = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        return;
    }
    auto item = std::make_shared<MenuItemImpl>();
    item->app = node->app;
    item->id = node->id;
    node->item = item;

    GtkWidget* widget = nullptr;
    // A separator is a Predefined node with the Separator action. It gets a separator widget, no
    // label, no text, and no activation handlers.
    const bool separator = node->kind == Kind::Predefined && node->action == Action::Separator;
    // Check nodes get a check item, Icon and Submenu nodes get the image-and-label box, and
    // MenuItem and other Predefined nodes get a plain labelled item unless they are separators.
    switch (node->kind) {
    case Kind::Check:
        widget = gtk_check_menu_item_new_with_label("");
        break;
    case Kind::Icon:
    case Kind::Submenu:
        widget = item_with_icon(*node);
        break;
    default:
        widget = separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label("");
        break;
    }
    item->widget = GObjectPtr<GtkWidget>::retain(widget);
    // For plainly labelled items, the label is the child that the labelled constructor made.
    if (node->label == nullptr && !separator) {
        node->label = gtk_bin_get_child(GTK_BIN(widget));
    }
    item->exported = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    DbusmenuMenuitem* exported = item->exported.get();
    // The exported form marks separators by type, since they have no widget-side label to show.
    if (separator) {
        dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
    }
    if (node->kind == Kind::Check) {
        dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
    }
    // The popup becomes the item's GTK submenu. A Submenu gets no activation handlers, so choosing
    // it only opens its items.
    if (node->kind == Kind::Submenu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), node->menu->popup.get());
        dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        // In the exported tree a submenu's items hang under the submenu's own item.
        node->menu->exported = GObjectPtr<DbusmenuMenuitem>::retain(exported);
    } else if (!separator) {
        // Each connection gets its own heap copy of the weak pointer, which the connection owns
        // and releases.
        connect_owned(widget, "activate", G_CALLBACK(on_widget_activate), new WeakNode(node));
        connect_owned(exported, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                      G_CALLBACK(on_exported_activated), new WeakNode(node));
    }
    // The apply functions then push the field values set by make_node into both native forms. Each
    // one skips kinds it does not concern, and apply_text is skipped for separators.
    gtk_widget_show(widget);
    if (!separator) {
        apply_text(*node);
    }
    apply_enabled(*node);
    apply_checked(*node);
    apply_accelerator(*node);
    apply_icon(*node);
}

// --- Reading page arguments ----------------------------------------------------------------

// The answer for an item: [rid, kind, id], the id being the one the calling document holds
// for the node (the same one each time it asks).
Result<Json> item_answer(Call& c, CoreState& state, const std::shared_ptr<MenuNode>& node) {
    // A null node answers JSON null. remove_at and get rely on this when nothing was removed or
    // found.
    if (!node) {
        return Json(nullptr);
    }
    auto owner = caller(c);
    if (!owner) {
        return owner.error();
    }
    // The node is registered for the calling document. The answer has the form [rid, kind name,
    // id], and the id is the node's own string id.
    auto rid = state.objects.add(*owner, node);
    if (!rid) {
        return c.args.error(rid.error().message);
    }
    return Json::array({*rid, std::string(kind_name(node->kind)), node->id});
}

// A node named by [rid, kind] (or a bare rid).
Result<std::shared_ptr<MenuNode>> node_of(CoreState& state, const Json& value) {
    std::optional<std::uint64_t> rid;
    std::optional<std::string> kind;
    // A two-element array with a string second member is read as [rid, kind]. Anything else is
    // read as a bare rid, with no kind check.
    if (value.is_array() && value.size() == 2 && value[1].is_string()) {
        rid = command::as_id(value[0]);
        kind = value[1].get<std::string>();
    } else {
        rid = command::as_id(value);
    }
    if (!rid) {
        return Error{"a menu item is named by [id, kind]"};
    }
    auto node = state.objects.get<MenuNode>(*rid, "menu or menu item");
    if (!node) {
        return node.error();
    }
    // The kind is compared with kind_name of the stored node. A mismatch fails and names both
    // kinds, for example "the menu object 5 is a …, not a …".
    if (kind && *kind != kind_name((*node)->kind)) {
        return Error{"the menu object " + std::to_string(*rid) + " is a " +
                     std::string(kind_name((*node)->kind)) + ", not a " + *kind};
    }
    return node;
}

// The node a command is about: "rid" and, when given, "kind".
Result<std::shared_ptr<MenuNode>> target_node(Call& c, CoreState& state) {
    // The "rid" and optional "kind" arguments are put into the same shape as a page reference, so
    // node_of applies the same kind check to commands.
    auto rid = c.args.id("rid");
    if (!rid) {
        return rid.error();
    }
    Json ref = *rid;
    if (const Json* kind = c.args.find("kind"); kind != nullptr) {
        ref = Json::array({*rid, *kind});
    }
    auto node = node_of(state, ref);
    if (!node) {
        return c.args.error(node.error().message);
    }
    return node;
}

Result<std::vector<std::shared_ptr<Node>>> nodes_of(Call& c, CoreState& state,
                                                    std::string_view key) {
    // "items" may be one reference or a list of references.
    const Json* list = c.args.find(key);
    if (list == nullptr) {
        return c.args.error("missing argument \"" + std::string(key) + "\"");
    }
    std::vector<std::shared_ptr<Node>> out;
    // One item may come as [rid, kind] itself.
    if (list->is_array() && list->size() == 2 && (*list)[1].is_string()) {
        auto node = node_of(state, *list);
        if (!node) {
            return c.args.error(node.error().message);
        }
        out.push_back(*node);
        return out;
    }
    if (!list->is_array()) {
        return c.args.error("argument \"" + std::string(key) + "\" must be a list of items");
    }
    // One bad element fails the whole argument and returns nothing, so no partial list reaches an
    // insert.
    for (const auto& value : *list) {
        auto node = node_of(state, value);
        if (!node) {
            return c.args.error(node.error().message);
        }
        out.push_back(*node);
    }
    return out;
}

// For each option, a missing or null key keeps the node's current value, and a key of the wrong
// type fails. Fields read before a failing key stay set on the node, but make_node then drops that
// node.
Result<Ok> read_options(Call& c, CoreState& state, MenuNode& node, const Json& options) {
    const auto text = options.find("text");
    if (text != options.end() && !text->is_null()) {
        if (!text->is_string()) {
            return c.args.error("a menu item's text must be a string");
        }
        node.text = text->get<std::string>();
    }
    const auto enabled = options.find("enabled");
    if (enabled != options.end() && !enabled->is_null()) {
        if (!enabled->is_boolean()) {
            return c.args.error("\"enabled\" must be true or false");
        }
        node.enabled = enabled->get<bool>();
    }
    const auto checked = options.find("checked");
    // "checked" is read only for Check nodes. For other kinds the key is passed over without an
    // error.
    if (node.kind == Kind::Check && checked != options.end() && !checked->is_null()) {
        if (!checked->is_boolean()) {
            return c.args.error("\"checked\" must be true or false");
        }
        node.checked = checked->get<bool>();
    }
    const auto accelerator = options.find("accelerator");
    if (accelerator != options.end() && !accelerator->is_null()) {
        if (!accelerator->is_string()) {
            return c.args.error("an accelerator must be a string such as \"CmdOrCtrl+Q\"");
        }
        auto parsed = parse_accelerator(accelerator->get<std::string>());
        if (!parsed) {
            return c.args.error(parsed.error().message);
        }
        node.accelerator = *parsed;
    }
    const auto icon = options.find("icon");
    if (icon != options.end() && !icon->is_null()) {
        // The icon is read for every kind, but apply_icon shows it only on items that have an
        // image.
        auto image = image_argument(state, *icon);
        if (!image) {
            return c.args.error(image.error().message);
        }
        node.icon = std::move(image).value();
    }
    const auto native_icon = options.find("nativeIcon");
    if (native_icon != options.end() && !native_icon->is_null()) {
        // Any non-null "nativeIcon" fails the whole command, even when the other options are
        // valid.
        return only_on("menu items with a native icon", "macOS");
    }
    return Ok{};
}

Result<Action> read_predefined(Call& c, const Json& options) {
    // "item" is either a name such as "Copy" or a one-key object whose key is the name. The value
    // under that key is not read.
    const auto item = options.find("item");
    std::string name;
    if (item != options.end() && item->is_string()) {
        name = item->get<std::string>();
    } else if (item != options.end() && item->is_object() && item->size() == 1) {
        name = item->begin().key();
    } else {
        return c.args.error("a predefined item needs \"item\", such as \"Separator\" or "
                            "\"Copy\"");
    }
    auto action = page_menu::parse_predefined(name);
    if (!action) {
        return c.args.error(action.error().message);
    }
    return action;
}

std::string app_name(const App& app) {
    const auto& configuration = app.context().configuration;
    return configuration.product_name.value_or(configuration.identifier);
}

// A new node, native forms built; not yet in the object table.
Result<std::shared_ptr<MenuNode>> make_node(Call& c, CoreState& state, Kind kind,
                                            const Json& options) {
    std::string id;
    const auto given = options.find("id");
    if (given != options.end() && !given->is_null()) {
        if (!given->is_string() || given->get<std::string>().empty()) {
            return c.args.error("a menu item's id must be a non-empty string");
        }
        id = given->get<std::string>();
    } else {
        id = std::to_string(state.next_menu_id++);
    }
    auto node = std::make_shared<MenuNode>(kind, std::move(id));
    node->app = c.app.impl();
    // Kept for acting_window, which falls back to this window when none is active.
    node->creator_window = std::string(c.call.window_label);
    if (kind == Kind::Predefined) {
        auto action = read_predefined(c, options);
        if (!action) {
            return action.error();
        }
        node->action = *action;
        // The default text and accelerator of a Predefined item are set before read_options, so
        // the page's own "text" or "accelerator" replaces them.
        node->text = page_menu::default_text(*action, app_name(c.app));
        if (auto accelerator = page_menu::default_accelerator(*action)) {
            node->accelerator = parse_accelerator(*accelerator).value();
        }
    }
    if (auto ok = read_options(c, state, *node, options); !ok) {
        return ok.error();
    }
    // Native forms are made last, once every field is final, so the apply functions show the
    // chosen values.
    build_native(node);
    return node;
}

// A node made from the command's arguments; its native children laid out.
Result<std::shared_ptr<MenuNode>> make_from_args(Call& c, CoreState& state) {
    // The kind and items are checked before the node is made, so a bad items list fails before any
    // widget is built.
    auto kind_name_ = c.args.string("kind");
    if (!kind_name_) {
        return kind_name_.error();
    }
    const auto kind = page_menu::parse_kind(*kind_name_);
    if (!kind) {
        return c.args.error("unknown menu kind \"" + *kind_name_ +
                            "\"; one of Menu, Submenu, MenuItem, Check, Icon, Predefined");
    }
    Json options = Json::object();
    if (const Json* given = c.args.find("options"); given != nullptr) {
        if (!given->is_object()) {
            return c.args.error("argument \"options\" must be an object");
        }
        options = *given;
    }
    std::vector<std::shared_ptr<Node>> children;
    if (const auto items = options.find("items"); items != options.end() && !items->is_null()) {
        if (!is_container(*kind)) {
            return c.args.error("only menus and submenus hold items");
        }
        // "items" is wrapped into its own argument set so that nodes_of can read it under that key
        // and word its errors as for any command.
        Args inner(c.args.command(), Json{{"items", *items}});
        Call sub{c.app, c.call, inner};
        auto list = nodes_of(sub, state, "items");
        if (!list) {
            return list.error();
        }
        children = std::move(*list);
    }
    auto node = make_node(c, state, *kind, options);
    if (!node) {
        return node;
    }
    // The handler is stored on the node after the node is built.
    if (auto action = page_callback(c, "handler"); !action) {
        return action.error();
    } else {
        (*node)->callback = std::move(*action);
    }
    // If appending fails, the new node was never registered and is dropped with its native forms.
    if (!children.empty()) {
        if (auto ok = page_menu::append(**node, children); !ok) {
            return c.args.error(ok.error().message);
        }
        sync_children(**node);
    }
    return node;
}

// Registers the node like item_answer, but answers only [rid, id], without the kind.
Result<Json> keep(Call& c, CoreState& state, const std::shared_ptr<MenuNode>& node) {
    auto answer = item_answer(c, state, node);
    if (!answer) {
        return answer;
    }
    return Json::array({(*answer)[0], (*answer)[2]});
}

// A menu of submenus for the usual commands of a desktop application.
Result<std::shared_ptr<MenuNode>> default_menu(Call& c, CoreState& state) {
    // Builds Menu → File, Edit, View, Window, Help, each filled with Predefined items. Edit holds
    // eight items, two of them separators. Each submenu is laid out before it is appended, and the
    // menu is laid out last.
    const auto predefined = [&](const char* name) {
        return make_node(c, state, Kind::Predefined, Json{{"item", name}});
    };
    const auto submenu =
        [&](const char* text,
            std::initializer_list<const char*> names) -> Result<std::shared_ptr<MenuNode>> {
        auto sub = make_node(c, state, Kind::Submenu, Json{{"text", text}});
        if (!sub) {
            return sub;
        }
        std::vector<std::shared_ptr<Node>> items;
        for (const char* name : names) {
            auto item = predefined(name);
            if (!item) {
                return item;
            }
            items.push_back(*item);
        }
        if (auto ok = page_menu::append(**sub, items); !ok) {
            return ok.error();
        }
        sync_children(**sub);
        return sub;
    };
    auto menu = make_node(c, state, Kind::Menu, Json::object());
    if (!menu) {
        return menu;
    }
    std::vector<std::shared_ptr<Node>> submenus;
    // The initializer list is built before the loop runs, so all five submenus are made before the
    // first error check. The first failure in list order is then returned.
    for (auto made : {submenu("File", {"CloseWindow", "Quit"}),
                      submenu("Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste",
                                       "Separator", "SelectAll"}),
                      submenu("View", {"Fullscreen"}), submenu("Window", {"Minimize", "Maximize"}),
                      submenu("Help", {"About"})}) {
        if (!made) {
            return made;
        }
        submenus.push_back(*made);
    }
    if (auto ok = page_menu::append(**menu, submenus); !ok) {
        return ok.error();
    }
    sync_children(**menu);
    return menu;
}

// Pops a Menu or Submenu up in a window. The window defaults to the caller's own, and it must
// exist, not be destroyed, be realized and be visible.
Result<Json> popup(Call& c, CoreState& state) {
    auto node = target_node(c, state);
    if (!node) {
        return node.error();
    }
    if (!is_container((*node)->kind)) {
        return c.args.error("only menus and submenus pop up");
    }
    auto label = c.args.optional_string("window");
    if (!label) {
        return label.error();
    }
    const std::string wanted = label->value_or(std::string(c.call.window_label));
    const auto window = c.app.get_window(wanted);
    if (!window || !window->impl() || window->impl()->destroyed) {
        return c.args.error("window \"" + wanted + "\" not found");
    }
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->impl()->window.get()));
    if (gdk_window == nullptr ||
        gtk_widget_get_visible(GTK_WIDGET(window->impl()->window.get())) == FALSE) {
        return c.args.error("window \"" + wanted + "\" is not shown");
    }
    int x = 0;
    int y = 0;
    // "at" is taken as logical pixels unless "type" is "Physical", in which case it is divided by
    // the window's scale factor. For example, x = 300 on a scale of 2 becomes 150.
    if (const Json* at = c.args.find("at"); at != nullptr) {
        const auto px = at->find("x");
        const auto py = at->find("y");
        if (!at->is_object() || px == at->end() || py == at->end() || !px->is_number() ||
            !py->is_number()) {
            return c.args.error("\"at\" is a position {x, y}");
        }
        double scale = 1;
        if (const auto type = at->find("type"); type != at->end() && *type == "Physical") {
            scale = gdk_window_get_scale_factor(gdk_window);
        }
        x = static_cast<int>(px->get<double>() / scale);
        y = static_cast<int>(py->get<double>() / scale);
    } else {
        // Without "at", the menu opens at the pointer's position relative to the window. If there
        // is no seat, it opens at 0, 0.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
        if (seat != nullptr) {
            gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
        }
    }
    // The window checks run before this one, so a bad window still fails even when the menu is
    // empty.
    if ((*node)->items.empty()) {
        return Json(nullptr); // nothing to show
    }
    popup_menu_at(GTK_MENU((*node)->menu->popup.get()), gdk_window, x, y, nullptr);
    return Json(nullptr);
}

using NodeCommand = std::function<Result<Json>(Call&, MenuNode&)>;

// Wraps a command so it first resolves the target node from "rid" and "kind", and fails with that
// error before `run` is called.
Command on_node(const std::shared_ptr<CoreState>& state, NodeCommand run) {
    return [state, run = std::move(run)](Call& c) -> Result<Json> {
        auto node = target_node(c, *state);
        if (!node) {
            return node.error();
        }
        return run(c, **node);
    };
}

// Only for a result that failed: it reads the error without checking.
Result<Json> failed(Call& c, const Result<Ok>& ok) {
    return c.args.error(ok.error().message);
}

} // namespace

// The "menu" command table. Each command below reads its arguments, checks through page_menu that
// the node's kind allows the change, updates the tree, and pushes the change into the native
// forms.
Plugin menu_plugin(std::shared_ptr<CoreState> state) {
    CommandTable t;
    t["new"] = [state](Call& c) -> Result<Json> {
        auto node = make_from_args(c, *state);
        if (!node) {
            return node.error();
        }
        return keep(c, *state, *node);
    };
    t["create_default"] = [state](Call& c) -> Result<Json> {
        auto menu = default_menu(c, *state);
        if (!menu) {
            return c.args.error(menu.error().message);
        }
        return keep(c, *state, *menu);
    };
    // append places items at the end, prepend at 0, and insert at the "position" argument. For
    // example, prepending [x] to [a, b] gives [x, a, b].
    const auto edit = [state](std::string key, bool with_position, bool at_start) {
        return on_node(
            state, [state, key, with_position, at_start](Call& c, MenuNode& node) -> Result<Json> {
                auto items = nodes_of(c, *state, "items");
                if (!items) {
                    return items.error();
                }
                std::size_t position = at_start ? 0 : node.items.size();
                if (with_position) {
                    auto given = c.args.id("position");
                    if (!given) {
                        return given.error();
                    }
                    position = static_cast<std::size_t>(*given);
                }
                if (auto ok = page_menu::insert(node, *items, position); !ok) {
                    return failed(c, ok);
                }
                // The native children are laid out again only after the tree accepted the insert.
                sync_children(node);
                return Json(nullptr);
            });
    };
    t["append"] = edit("append", false, false);
    t["prepend"] = edit("prepend", false, true);
    t["insert"] = edit("insert", true, false);
    t["remove"] = on_node(state, [state](Call& c, MenuNode& node) -> Result<Json> {
        const Json* item = c.args.find("item");
        if (item == nullptr) {
            return c.args.error("missing argument \"item\"");
        }
        auto child = node_of(*state, *item);
        if (!child) {
            return c.args.error(child.error().message);
        }
        // The list is copied before the removal so release_children can find the child that left.
        const auto before = node.items;
        if (auto ok = page_menu::remove(node, **child); !ok) {
            return failed(c, ok);
        }
        release_children(node, before);
        return Json(nullptr);
    });
    t["remove_at"] = on_node(state, [state](Call& c, MenuNode& node) -> Result<Json> {
        auto position = c.args.id("position");
        if (!position) {
            return position.error();
        }
        const auto before = node.items;
        auto removed = page_menu::remove_at(node, static_cast<std::size_t>(*position));
        if (!removed) {
            return c.args.error(removed.error().message);
        }
        release_children(node, before);
        // Answers the removed child as an item, or null when nothing was removed.
        return item_answer(c, *state, *removed ? as_menu_node(*removed) : nullptr);
    });
    // Each child is registered for the caller and answered as [rid, kind name, id]. An error from
    // any child fails the whole list.
    t["items"] = on_node(state, [state](Call& c, MenuNode& node) -> Result<Json> {
        if (!is_container(node.kind)) {
            return c.args.error("only menus and submenus hold items");
        }
        Json out = Json::array();
        for (const auto& child : node.items) {
            auto answer = item_answer(c, *state, as_menu_node(child));
            if (!answer) {
                return answer;
            }
            out.push_back(std::move(*answer));
        }
        return out;
    });
    t["get"] = on_node(state, [state](Call& c, MenuNode& node) -> Result<Json> {
        auto id = c.args.string("id");
        if (!id) {
            return id.error();
        }
        // Looks up a node by its string id starting from this node, and answers null when it is
        // not found.
        auto found = page_menu::find(node, *id);
        if (!found) {
            return c.args.error(found.error().message);
        }
        return item_answer(c, *state, *found ? as_menu_node(*found) : nullptr);
    });
    t["popup"] = [state](Call& c) -> Result<Json> { return popup(c, *state); };
    t["text"] = on_node(state, [](Call& c, MenuNode& node) -> Result<Json> {
        if (auto ok = page_menu::check_has_text(node); !ok) {
            return failed(c, ok);
        }
        return Json(node.text);
    });
    t["set_text"] = on_node(state, [](Call& c, MenuNode& node) -> Result<Json> {
        auto text = c.args.string("text");
        if (!text) {
            return text.error();
        }
        if (auto ok = page_menu::check_has_text(node); !ok) {
            return failed(c, ok);
        }
        node.text = std::move(*text);
        apply_text(node);
        return Json(nullptr);
    });
    t["is_enabled"] = on_node(state, [](Call& c, MenuNode& node) -> Result<Json> {
        if (auto ok = page_menu::check_can_enable(node); !ok) {
            return failed(c, ok);
        }
        return Json(node.enabled);
    });
    t["set_enabled"] = on_node(state, [](Call& c, MenuNode& node) -> Result<Json> {
        auto enabled = c.args.boolean("enabled");
        if (!enabled) {
            return enabled.error();
        }
        if (auto ok = page_menu::check_can_enable(node); !ok) {
            return failed(c, ok);
        }
        node.enabled = *enabled;
        apply_enabled(node);
        return Json(nullptr);
    });
    t["set_accelerator"] = on_node(state, [](Call& c, MenuNode& node) -> Result<Json> {
        // A missing or null "accelerator" clears the node's accelerator rather than failing.
        auto text = c.args.optional_string("accelerator");
        if (!text) {
            return text.error();
        }
        if (auto ok = page_menu::check_has_accelerator(node); !ok) {
            return failed(c, ok);
        }
        std::optional<Accelerator> accelerator;
        if (*text) {
            auto parsed = parse_accelerator(**text);
            if (!parsed) {
                return c.args.error(parsed.error().message);
            }
            accelerator = *parsed;
        }
        node.accelerator = std::move(accelerator);
        apply_accelerator(node);
        return Json(nullptr);
    });
    t["is_checked"] = on_node(state, [](Call& c, MenuNode& node) -> Result<Json> {
        if (auto ok = page_menu::check_checkable(node); !ok) {
            return failed(c, ok);
        }
        return Json(node.checked);
    });
    t["set_checked"] = on_node(state, [](Call& c, MenuNode& node) -> Result<Json> {
        auto checked = c.args.boolean("checked");
        if (!checked) {
            return checked.error();
        }
        if (auto ok = page_menu::check_checkable(node); !ok) {
            return failed(c, ok);
        }
        node.checked = *checked;
        apply_checked(node);
        return Json(nullptr);
    });
    t["set_icon"] = on_node(state, [state](Call& c, MenuNode& node) -> Result<Json> {
        if (auto ok = page_menu::check_has_icon(node); !ok) {
            return failed(c, ok);
        }
        std::optional<OwnedImage> icon;
        // Without "icon" the node's icon is cleared.
        if (const Json* given = c.args.find("icon"); given != nullptr) {
            auto image = image_argument(*state, *given);
            if (!image) {
                return c.args.error(image.error().message);
            }
            icon = std::move(image).value();
        }
        node.icon = std::move(icon);
        apply_icon(node);
        return Json(nullptr);
    });
    // Windows here hold only their web view, sized and placed by the shell; a menu bar would
    // take room from the page. Page menus are shown with popup() or in a tray icon.
    t["set_as_app_menu"] = [](Call& c) -> Result<Json> {
        return c.args.error("menu bars are not supported on Linux by this framework: windows "
                            "show only their page; show the menu with popup() or a tray icon");
    };
    // set_as_window_menu gives the same answer as set_as_app_menu.
    t["set_as_window_menu"] = t["set_as_app_menu"];
    t["set_as_windows_menu_for_nsapp"] = [](Call&) -> Result<Json> {
        return only_on("set_as_windows_menu_for_nsapp", "macOS");
    };
    t["set_as_help_menu_for_nsapp"] = [](Call&) -> Result<Json> {
        return only_on("set_as_help_menu_for_nsapp", "macOS");
    };
    // Registers these commands under the name "menu".
    return make_plugin("menu", "", std::move(t));
}

// --- Tray icons ----------------------------------------------------------------------------

namespace {

// Holds a tray icon handle so the object table can give it an id for a document.
struct TrayObject : NativeObject {
    explicit TrayObject(TrayIcon icon_) : icon(std::move(icon_)) {}
    TrayIcon icon;
};

// The return after the switch only catches values outside the enumeration.
const char* event_kind_name(TrayIconEventKind kind) {
    switch (kind) {
    case TrayIconEventKind::Click:
        return "Click";
    case TrayIconEventKind::DoubleClick:
        return "DoubleClick";
    case TrayIconEventKind::Enter:
        return "Enter";
    case TrayIconEventKind::Move:
        return "Move";
    case TrayIconEventKind::Leave:
        return "Leave";
    }
    return "Click";
}

const char* button_name(MouseButton button) {
    switch (button) {
    case MouseButton::Left:
        return "Left";
    case MouseButton::Right:
        return "Right";
    case MouseButton::Middle:
        return "Middle";
    }
    return "Left";
}

// Example: a Move event gives {"type":"Move","id":…,"position":{"x":…,"y":…},"rect":null}.
// "button" is added only for clicks and double clicks, and "buttonState" only for clicks.
Json event_json(const TrayIconEvent& event) {
    Json out{{"type", event_kind_name(event.kind)},
             {"id", event.id},
             {"position", {{"x", event.position.x}, {"y", event.position.y}}},
             {"rect", nullptr}};
    if (event.rect) {
        out["rect"] = {{"position", {{"x", event.rect->x}, {"y", event.rect->y}}},
                       {"size", {{"width", event.rect->width}, {"height", event.rect->height}}}};
    }
    if (event.kind == TrayIconEventKind::Click || event.kind == TrayIconEventKind::DoubleClick) {
        out["button"] = button_name(event.button);
    }
    if (event.kind == TrayIconEventKind::Click) {
        out["buttonState"] = event.button_state == MouseButtonState::Up ? "Up" : "Down";
    }
    return out;
}

// Looks the icon up without checking whether it was removed. page_tray adds that check.
Result<std::shared_ptr<TrayObject>> tray_of(Call& c, CoreState& state) {
    auto rid = c.args.id("rid");
    if (!rid) {
        return rid.error();
    }
    auto tray = state.objects.get<TrayObject>(*rid, "tray icon");
    if (!tray) {
        return c.args.error(tray.error().message);
    }
    return tray;
}

// A page menu given for a tray icon: [rid, kind] of a menu or submenu, or null for none.
Result<std::shared_ptr<MenuNode>> tray_menu(Call& c, CoreState& state, const Json* value) {
    // A missing or null value gives an empty pointer, which means the tray shows no menu.
    if (value == nullptr || value->is_null()) {
        return std::shared_ptr<MenuNode>();
    }
    auto node = node_of(state, *value);
    if (!node) {
        return c.args.error(node.error().message);
    }
    if (!is_container((*node)->kind)) {
        return c.args.error("a tray icon's menu is a menu or submenu");
    }
    return node;
}

// A missing or null value gives no image, which set_icon passes on as "clear the icon".
Result<std::optional<OwnedImage>> tray_image(Call& c, CoreState& state, const Json* value) {
    if (value == nullptr || value->is_null()) {
        return std::optional<OwnedImage>();
    }
    auto image = image_argument(state, *value);
    if (!image) {
        return c.args.error(image.error().message);
    }
    return std::optional<OwnedImage>(std::move(image).value());
}

// The view holds a pointer into the owned pixel bytes and their size, so the OwnedImage must stay
// alive while the view is used.
Image view_of(const OwnedImage& image) {
    return Image{image.width, image.height, {image.rgba.data(), image.rgba.size()}};
}

// Turns a TrayIcon setter's result into a JSON null, or into an argument error that carries its
// message.
Result<Json> done(Call& c, const Result<Ok>& ok) {
    if (!ok) {
        return c.args.error(ok.error().message);
    }
    return Json(nullptr);
}

// A missing or null key gives no value, and any non-string value fails with the key's name.
Result<std::optional<std::string>> optional_text(Call& c, const Json& options, const char* key) {
    const auto value = options.find(key);
    if (value == options.end() || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return c.args.error("\"" + std::string(key) + "\" must be a string");
    }
    return std::optional<std::string>(value->get<std::string>());
}

// The id the calling document holds for an icon: the same one each time it asks.
Result<std::uint64_t> held_id(Call& c, CoreState& state, const TrayIcon& icon) {
    auto owner = caller(c);
    if (!owner) {
        return owner.error();
    }
    // Registers a new wrapper for the calling document. The icon's impl pointer is passed as the
    // third argument together with the wrapper.
    auto rid = state.objects.add(*owner, std::make_shared<TrayObject>(icon), icon.impl().get());
    if (!rid) {
        return c.args.error(rid.error().message);
    }
    return rid;
}

// Reads the options, configures a builder, builds the icon, records its page menu, and answers
// [rid, tray id].
Result<Json> new_tray(Call& c, CoreState& state) {
    Json options = Json::object();
    if (const Json* given = c.args.find("options"); given != nullptr) {
        if (!given->is_object()) {
            return c.args.error("argument \"options\" must be an object");
        }
        options = *given;
    }
    TrayIconBuilder builder;
    auto id = optional_text(c, options, "id");
    auto tooltip = optional_text(c, options, "tooltip");
    auto title = optional_text(c, options, "title");
    // All three texts are read first, and their errors are reported in the order id, tooltip,
    // title.
    for (const auto* text : {&id, &tooltip, &title}) {
        if (!*text) {
            return text->error();
        }
    }
    if (*id) {
        builder.id(**id);
    }
    if (*tooltip) {
        builder.tooltip(**tooltip);
    }
    if (*title) {
        builder.title(**title);
    }
    const auto menu_value = options.find("menu");
    auto menu = tray_menu(c, state, menu_value == options.end() ? nullptr : &*menu_value);
    if (!menu) {
        return menu.error();
    }
    if (*menu) {
        // The tray gets a Menu handle over the node's native menu, not the node itself. That is
        // why page_trays keeps the node alive below.
        builder.menu(Menu{(*menu)->menu});
    }
    const auto icon_value = options.find("icon");
    auto image = tray_image(c, state, icon_value == options.end() ? nullptr : &*icon_value);
    if (!image) {
        return image.error();
    }
    if (*image) {
        builder.icon(view_of(**image)); // copied by build()
    }
    // Two spellings of the flag are accepted. The first that is present and not null is used, so
    // when both are given, "showMenuOnLeftClick" wins.
    for (const char* key : {"showMenuOnLeftClick", "menuOnLeftClick"}) {
        const auto flag = options.find(key);
        if (flag != options.end() && !flag->is_null()) {
            if (!flag->is_boolean()) {
                return c.args.error("\"" + std::string(key) + "\" must be true or false");
            }
            builder.menu_on_left_click(flag->get<bool>());
            break;
        }
    }
    // "iconAsTemplate" and "tempDirPath" change nothing here: templates are a macOS idea, and
    // icons go to the tray host as pixels, never through files.
    auto action = page_callback(c, "handler");
    if (!action) {
        return action.error();
    }
    // An expired callback means the page gave no handler, so no event callback is installed.
    if (!action->expired()) {
        builder.on_tray_icon_event(
            [callback = *action](TrayIcon& icon, const TrayIconEvent& event) {
                // The application may be gone by the time an event arrives; the event is then
                // dropped.
                if (auto app = icon.app()) {
                    call_page(*app, callback, event_json(event));
                }
            });
    }
    auto built = std::move(builder).build(c.app);
    if (!built) {
        return c.args.error(built.error().message);
    }
    // The tray keeps the page menu's tree alive while it shows it.
    state.page_trays[built->id()] = *menu;
    // The icon is already built at this point. If registering it fails, the command reports an
    // error, but the icon and its page_trays entry stay.
    auto rid = held_id(c, state, *built);
    if (!rid) {
        return rid.error();
    }
    return Json::array({*rid, built->id()});
}

// The page-made icon a command is about, or why it may not be touched.
Result<std::shared_ptr<TrayObject>> page_tray(Call& c, CoreState& state) {
    auto tray = tray_of(c, state);
    if (!tray) {
        return tray;
    }
    // A removed icon can still be in the object table, so every command on it fails here with the
    // icon's id.
    if ((*tray)->icon.removed()) {
        return c.args.error("the tray icon \"" + (*tray)->icon.id() + "\" was removed");
    }
    return tray;
}

using TrayCommand = std::function<Result<Json>(Call&, CoreState&, TrayIcon&)>;

// Wraps a tray command so it runs only on a page-made icon that was not removed.
Command on_tray(const std::shared_ptr<CoreState>& state, TrayCommand run) {
    return [state, run = std::move(run)](Call& c) -> Result<Json> {
        auto tray = page_tray(c, *state);
        if (!tray) {
            return tray.error();
        }
        return run(c, *state, (*tray)->icon);
    };
}

} // namespace

// The "tray" command table. Most setters go through on_tray and answer null or the setter's error.
Plugin tray_plugin(std::shared_ptr<CoreState> state) {
    CommandTable t;
    t["new"] = [state](Call& c) -> Result<Json> { return new_tray(c, *state); };
    // An unknown id answers null rather than failing.
    t["get_by_id"] = [state](Call& c) -> Result<Json> {
        auto id = c.args.string("id");
        if (!id) {
            return id.error();
        }
        const auto icon = tray_by_id(c.app, *id);
        if (!icon) {
            return Json(nullptr);
        }
        // The application's own icon ("main") is found by its id too: the main window's
        // pages are granted the tray commands for it.
        auto rid = held_id(c, *state, *icon);
        if (!rid) {
            return rid.error();
        }
        return Json(*rid);
    };
    // Unknown ids answer null. Otherwise the icon is removed, its removal result is ignored, and
    // its page_trays entry is dropped, which releases the page menu tree it held.
    t["remove_by_id"] = [state](Call& c) -> Result<Json> {
        auto id = c.args.string("id");
        if (!id) {
            return id.error();
        }
        if (!tray_by_id(c.app, *id)) {
            return Json(nullptr);
        }
        (void)remove_tray_by_id(c.app, *id);
        state->page_trays.erase(*id);
        return Json(nullptr);
    };
    t["set_icon"] = on_tray(state, [](Call& c, CoreState& s, TrayIcon& icon) -> Result<Json> {
        auto image = tray_image(c, s, c.args.find("icon"));
        if (!image) {
            return image.error();
        }
        return done(c,
                    icon.set_icon(*image ? std::optional<Image>(view_of(**image)) : std::nullopt));
    });
    t["set_menu"] = on_tray(state, [](Call& c, CoreState& s, TrayIcon& icon) -> Result<Json> {
        auto menu = tray_menu(c, s, c.args.find("menu"));
        if (!menu) {
            return menu.error();
        }
        // page_trays is updated only when the tray accepted the menu, so the tree kept alive is
        // the one that is shown.
        auto ok = icon.set_menu(*menu ? std::optional<Menu>(Menu{(*menu)->menu}) : std::nullopt);
        if (ok) {
            s.page_trays[icon.id()] = *menu;
        }
        return done(c, ok);
    });
    t["set_tooltip"] = on_tray(state, [](Call& c, CoreState&, TrayIcon& icon) -> Result<Json> {
        auto tooltip = c.args.optional_string("tooltip");
        if (!tooltip) {
            return tooltip.error();
        }
        return done(c, icon.set_tooltip(*tooltip));
    });
    t["set_title"] = on_tray(state, [](Call& c, CoreState&, TrayIcon& icon) -> Result<Json> {
        auto title = c.args.optional_string("title");
        if (!title) {
            return title.error();
        }
        return done(c, icon.set_title(*title));
    });
    t["set_visible"] = on_tray(state, [](Call& c, CoreState&, TrayIcon& icon) -> Result<Json> {
        auto visible = c.args.boolean("visible");
        if (!visible) {
            return visible.error();
        }
        return done(c, icon.set_visible(*visible));
    });
    t["set_show_menu_on_left_click"] =
        on_tray(state, [](Call& c, CoreState&, TrayIcon& icon) -> Result<Json> {
            auto on_left = c.args.boolean("onLeft");
            if (!on_left) {
                return on_left.error();
            }
            return done(c, icon.set_show_menu_on_left_click(*on_left));
        });
    // Icons are handed to the tray host as pixels; no file is ever written for them.
    t["set_temp_dir_path"] = on_tray(state, [](Call& c, CoreState&, TrayIcon&) -> Result<Json> {
        // The argument is still checked, so a wrong type fails, but the path itself is not used.
        auto path = c.args.optional_string("path");
        if (!path) {
            return path.error();
        }
        return Json(nullptr);
    });
    // Template icons are offered only on macOS. This command always fails on this platform.
    t["set_icon_as_template"] = [](Call&) -> Result<Json> {
        return only_on("set_icon_as_template", "macOS");
    };
    t["set_icon_with_as_template"] = [](Call&) -> Result<Json> {
        return only_on("set_icon_with_as_template", "macOS");
    };
    // Registers these commands under the name "tray".
    return make_plugin("tray", "", std::move(t));
}

} // namespace casement::gtk::plugins
