#pragma once
// A menu or menu item that a page made: the portable tree node and its native forms. The
// "menu" plugin makes and edits them; the "tray" plugin shows a page menu in a tray icon.

#include "casement/core/page_menu.hpp"
#include "casement/gtk/desktop_impl.hpp"
#include "casement/gtk/plugins/common.hpp"

#include <memory>
#include <optional>
#include <string>

namespace casement::gtk::plugins {

struct MenuNode : page_menu::Node, NativeObject {
    MenuNode(page_menu::Kind kind_, std::string id_) : Node(kind_, std::move(id_)) {}

    std::weak_ptr<AppImpl> app;
    std::string creator_window;         // where predefined items act when no window is active
    std::shared_ptr<MenuItemImpl> item; // every kind but Menu
    std::shared_ptr<MenuImpl> menu;     // Menu and Submenu
    PageCallbackRef callback;
    std::optional<OwnedImage> icon;
};

// A node named by [rid, kind] (or a bare rid).
Result<std::shared_ptr<MenuNode>> node_of(CoreState& state, const Json& value);

} // namespace casement::gtk::plugins
