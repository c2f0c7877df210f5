#pragma once
// Menus that pages make: the tree of menus, submenus and items, with the edits pages may ask
// for and the errors they get. Portable; the backend mirrors each node into its native forms
// and re-reads a container's items after every edit.

#include "casement/core/menu.hpp"
#include "casement/core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casement::page_menu {

// The kinds as pages name them.
enum class Kind { Menu, Submenu, MenuItem, Check, Icon, Predefined };
std::optional<Kind> parse_kind(std::string_view name);
std::string_view kind_name(Kind kind);
bool is_container(Kind kind);

// What a predefined item does. Those that need the macOS application menu are refused by
// parse_predefined with a clear error.
enum class Action {
    Separator,
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Minimize,
    Maximize,
    Fullscreen,
    CloseWindow,
    Quit,
    About,
};
// Reads a predefined item's "item": a name ("Copy") or an object with one member
// ({"About": {...}}); `name` is that name.
Result<Action> parse_predefined(std::string_view name);
// The text an item of this action shows when the page gives none; `app_name` for About/Quit.
std::string default_text(Action action, std::string_view app_name);
// The shortcut shown beside it, if any.
std::optional<std::string> default_accelerator(Action action);

struct Node : std::enable_shared_from_this<Node> {
    Node(Kind kind_, std::string id_) : kind(kind_), id(std::move(id_)) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node() = default;

    const Kind kind;
    const std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false; // Check items
    std::optional<Accelerator> accelerator;
    std::optional<Action> action;             // Predefined items
    std::vector<std::shared_ptr<Node>> items; // Menu and Submenu
    std::weak_ptr<Node> parent;               // the container holding it, if any
};

// Puts `items` into `container` before `position` (its size appends). Refused, changing
// nothing: a container that is not a menu or submenu, a position past the end, a menu as an
// item (a submenu nests), an item already in a menu, the same item twice, or an item that is
// the container or holds it.
Result<Ok> insert(Node& container, const std::vector<std::shared_ptr<Node>>& items,
                  std::size_t position);
Result<Ok> append(Node& container, const std::vector<std::shared_ptr<Node>>& items);
Result<Ok> prepend(Node& container, const std::vector<std::shared_ptr<Node>>& items);
// Takes an item out of `container`; an error when it is not one of its items.
Result<Ok> remove(Node& container, const Node& item);
// Takes out the item at `position`: null when there is none.
Result<std::shared_ptr<Node>> remove_at(Node& container, std::size_t position);
// The first item with this id, depth first through submenus; null when none has it.
Result<std::shared_ptr<Node>> find(const Node& container, std::string_view id);

// What the item getters and setters may be asked of each kind.
Result<Ok> check_has_text(const Node& node);
Result<Ok> check_can_enable(const Node& node);
Result<Ok> check_checkable(const Node& node);
Result<Ok> check_has_icon(const Node& node);
Result<Ok> check_has_accelerator(const Node& node);

} // namespace casement::page_menu
