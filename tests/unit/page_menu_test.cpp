// Menus made by pages: the tree edits and their refusals, and the table of native objects
// that pages hold by id.

#include "casement/core/page_menu.hpp"

#include <gtest/gtest.h>

namespace {

using namespace casement;
using namespace casement::page_menu;

std::shared_ptr<Node> node(Kind kind, std::string id) {
    return std::make_shared<Node>(kind, std::move(id));
}

// Lists the ids of a container's direct items in order without descending into submenus, so the
// order checks below see one level only.
std::vector<std::string> ids(const Node& container) {
    std::vector<std::string> out;
    for (const auto& item : container.items) {
        out.push_back(item->id);
    }
    return out;
}

// Each item is a shared node so the test can keep its own handle while a container holds it too;
// parent links are weak, so these handles are what keep removed nodes alive.
TEST(PageMenu, EditsKeepOrderAndParents) {
    auto menu = node(Kind::Menu, "m");
    auto a = node(Kind::MenuItem, "a");
    auto b = node(Kind::Check, "b");
    auto c = node(Kind::Predefined, "c");
    auto d = node(Kind::MenuItem, "d");
    ASSERT_TRUE(append(*menu, {a, b}));
    ASSERT_TRUE(prepend(*menu, {c}));
    // Position 2 counts items after the prepend: c, a, b becomes c, a, d, b.
    ASSERT_TRUE(insert(*menu, {d}, 2));
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"c", "a", "d", "b"}));
    // Appending sets each item's parent to the container, which is why an item must be removed
    // before another container may take it.
    EXPECT_EQ(a->parent.lock(), menu);

    ASSERT_TRUE(remove(*menu, *a));
    EXPECT_TRUE(a->parent.expired());
    auto taken = remove_at(*menu, 0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, c);
    EXPECT_TRUE(c->parent.expired());
    // An index past the end is not an error for remove_at: the result succeeds and holds nullptr,
    // whereas insert past the end is refused.
    auto none = remove_at(*menu, 5);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr);
    EXPECT_EQ(ids(*menu), (std::vector<std::string>{"d", "b"}));

    // A removed item may go into another menu.
    auto other = node(Kind::Submenu, "s");
    // Both a and c have expired parents by now, so the "already in a menu" refusal does not apply
    // to them.
    EXPECT_TRUE(append(*other, {a, c}));
}

TEST(PageMenu, RefusedEditsChangeNothing) {
    auto menu = node(Kind::Menu, "m");
    auto sub = node(Kind::Submenu, "sub");
    auto inner = node(Kind::Submenu, "inner");
    auto item = node(Kind::MenuItem, "i");
    auto loose = node(Kind::MenuItem, "loose");
    auto alone = node(Kind::Submenu, "alone");
    // Builds menu, then sub, then inner, then item, so the cases can try to move an ancestor into
    // its own descendant.
    ASSERT_TRUE(append(*menu, {sub}));
    ASSERT_TRUE(append(*sub, {inner}));
    ASSERT_TRUE(append(*inner, {item}));

    struct Case {
        const char* name;
        std::shared_ptr<Node> container;
        std::vector<std::shared_ptr<Node>> items;
        std::size_t position;
        const char* error_part;
    };
    // Each case has one fault. The menu holds only sub, so position 2 is one past the allowed end
    // of 1, and every other case uses 0 so only its listed fault applies. Moving sub into inner is
    // refused as already in a menu because sub still has a parent.
    const std::vector<Case> cases = {
        {"past the end", menu, {loose}, 2, "past the end"},
        {"a menu as an item", sub, {node(Kind::Menu, "m2")}, 0, "use a submenu"},
        {"already in a menu", menu, {item}, 0, "already in a menu"},
        {"twice", menu, {loose, loose}, 0, "given twice"},
        {"into itself", alone, {alone}, 0, "into itself"},
        {"into its own child", inner, {sub}, 0, "already in a menu"},
        {"an item is no container", item, {loose}, 0, "holds no items"},
    };
    for (const auto& c : cases) {
        // Copies the item list before each attempt so a refusal can be shown to leave the
        // container exactly as it was, not only to report an error.
        const auto before = c.container->items;
        const auto result = insert(*c.container, c.items, c.position);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().message.find(c.error_part), std::string::npos)
            << c.name << ": " << result.error().message;
        EXPECT_EQ(c.container->items, before) << c.name;
    }
    // loose was offered in two refused cases, and neither refusal gave it a parent.
    EXPECT_TRUE(loose->parent.expired());

    // A submenu taken out may not be put back into its own descendant.
    ASSERT_TRUE(remove(*menu, *sub));
    // Once sub has no parent, the same move passes the membership rule and is caught by the cycle
    // rule instead, with the "into itself" text.
    const auto cycle = append(*inner, {sub});
    ASSERT_FALSE(cycle);
    EXPECT_NE(cycle.error().message.find("into itself"), std::string::npos);

    // Removing a node the container does not hold is an error, unlike remove_at past the end.
    const auto not_in = remove(*menu, *loose);
    ASSERT_FALSE(not_in);
    EXPECT_NE(not_in.error().message.find("is not an item of"), std::string::npos);
}

