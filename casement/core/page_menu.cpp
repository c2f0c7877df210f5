/*
 * Checks and edits page-built menu trees: it parses kind and predefined-action names, supplies
 * default text and shortcuts for predefined items, and inserts, removes and finds nodes in
 * containers. Every edit first checks through need_container that its target is a Menu or Submenu,
 * and insert runs all its refusals before touching the tree, so a refused batch leaves it
 * unchanged. Each node's parent weak pointer is set on insert and cleared on removal, and insert
 * refuses a node whose parent is still set, so a node must be removed before it can move. The
 * check_ functions tell callers which kinds support text, enabling, checking, icons and shortcuts.
 */
#include "casement/core/page_menu.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace casement::page_menu {

namespace {

// Page-facing names of the kinds; parse_kind and kind_name both scan it, so one table serves both
// directions and lookups are exact and case-sensitive.
constexpr std::array<std::pair<std::string_view, Kind>, 6> KINDS = {{
    {"Menu", Kind::Menu},
    {"Submenu", Kind::Submenu},
    {"MenuItem", Kind::MenuItem},
    {"Check", Kind::Check},
    {"Icon", Kind::Icon},
    {"Predefined", Kind::Predefined},
}};

// Names of predefined items, matched exactly by parse_predefined; a name absent here is then
// checked against MACOS_ONLY to choose the error.
constexpr std::array<std::pair<std::string_view, Action>, 13> ACTIONS = {{
    {"Separator", Action::Separator},
    {"Copy", Action::Copy},
    {"Cut", Action::Cut},
    {"Paste", Action::Paste},
    {"SelectAll", Action::SelectAll},
    {"Undo", Action::Undo},
    {"Redo", Action::Redo},
    {"Minimize", Action::Minimize},
    {"Maximize", Action::Maximize},
    {"Fullscreen", Action::Fullscreen},
    {"CloseWindow", Action::CloseWindow},
    {"Quit", Action::Quit},
    {"About", Action::About},
}};

// Items of the macOS application menu: nothing stands for them here.
constexpr std::array<std::string_view, 5> MACOS_ONLY = {"Hide", "HideOthers", "ShowAll",
                                                        "BringAllToFront", "Services"};

// Names a node in errors as its kind and quoted id, e.g. Submenu "file".
std::string describe(const Node& node) {
    return std::string(kind_name(node.kind)) + " \"" + node.id + "\"";
}

Result<Ok> need_container(const Node& node) {
    if (!is_container(node.kind)) {
        return Error{describe(node) + " is not a menu or submenu and holds no items"};
    }
    return Ok{};
}

// True when wanted is item itself or any node beneath it, searched recursively through every level
// of items; insert uses it to refuse putting a node inside its own subtree, which would form a
// cycle.
bool holds(const Node& item, const Node* wanted) {
    if (&item == wanted) {
        return true;
    }
    return std::any_of(item.items.begin(), item.items.end(),
                       [&](const auto& child) { return holds(*child, wanted); });
}

} // namespace

