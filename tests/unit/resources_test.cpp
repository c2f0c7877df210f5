// The table of what pages hold: ids, types, and everything going with its document.

#include "casement/core/resources.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using casement::resources::Owner;
using casement::resources::Resource;
using casement::resources::Table;

struct Thing : Resource {};
struct Other : Resource {};
// A handle made anew on each lookup, standing for one native object.
struct Handle : Resource {
    explicit Handle(std::shared_ptr<Thing> native_) : native(std::move(native_)) {}
    std::shared_ptr<Thing> native;
};

const Owner PAGE{"main", "0123456789abcdef0123456789abcdef"};

TEST(ResourceTable, IdsTypesAndClose) {
    Table table;
    auto thing = std::make_shared<Thing>();
    const auto rid = table.add(PAGE, thing);
    ASSERT_TRUE(rid);
    EXPECT_EQ(*table.get<Thing>(*rid, "thing"), thing);
    const auto wrong = table.get<Other>(*rid, "other");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "no other with id " + std::to_string(*rid));

    EXPECT_TRUE(table.close(*rid));
    EXPECT_FALSE(table.close(*rid));
    EXPECT_FALSE(table.get<Thing>(*rid, "thing"));
    EXPECT_EQ(table.size(PAGE), 0u);
    // Ids are not reused, so a closed id never names a later object.
    const auto next = table.add(PAGE, std::make_shared<Thing>());
    ASSERT_TRUE(next);
    EXPECT_NE(*next, *rid);
    EXPECT_FALSE(table.add(PAGE, nullptr));
    // Nothing is kept for a document without an identity.
    EXPECT_FALSE(table.add(Owner{"main", ""}, std::make_shared<Thing>()));
}

// A page that looks the same native object up once a second for days, and reloads now and
// then: the table stays as small as what the page holds now.
TEST(ResourceTable, LookupsAndReloadsLeaveItFlat) {
    Table table;
    const auto native = std::make_shared<Thing>();
    const Owner other{"popout-1", "ffffffffffffffffffffffffffffffff"};
    const auto kept = table.add(other, std::make_shared<Thing>());
    ASSERT_TRUE(kept);
    constexpr int LOOKUPS = 200000;
    constexpr int PER_LOAD = 1000;
    Owner page{"main", ""};
    std::uint64_t rid = 0;
    for (int i = 0; i < LOOKUPS; ++i) {
        if (i % PER_LOAD == 0) {
            if (!page.document.empty()) {
                table.release(page.window, page.document); // reloaded
            }
            page.document = "document-" + std::to_string(i / PER_LOAD);
            rid = 0;
        }
        const auto got = table.add(page, std::make_shared<Handle>(native), native.get());
        ASSERT_TRUE(got) << got.error().message << " at lookup " << i;
        if (rid != 0) {
            ASSERT_EQ(*got, rid) << "a second id for the same object at lookup " << i;
        }
        rid = *got;
        ASSERT_LE(table.size(), 2u);
    }
    // The other window's object was never touched; it goes with its window.
    EXPECT_TRUE(table.get<Thing>(*kept, "thing"));
    table.release("popout-1");
    EXPECT_FALSE(table.get<Thing>(*kept, "thing"));
    EXPECT_EQ(table.size(), 1u);
}

// One document at its limit is refused alone; it gets room again when it goes, and a command
// that arrives after its document has gone keeps nothing.
TEST(ResourceTable, LimitIsPerDocument) {
    Table table;
    const Owner greedy{"main", "greedy"};
    const Owner frame{"main", "frame"};
    for (std::size_t i = 0; i < Table::MAX_PER_DOCUMENT; ++i) {
        ASSERT_TRUE(table.add(greedy, std::make_shared<Thing>()));
    }
    const auto refused = table.add(greedy, std::make_shared<Thing>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "too many native objects are open in this page; close some first");
    EXPECT_TRUE(table.add(frame, std::make_shared<Thing>()));
    EXPECT_TRUE(table.add(Owner{"popout-1", "greedy"}, std::make_shared<Thing>()));

    table.release("main", "greedy");
    EXPECT_EQ(table.size(greedy), 0u);
    EXPECT_EQ(table.size(), 2u);
    const auto late = table.add(greedy, std::make_shared<Thing>());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "the calling document is gone");
    EXPECT_TRUE(table.gone(greedy));
    EXPECT_FALSE(table.gone(frame));
    EXPECT_TRUE(table.add(Owner{"main", "next"}, std::make_shared<Thing>()));
}

} // namespace