TEST(PageMenu, FindSearchesSubmenusDepthFirst) {
    auto menu = node(Kind::Menu, "m");
    auto sub = node(Kind::Submenu, "sub");
    auto deep = node(Kind::MenuItem, "x");
    auto later = node(Kind::MenuItem, "x");
    ASSERT_TRUE(append(*sub, {deep}));
    ASSERT_TRUE(append(*menu, {sub, later}));
    // Two nodes share the id x; the one inside sub wins because the search enters sub before it
    // reaches later, sub's next sibling.
    EXPECT_EQ(*find(*menu, "x"), deep);
    EXPECT_EQ(*find(*menu, "sub"), sub);
    EXPECT_EQ(*find(*menu, "nothing"), nullptr);
    // Searching a plain item is an error, while a missing id under a menu gives a successful
    // nullptr.
    EXPECT_FALSE(find(*deep, "x"));
}

TEST(PageMenu, KindsAndWhatEachMayBeAsked) {
    for (const char* name : {"Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"}) {
        const auto kind = parse_kind(name);
        ASSERT_TRUE(kind) << name;
        EXPECT_EQ(kind_name(*kind), name);
    }
    // Kind names must match exactly, including case.
    EXPECT_FALSE(parse_kind("menu"));

    auto menu = node(Kind::Menu, "m");
    auto check = node(Kind::Check, "c");
    auto plain = node(Kind::MenuItem, "p");
    auto separator = node(Kind::Predefined, "s");
    // A Predefined node's action decides what it may be asked; as a separator it has neither text
    // nor an accelerator.
    separator->action = Action::Separator;
    EXPECT_FALSE(check_has_text(*menu));
    EXPECT_FALSE(check_has_text(*separator));
    EXPECT_TRUE(check_has_text(*plain));
    EXPECT_FALSE(check_can_enable(*menu));
    EXPECT_TRUE(check_checkable(*check));
    EXPECT_FALSE(check_checkable(*plain));
    EXPECT_FALSE(check_has_icon(*plain));
    EXPECT_TRUE(check_has_accelerator(*check));
    EXPECT_FALSE(check_has_accelerator(*separator));
}

TEST(PageMenu, PredefinedItems) {
    EXPECT_EQ(*parse_predefined("SelectAll"), Action::SelectAll);
    const auto mac = parse_predefined("Services");
    ASSERT_FALSE(mac);
    // Services is a known name refused with its own message naming macOS, unlike the unknown name
    // Explode, which is also refused.
    EXPECT_EQ(mac.error().message, "the predefined menu item Services is only available on macOS");
    EXPECT_FALSE(parse_predefined("Explode"));
    EXPECT_EQ(default_text(Action::Quit, "Trader"), "Quit Trader");
    // Every shortcut a predefined item shows reads as one.
    for (const auto action : {Action::Copy, Action::Redo, Action::Fullscreen, Action::Quit}) {
        // Each default shortcut text must parse back through parse_accelerator, so the predefined
        // shortcuts and the parser stay in agreement.
        const auto text = default_accelerator(action);
        ASSERT_TRUE(text);
        EXPECT_TRUE(parse_accelerator(*text)) << *text;
    }
}

} // namespace
