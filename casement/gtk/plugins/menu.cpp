// The "menu" command group: menus that pages make, held by id.
//
// A page menu node is the portable tree node plus its native item (gtk/menu.cpp) or, for a
// menu, its native menu. After every edit of a container its native children are laid out
// again from the tree. Choosing an item calls the page's action with the item's id and is a
// menu event for every menu-event listener of the application, like any native menu's.

#include "casement/gtk/plugins/menu_node.hpp"

#include <initializer_list>

namespace casement::gtk::plugins {

namespace {

using page_menu::Action;
using page_menu::Kind;
using page_menu::Node;

using WeakNode = std::weak_ptr<MenuNode>;

// Unchecked downcast. A Node that was not made as a MenuNode would give undefined behaviour when
// used through the result.
std::shared_ptr<MenuNode> as_menu_node(const std::shared_ptr<Node>& node) {
    return std::static_pointer_cast<MenuNode>(node); // every node made here is one
}

// Lays a container's native children out again from its items.
void sync_children(MenuNode& container) {
    // Collects each child's native item in tree order and hands the whole list to lay_out, so the
    // native menu mirrors items after any insert or removal.
    std::vector<std::shared_ptr<MenuItemImpl>> items;
    for (const auto& child : container.items) {
        items.push_back(as_menu_node(child)->item);
    }
    container.menu->lay_out(std::move(items));
}

// before must be the child list as it was before a removal. Each child whose parent link has
// expired afterwards is marked as out of any menu, and the remaining children are laid out again.
void release_children(MenuNode& container, const std::vector<std::shared_ptr<Node>>& before) {
    for (const auto& child : before) {
        // Children that are still attached keep their in_menu flag.
        if (child->parent.expired()) {
            as_menu_node(child)->item->in_menu = false;
        }
    }
    sync_children(container);
}

// Any live window that is active is preferred over the menu's creator, so edit and window actions
// reach the window in use. If neither exists, the result is nullptr.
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

// Only predefined nodes carry an action. Quit exits the application. Edit commands go to the
// acting window's web view. About needs no window. Window actions need the acting window and are
// dropped without one.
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
    // An editing command is skipped when no web view was found.
    const auto edit = [&](const char* command) {
        if (view != nullptr) {
            webkit_web_view_execute_editing_command(view, command);
        }
    };
    // The first switch handles what needs no GtkWindow. Every other action reaches the second
    // switch only when a window was found.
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
        // The dialog's parent is the acting window, or none. It shows the product name, or the
        // identifier when the product name is unset, and an empty version when the version is
        // unset.
        gtk_show_about_dialog(gtk_window, "program-name",
                              configuration.product_name.value_or(configuration.identifier).c_str(),
                              "version", configuration.version.value_or(std::string()).c_str(),
                              nullptr);
        return;
    }
    default:
        break;
    }
    if (gtk_window == nullptr) {
        return;
    }
    switch (*node.action) {
    case Action::Minimize:
        gtk_window_iconify(gtk_window);
        break;
    case Action::Maximize:
        // Maximize and Fullscreen both toggle the current state.
        if (gtk_window_is_maximized(gtk_window) != FALSE) {
            gtk_window_unmaximize(gtk_window);
        } else {
            gtk_window_maximize(gtk_window);
        }
        break;
    case Action::Fullscreen: {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
        // A window with no GdkWindow yet counts as not fullscreen, so the toggle asks for
        // fullscreen.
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

// Runs when an item is chosen. node->app is weak, so an item chosen after the application is gone
// does nothing. checked is copied from the native item first, so the tree holds the state the item
// now shows.
void activated(const std::shared_ptr<MenuNode>& node) {
    const auto app_impl = node->app.lock();
    if (!app_impl) {
        return;
    }
    node->checked = node->item->checked;
    App app{app_impl};
    // Predefined items act natively. They neither call a page handler nor raise a menu event.
    if (node->kind == Kind::Predefined) {
        perform(app, *node);
        return;
    }
    // The page handler gets the item's id as its payload and is skipped when its document is gone.
    // The menu event is dispatched either way.
    call_page(app, node->callback, Json(node->id));
    dispatch_menu_event(node->app, node->id);
}

// Check items get the check look, Icon and Submenu kinds get the icon look, and a predefined
// Separator gets the separator look. MenuItem and every other predefined action are plain.
MenuItemImpl::Look look_of(const MenuNode& node) {
    switch (node.kind) {
    case Kind::Check:
        return MenuItemImpl::Look::Check;
    case Kind::Icon:
    case Kind::Submenu:
        return MenuItemImpl::Look::Icon;
    default:
        return node.kind == Kind::Predefined && node.action == Action::Separator
                   ? MenuItemImpl::Look::Separator
                   : MenuItemImpl::Look::Plain;
    }
}

// Makes the native forms of a node whose fields are set.
void build_native(const std::shared_ptr<MenuNode>& node) {
    // Menus and submenus get a native menu. A top-level Menu has no item, so it stops here.
    if (is_container(node->kind)) {
        node->menu = MenuImpl::make();
    }
    if (node->kind == Kind::Menu) {
        return;
    }
    const auto look = look_of(*node);
    MenuItemImpl::Activated on_activated;
    // Separators and submenu headers get no activation handler, so choosing them does nothing.
    if (look != MenuItemImpl::Look::Separator && node->kind != Kind::Submenu) {
        // The handler holds its node weakly, so the native item owned by the node does not keep
        // that node alive. A chosen item whose node is gone is ignored.
        on_activated = [weak = WeakNode(node)](MenuItemImpl&) {
            if (const auto locked = weak.lock()) {
                activated(locked);
            }
        };
    }
    node->item = MenuItemImpl::make(node->app, node->id, look, std::move(on_activated));
    MenuItemImpl& item = *node->item;
    // A submenu item opens the node's own native menu, made just above.
    if (node->kind == Kind::Submenu) {
        item.set_submenu(*node->menu);
    }
    if (look != MenuItemImpl::Look::Separator) {
        item.set_text(node->text);
    }
    item.set_enabled(node->enabled);
    item.set_checked(node->checked);
    item.set_accelerator(node->accelerator);
    // The item is given a pointer into node->icon, or nullptr when there is no icon.
    item.set_icon(node->icon ? &*node->icon : nullptr);
}

// --- Reading page arguments ----------------------------------------------------------------

// The answer for an item: [rid, kind, id], the id being the one the calling document holds
// for the node (the same one each time it asks).
Result<Json> item_answer(Call& c, CoreState& state, const std::shared_ptr<MenuNode>& node) {
    // A null node, meaning nothing was found or removed, answers JSON null.
    if (!node) {
        return Json(nullptr);
    }
    auto owner = caller(c);
    if (!owner) {
        return owner.error();
    }
    // A failure to keep the node for the caller becomes an argument error. The answer has the form
    // [rid, kind name, item id], e.g. [7, kind, "3"].
    auto rid = state.objects.add(*owner, node);
    if (!rid) {
        return c.args.error(rid.error().message);
    }
    return Json::array({*rid, std::string(kind_name(node->kind)), node->id});
}

} // namespace

// Accepts a bare id or a pair [id, kind name]. When a kind is given, the held object's kind must
// match it, or the error names both kinds.
Result<std::shared_ptr<MenuNode>> node_of(CoreState& state, const Json& value) {
    std::optional<std::uint64_t> rid;
    std::optional<std::string> kind;
    // A pair is recognised only with exactly two elements and a string second element. Anything
    // else is read as a bare id.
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
    if (kind && *kind != kind_name((*node)->kind)) {
        return Error{"the menu object " + std::to_string(*rid) + " is a " +
                     std::string(kind_name((*node)->kind)) + ", not a " + *kind};
    }
    return node;
}

namespace {

// The node a command is about: "rid" and, when given, "kind".
Result<std::shared_ptr<MenuNode>> target_node(Call& c, CoreState& state) {
    // rid plus an optional kind argument is repacked into the same form node_of takes, so both
    // paths share one kind check.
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

// Reads the item references under key. A single [rid, kind] pair is taken as one item, not as a
// list of two. Otherwise the value must be a list. Each element is resolved with node_of, and the
// first bad one fails the whole read before anything changes.
Result<std::vector<std::shared_ptr<Node>>> nodes_of(const Args& args, CoreState& state,
                                                    std::string_view key) {
    const Json* list = args.find(key);
    if (list == nullptr) {
        return args.error("missing argument \"" + std::string(key) + "\"");
    }
    std::vector<std::shared_ptr<Node>> out;
    // One item may come as [rid, kind] itself.
    if (list->is_array() && list->size() == 2 && (*list)[1].is_string()) {
        auto node = node_of(state, *list);
        if (!node) {
            return args.error(node.error().message);
        }
        out.push_back(*node);
        return out;
    }
    if (!list->is_array()) {
        return args.error("argument \"" + std::string(key) + "\" must be a list of items");
    }
    for (const auto& value : *list) {
        auto node = node_of(state, value);
        if (!node) {
            return args.error(node.error().message);
        }
        out.push_back(*node);
    }
    return out;
}

// Fields are applied in order, so an error partway leaves earlier fields already changed on the
// node. make_node builds the native form only after this returns, so a refused new node has no
// native part.
Result<Ok> read_options(Call& c, CoreState& state, MenuNode& node, const Args& options) {
    auto text = options.optional_string("text");
    if (!text) {
        return text.error();
    }
    if (*text) {
        node.text = std::move(**text);
    }
    auto enabled = options.optional_boolean("enabled");
    if (!enabled) {
        return enabled.error();
    }
    node.enabled = enabled->value_or(node.enabled);
    // checked is read only for Check items. For every other kind it is ignored, not refused.
    if (node.kind == Kind::Check) {
        auto checked = options.optional_boolean("checked");
        if (!checked) {
            return checked.error();
        }
        node.checked = checked->value_or(node.checked);
    }
    auto accelerator = options.optional_string("accelerator");
    if (!accelerator) {
        return accelerator.error();
    }
    if (*accelerator) {
        auto parsed = parse_accelerator(**accelerator);
        if (!parsed) {
            return c.args.error(parsed.error().message);
        }
        node.accelerator = *parsed;
    }
    // An icon may take any form image_argument accepts: an image id, a resource path, or encoded
    // bytes.
    if (const Json* icon = options.find("icon"); icon != nullptr) {
        auto image = image_argument(state, *icon);
        if (!image) {
            return c.args.error(image.error().message);
        }
        node.icon = std::move(image).value();
    }
    // nativeIcon is refused even when every other option was valid, after those have already been
    // applied to the node.
    if (options.find("nativeIcon") != nullptr) {
        return only_on("menu items with a native icon", "macOS");
    }
    return Ok{};
}

// item is either a name string or a one-key object whose key is the name, e.g. "Copy" or {"Copy":
// ...}. The object's value is not read here.
Result<Action> read_predefined(Call& c, const Args& options) {
    const Json* item = options.find("item");
    std::string name;
    if (item != nullptr && item->is_string()) {
        name = item->get<std::string>();
    } else if (item != nullptr && item->is_object() && item->size() == 1) {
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
                                            const Args& options) {
    // An explicit id must be non-empty. Without one, the shared counter supplies "1", "2" and so
    // on. The counter advances even if the node is refused later.
    auto given = options.optional_string("id");
    if (!given) {
        return given.error();
    }
    if (*given && (*given)->empty()) {
        return c.args.error("a menu item's id must be a non-empty string");
    }
    std::string id = *given ? std::move(**given) : std::to_string(state.next_menu_id++);
    auto node = std::make_shared<MenuNode>(kind, std::move(id));
    node->app = c.app.impl();
    node->creator_window = std::string(c.call.window_label);
    // Predefined items take their default text and accelerator before read_options runs, so the
    // page's options can override either one.
    if (kind == Kind::Predefined) {
        auto action = read_predefined(c, options);
        if (!action) {
            return action.error();
        }
        node->action = *action;
        node->text = page_menu::default_text(*action, app_name(c.app));
        if (auto accelerator = page_menu::default_accelerator(*action)) {
            node->accelerator = parse_accelerator(*accelerator).value();
        }
    }
    if (auto ok = read_options(c, state, *node, options); !ok) {
        return ok.error();
    }
    // Built only once every field is set, since build_native reads them all at once.
    build_native(node);
    return node;
}

// A node made from the command's arguments; its native children laid out.
Result<std::shared_ptr<MenuNode>> make_from_args(Call& c, CoreState& state) {
    auto kind_name_ = c.args.string("kind");
    if (!kind_name_) {
        return kind_name_.error();
    }
    const auto kind = page_menu::parse_kind(*kind_name_);
    if (!kind) {
        return c.args.error("unknown menu kind \"" + *kind_name_ +
                            "\"; one of Menu, Submenu, MenuItem, Check, Icon, Predefined");
    }
    auto options = c.args.object("options");
    if (!options) {
        return options.error();
    }
    std::vector<std::shared_ptr<Node>> children;
    // Items are resolved and the kind is checked before the node is made, so a bad list makes no
    // node and uses up no generated id.
    if (options->find("items") != nullptr) {
        if (!is_container(*kind)) {
            return c.args.error("only menus and submenus hold items");
        }
        auto list = nodes_of(*options, state, "items");
        if (!list) {
            return list.error();
        }
        children = std::move(*list);
    }
    auto node = make_node(c, state, *kind, *options);
    if (!node) {
        return node;
    }
    // If keeping the handler fails, the new node is dropped. It is not yet in the object table at
    // this point.
    if (auto action = page_callback(c, "handler"); !action) {
        return action.error();
    } else {
        (*node)->callback = std::move(*action);
    }
    if (!children.empty()) {
        // A refusal from page_menu::append becomes an argument error. The children are laid out
        // natively only after a successful append.
        if (auto ok = page_menu::append(**node, children); !ok) {
            return c.args.error(ok.error().message);
        }
        sync_children(**node);
    }
    return node;
}

// Registers the node like item_answer does, but answers only [rid, id], without the kind.
Result<Json> keep(Call& c, CoreState& state, const std::shared_ptr<MenuNode>& node) {
    auto answer = item_answer(c, state, node);
    if (!answer) {
        return answer;
    }
    return Json::array({(*answer)[0], (*answer)[2]});
}

// A menu of submenus for the usual commands of a desktop application.
Result<std::shared_ptr<MenuNode>> default_menu(Call& c, CoreState& state) {
    // Each predefined item is made through make_node, with arguments built here as if the page had
    // sent {"item": name} under the current command.
    const auto predefined = [&](const char* name) {
        return make_node(c, state, Kind::Predefined, Args(c.args.command(), Json{{"item", name}}));
    };
    const auto submenu =
        [&](const char* text,
            std::initializer_list<const char*> names) -> Result<std::shared_ptr<MenuNode>> {
        auto sub = make_node(c, state, Kind::Submenu, Args(c.args.command(), Json{{"text", text}}));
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
    // The top menu holds five submenus in order: File, Edit, View, Window, Help. Each is made in
    // full, with its items appended and laid out, before the top menu takes it.
    auto menu = make_node(c, state, Kind::Menu, Args(c.args.command(), Json::object()));
    if (!menu) {
        return menu;
    }
    std::vector<std::shared_ptr<Node>> submenus;
    // The initializer list builds every submenu before the loop checks any of them. The first
    // failure, in list order, is returned.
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

// Pops a menu or submenu over a window. The window is the "window" argument or the calling one,
// and it must exist, be live, be realized and be visible.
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
    // The realized GdkWindow anchors the popup, and its coordinates are relative to it.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->impl()->window.get()));
    if (gdk_window == nullptr ||
        gtk_widget_get_visible(GTK_WIDGET(window->impl()->window.get())) == FALSE) {
        return c.args.error("window \"" + wanted + "\" is not shown");
    }
    int x = 0;
    int y = 0;
    // With "at", x and y are numbers. A type of "Physical" divides them by the window's scale
    // factor, so {x: 200, y: 100, type: "Physical"} at scale 2 pops up at 100,50. Any other type,
    // or none, is taken as logical.
    if (c.args.find("at") != nullptr) {
        const auto at = c.args.object("at");
        // If "at" is not an object, its error stands in for both coordinates, and the one message
        // below is returned.
        const auto px = at ? at->number("x") : Result<double>(at.error());
        const auto py = at ? at->number("y") : Result<double>(at.error());
        if (!px || !py) {
            return c.args.error("\"at\" is a position {x, y}");
        }
        double scale = 1;
        if (const Json* type = at->find("type"); type != nullptr && *type == "Physical") {
            scale = gdk_window_get_scale_factor(gdk_window);
        }
        // static_cast truncates toward zero, so 100.9 becomes 100.
        x = static_cast<int>(*px / scale);
        y = static_cast<int>(*py / scale);
    } else {
        // Without "at", the pointer position relative to the window is used. With no seat, the
        // menu opens at 0,0.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
        if (seat != nullptr) {
            gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
        }
    }
    // An empty menu is not shown, but every argument check above still applies to it.
    if ((*node)->items.empty()) {
        return Json(nullptr); // nothing to show
    }
    popup_menu_at(GTK_MENU((*node)->menu->popup.get()), gdk_window, x, y, nullptr);
    return Json(nullptr);
}

using NodeCommand = std::function<Result<Json>(Call&, MenuNode&)>;

// Wraps a command that acts on one node. rid and kind are resolved first, and their error is
// returned before run is ever called.
Command on_node(const std::shared_ptr<CoreState>& state, NodeCommand run) {
    return [state, run = std::move(run)](Call& c) -> Result<Json> {
        auto node = target_node(c, *state);
        if (!node) {
            return node.error();
        }
        return run(c, **node);
    };
}

// Only called with an ok that holds an error; its message becomes an argument error.
Result<Json> failed(Call& c, const Result<Ok>& ok) {
    return c.args.error(ok.error().message);
}

} // namespace

// Every node command goes through on_node. Each getter and setter first asks page_menu whether the
// node's kind has that property. Setters update the tree first, then the native item when there is
// one; a top-level Menu has none.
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
    // append, prepend and insert share one body. append inserts at the current end, prepend at 0,
    // and insert at the "position" argument. Range checks are left to page_menu::insert.
    const auto edit = [state](std::string key, bool with_position, bool at_start) {
        return on_node(
            state, [state, key, with_position, at_start](Call& c, MenuNode& node) -> Result<Json> {
                // The items are resolved before the position is read, so a bad item reference is
                // reported first.
                auto items = nodes_of(c.args, *state, "items");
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
                // Laid out again only after a successful insert.
                sync_children(node);
                return Json(nullptr);
            });
    };
    t["append"] = edit("append", false, false);
    t["prepend"] = edit("prepend", false, true);
    t["insert"] = edit("insert", true, false);
    t["remove"] = on_node(state, [state](Call& c, MenuNode& node) -> Result<Json> {
        // item may take any form node_of accepts.
        const Json* item = c.args.find("item");
        if (item == nullptr) {
            return c.args.error("missing argument \"item\"");
        }
        auto child = node_of(*state, *item);
        if (!child) {
            return c.args.error(child.error().message);
        }
        // The child list is copied before removal, so release_children can find the child that was
        // detached.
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
        // The removed child is answered the way items answers one, kept for the caller again, or
        // null when remove_at gave none.
        auto removed = page_menu::remove_at(node, static_cast<std::size_t>(*position));
        if (!removed) {
            return c.args.error(removed.error().message);
        }
        release_children(node, before);
        return item_answer(c, *state, *removed ? as_menu_node(*removed) : nullptr);
    });
    t["items"] = on_node(state, [state](Call& c, MenuNode& node) -> Result<Json> {
        if (!is_container(node.kind)) {
            return c.args.error("only menus and submenus hold items");
        }
        Json out = Json::array();
        // Each child is answered as [rid, kind, id]. The first failure to keep a child aborts the
        // whole list.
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
        // Searches from this node by item id. An empty result answers null, not an error.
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
        // The argument is read before the kind check, so a missing "text" is reported first.
        auto text = c.args.string("text");
        if (!text) {
            return text.error();
        }
        if (auto ok = page_menu::check_has_text(node); !ok) {
            return failed(c, ok);
        }
        node.text = std::move(*text);
        if (node.item) {
            node.item->set_text(node.text);
        }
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
        if (node.item) {
            node.item->set_enabled(node.enabled);
        }
        return Json(nullptr);
    });
    t["set_accelerator"] = on_node(state, [](Call& c, MenuNode& node) -> Result<Json> {
        // With no accelerator given, the node's accelerator is cleared.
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
        if (node.item) {
            node.item->set_accelerator(node.accelerator);
        }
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
        if (node.item) {
            node.item->set_checked(node.checked);
        }
        return Json(nullptr);
    });
    t["set_icon"] = on_node(state, [state](Call& c, MenuNode& node) -> Result<Json> {
        if (auto ok = page_menu::check_has_icon(node); !ok) {
            return failed(c, ok);
        }
        std::optional<OwnedImage> icon;
        // With no "icon" argument, the icon is removed.
        if (const Json* given = c.args.find("icon"); given != nullptr) {
            auto image = image_argument(*state, *given);
            if (!image) {
                return c.args.error(image.error().message);
            }
            icon = std::move(image).value();
        }
        node.icon = std::move(icon);
        if (node.item) {
            node.item->set_icon(node.icon ? &*node.icon : nullptr);
        }
        return Json(nullptr);
    });
    // Windows here hold only their web view, sized and placed by the shell; a menu bar would
    // take room from the page. Page menus are shown with popup() or in a tray icon.
    t["set_as_app_menu"] = [](Call& c) -> Result<Json> {
        return c.args.error("menu bars are not supported on Linux by this framework: windows "
                            "show only their page; show the menu with popup() or a tray icon");
    };
    // A copy of the same function, so set_as_window_menu gives the identical error.
    t["set_as_window_menu"] = t["set_as_app_menu"];
    t["set_as_windows_menu_for_nsapp"] = [](Call&) -> Result<Json> {
        return only_on("set_as_windows_menu_for_nsapp", "macOS");
    };
    t["set_as_help_menu_for_nsapp"] = [](Call&) -> Result<Json> {
        return only_on("set_as_help_menu_for_nsapp", "macOS");
    };
    // The menu plugin has no page script.
    return make_plugin("menu", "", std::move(t));
}

} // namespace casement::gtk::plugins