std::optional<Kind> parse_kind(std::string_view name) {
    for (const auto& [text, kind] : KINDS) {
        if (text == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view kind_name(Kind kind) {
    for (const auto& [text, k] : KINDS) {
        if (k == kind) {
            return text;
        }
    }
    // Reached only for a value outside the table.
    return "?";
}

bool is_container(Kind kind) {
    return kind == Kind::Menu || kind == Kind::Submenu;
}

Result<Action> parse_predefined(std::string_view name) {
    for (const auto& [text, action] : ACTIONS) {
        if (text == name) {
            return action;
        }
    }
    // A known macOS-only name gets its own error; any other unmatched name gets the unknown-item
    // error.
    if (std::find(MACOS_ONLY.begin(), MACOS_ONLY.end(), name) != MACOS_ONLY.end()) {
        return Error{"the predefined menu item " + std::string(name) +
                     " is only available on macOS"};
    }
    return Error{"unknown predefined menu item \"" + std::string(name) + "\""};
}

std::string default_text(Action action, std::string_view app_name) {
    switch (action) {
    case Action::Separator:
        return "";
    case Action::Copy:
        return "Copy";
    case Action::Cut:
        return "Cut";
    case Action::Paste:
        return "Paste";
    case Action::SelectAll:
        return "Select All";
    case Action::Undo:
        return "Undo";
    case Action::Redo:
        return "Redo";
    case Action::Minimize:
        return "Minimize";
    case Action::Maximize:
        return "Maximize";
    case Action::Fullscreen:
        return "Toggle Full Screen";
    case Action::CloseWindow:
        return "Close Window";
    case Action::Quit:
        // With app_name "Demo" this gives "Quit Demo"; an empty name leaves plain "Quit".
        return app_name.empty() ? "Quit" : "Quit " + std::string(app_name);
    case Action::About:
        return app_name.empty() ? "About" : "About " + std::string(app_name);
    }
    // Reached only for a value outside the enumeration, since the switch names every Action.
    return "";
}

std::optional<std::string> default_accelerator(Action action) {
    switch (action) {
    case Action::Copy:
        return "Ctrl+C";
    case Action::Cut:
        return "Ctrl+X";
    case Action::Paste:
        return "Ctrl+V";
    case Action::SelectAll:
        return "Ctrl+A";
    case Action::Undo:
        return "Ctrl+Z";
    case Action::Redo:
        return "Ctrl+Shift+Z";
    case Action::Fullscreen:
        return "F11";
    case Action::CloseWindow:
        return "Ctrl+W";
    case Action::Quit:
        return "Ctrl+Q";
    // Separator, Minimize, Maximize and About get no shortcut.
    default:
        return std::nullopt;
    }
}

Result<Ok> insert(Node& container, const std::vector<std::shared_ptr<Node>>& items,
                  std::size_t position) {
    if (auto ok = need_container(container); !ok) {
        return ok;
    }
    // A position equal to the size appends: with 3 items, 3 is accepted and 4 refused.
    if (position > container.items.size()) {
        return Error{"position " + std::to_string(position) + " is past the end of " +
                     describe(container) + ", which has " + std::to_string(container.items.size()) +
                     " items"};
    }
    // Every item is validated before the vector changes, so any refusal leaves the container and
    // the items untouched.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (!item) {
            return Error{"no item to insert"};
        }
        if (item->kind == Kind::Menu) {
            return Error{describe(*item) + " cannot be an item of another menu; use a submenu"};
        }
        if (!item->parent.expired()) {
            return Error{describe(*item) + " is already in a menu; remove it from there first"};
        }
        // Catches both the item being the container itself and the container lying somewhere
        // inside the item.
        if (holds(*item, &container)) {
            return Error{describe(*item) + " cannot be put into itself"};
        }
        // Pairwise pointer comparison with the earlier items; without it one node could be
        // inserted twice under one parent.
        for (std::size_t j = 0; j < i; ++j) {
            if (items[j] == item) {
                return Error{describe(*item) + " is given twice"};
            }
        }
    }
    container.items.insert(container.items.begin() + static_cast<std::ptrdiff_t>(position),
                           items.begin(), items.end());
    for (const auto& item : items) {
        // weak_from_this is empty when the container is not owned by a shared_ptr, and then the
        // items' parent stays expired.
        item->parent = container.weak_from_this();
    }
    return Ok{};
}

Result<Ok> append(Node& container, const std::vector<std::shared_ptr<Node>>& items) {
    return insert(container, items, container.items.size());
}

Result<Ok> prepend(Node& container, const std::vector<std::shared_ptr<Node>>& items) {
    return insert(container, items, 0);
}

Result<Ok> remove(Node& container, const Node& item) {
    if (auto ok = need_container(container); !ok) {
        return ok;
    }
    const auto found = std::find_if(container.items.begin(), container.items.end(),
                                    [&](const auto& child) { return child.get() == &item; });
    if (found == container.items.end()) {
        return Error{describe(item) + " is not an item of " + describe(container)};
    }
    (*found)->parent.reset();
    container.items.erase(found);
    return Ok{};
}

Result<std::shared_ptr<Node>> remove_at(Node& container, std::size_t position) {
    if (auto ok = need_container(container); !ok) {
        return ok.error();
    }
    // An out-of-range position is not an error: the result is ok with a null pointer.
    if (position >= container.items.size()) {
        return std::shared_ptr<Node>();
    }
    // The copy keeps the item alive after erase so it can be returned.
    auto item = container.items[position];
    item->parent.reset();
    container.items.erase(container.items.begin() + static_cast<std::ptrdiff_t>(position));
    return item;
}

Result<std::shared_ptr<Node>> find(const Node& container, std::string_view id) {
    if (auto ok = need_container(container); !ok) {
        return ok.error();
    }
    for (const auto& item : container.items) {
        // Each item's id is compared before descending into it, so a submenu with the id wins over
        // its own items; the container's own id is never compared.
        if (item->id == id) {
            return item;
        }
        if (is_container(item->kind)) {
            auto inner = find(*item, id);
            // Ok and non-null only when the subtree held a match; otherwise the search goes on
            // with the next sibling.
            if (inner && *inner) {
                return inner;
            }
        }
    }
    return std::shared_ptr<Node>();
}

// Menus and separators have no text; every other kind, Submenu included, passes.
Result<Ok> check_has_text(const Node& node) {
    if (node.kind == Kind::Menu) {
        return Error{describe(node) + " has no text; its items and submenus do"};
    }
    if (node.kind == Kind::Predefined && node.action == Action::Separator) {
        return Error{describe(node) + " is a separator and has no text"};
    }
    return Ok{};
}

Result<Ok> check_can_enable(const Node& node) {
    if (node.kind == Kind::Menu || node.kind == Kind::Predefined) {
        return Error{describe(node) + " cannot be enabled or disabled"};
    }
    return Ok{};
}

Result<Ok> check_checkable(const Node& node) {
    if (node.kind != Kind::Check) {
        return Error{describe(node) + " is not a check item"};
    }
    return Ok{};
}

// Only Icon items and submenus pass.
Result<Ok> check_has_icon(const Node& node) {
    if (node.kind != Kind::Icon && node.kind != Kind::Submenu) {
        return Error{describe(node) + " shows no icon; use an icon item"};
    }
    return Ok{};
}

// Only MenuItem, Check and Icon items pass; submenus and predefined items are refused.
Result<Ok> check_has_accelerator(const Node& node) {
    if (node.kind != Kind::MenuItem && node.kind != Kind::Check && node.kind != Kind::Icon) {
        return Error{describe(node) + " has no keyboard shortcut"};
    }
    return Ok{};
}

} // namespace casement::page_menu
