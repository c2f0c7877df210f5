#pragma once
// Menus: items with an id, a text, an enabled flag and an optional keyboard shortcut, and the
// event of choosing one. Items and menus are made on the main thread; the backend keeps the
// native forms that each place showing a menu needs (a popped-up menu, a menu exported over
// D-Bus).

#include "casement/core/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casement {

class App;
struct MenuItemImpl; // backend
struct MenuImpl;     // backend

// A keyboard shortcut: modifiers and exactly one key.
struct Accelerator {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    // A letter or digit in upper case ("Q", "5"), or a named key as written ("F5", "Delete").
    std::string key;

    bool operator==(const Accelerator&) const = default;
};

// Reads "CmdOrCtrl+Shift+Q": modifiers in any order, then one key, joined by '+'.
Result<Accelerator> parse_accelerator(std::string_view text);

// The D-Bus menu protocol reads '_' in a label as an access-key mark ("__" shows one
// underscore); doubling every underscore shows the text exactly as given.
std::string escape_menu_label(std::string_view text);

// The D-Bus menu protocol's shortcut entry: "Control", "Alt", "Shift", "Super" as held, then
// the key.
std::vector<std::string> menu_shortcut_keys(const Accelerator& accelerator);

// The choice of a menu item, by the item's id.
struct MenuEvent {
    std::string id;
};
using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;

// A menu item; a handle, copied cheaply. An item belongs to at most one menu.
class MenuItem {
public:
    explicit MenuItem(std::shared_ptr<MenuItemImpl> impl) : impl_(std::move(impl)) {}

    // Makes an item (main thread only; elsewhere hand the call to App::run_on_main_thread).
    // An accelerator that does not read as one is an error.
    static Result<MenuItem> make(const App& app, std::string id, std::string text, bool enabled,
                                 std::optional<std::string> accelerator);

    const std::string& id() const;
    const std::string& text() const;
    bool enabled() const;
    const std::optional<Accelerator>& accelerator() const;
    const std::shared_ptr<MenuItemImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<MenuItemImpl> impl_;
};

// A menu of items, in order; a handle, copied cheaply.
class Menu {
public:
    explicit Menu(std::shared_ptr<MenuImpl> impl) : impl_(std::move(impl)) {}

    // Makes a menu of these items (main thread only). An item already in a menu is an error.
    static Result<Menu> with_items(const App& app, const std::vector<MenuItem>& items);

    std::vector<MenuItem> items() const;
    const std::shared_ptr<MenuImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<MenuImpl> impl_;
};

// Adds a menu-event listener (main thread only). Every listener receives every menu event of
// the application, whatever menu the item is in.
void add_menu_event_listener(const App& app, MenuEventHandler handler);

} // namespace casement
