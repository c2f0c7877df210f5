/*
 * Checks the permission manifests built by ovn::build_permission_manifests and how
 * ovn::resolve_permissions expands references to them into command keys. A single map is built
 * once and shared by every test, and the tests walk it in its iteration order. The tests pin the
 * twelve manifest names in order with their counts, and which optional fields are absent and which
 * are empty. They also check the allow-/deny- identifier rule and what default sets may contain.
 * Finally, resolving the main and popout window lists must give exactly the stored grant lists.
 */
#include "casement/core/context.hpp"
#include "context/manifests.hpp"
#include "context/permission_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using casement::JsonValue;
using casement::PermissionManifestMap;

const PermissionManifestMap& manifests() {
    // Built on the first call and kept for the whole test run; the tests only read it.
    static const PermissionManifestMap m = ovn::build_permission_manifests();
    return m;
}

// Collects the keys in the map's iteration order, so comparing the result also checks that order.
std::vector<std::string> keys_of(const auto& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) {
        out.push_back(k);
    }
    return out;
}

TEST(Manifests, TwelveInOrderWithTheirCounts) {
    struct Count {
        std::string name;
        std::size_t permissions, default_members;
    };
    const std::vector<Count> expected = {
        {"core", 0, 9},           {"core:app", 30, 8},      {"core:event", 8, 4},
        {"core:image", 10, 5},    {"core:menu", 44, 22},    {"core:path", 16, 8},
        {"core:resources", 2, 1}, {"core:tray", 24, 12},    {"core:webview", 36, 4},
        {"core:window", 156, 28}, {"notification", 32, 16}, {"opener", 7, 3},
    };
    ASSERT_EQ(manifests().size(), expected.size());
    std::size_t total = 0, members = 0;
    // Walks the map and the expected list side by side, so both the names and their order must
    // agree.
    auto it = manifests().begin();
    for (const auto& e : expected) {
        EXPECT_EQ(it->first, e.name);
        EXPECT_EQ(it->second.permissions.size(), e.permissions) << e.name;
        ASSERT_TRUE(it->second.default_set.has_value()) << e.name;
        EXPECT_EQ(it->second.default_set->members.size(), e.default_members) << e.name;
        total += it->second.permissions.size();
        members += it->second.default_set->members.size();
        ++it;
    }
    // The sums follow from the table: 0+30+8+10+44+16+2+24+36+156+32+7 = 365 permissions, and
    // 9+8+4+5+22+8+1+12+4+28+16+3 = 120 default members.
    EXPECT_EQ(total, 365u);
    EXPECT_EQ(members, 120u);
}

TEST(Manifests, AbsentAndEmptyFieldsDiffer) {
    for (const auto& [name, m] : manifests()) {
        // The default set's description is present but empty, while each optional field of a
        // permission must be absent. The test keeps these two cases apart.
        EXPECT_EQ(m.default_set->identifier, "default") << name;
        EXPECT_EQ(m.default_set->description, "") << name;
        EXPECT_TRUE(m.permission_sets.empty()) << name;
        EXPECT_FALSE(m.global_scope_schema.has_value()) << name;
        for (const auto& [id, p] : m.permissions) {
            EXPECT_EQ(p.identifier, id) << name;
            EXPECT_FALSE(p.description.has_value()) << id;
            EXPECT_FALSE(p.denied_scope.has_value()) << id;
            EXPECT_FALSE(p.platforms.has_value()) << id;
            EXPECT_FALSE(p.permission_version.has_value()) << id;
            // allowed_scope is present on exactly one permission: the opener's allow-default-urls.
            EXPECT_EQ(p.allowed_scope.has_value(), name == "opener" && id == "allow-default-urls")
                << id;
        }
    }
}

// Every permission but "allow-default-urls" allows or denies exactly its one command, and
// both runs ("allow-", then "deny-") follow the byte order of the command names.
TEST(Manifests, IdentifierRule) {
    // Counts commands across all manifests. Each command has an allow and a deny permission, plus
    // the one scope-only permission: 182 × 2 + 1 = 365, which matches the total in the first test.
    std::size_t commands = 0;
    for (const auto& [name, m] : manifests()) {
        std::vector<std::string> allowed, denied;
        for (const auto& [id, p] : m.permissions) {
            if (id == "allow-default-urls") {
                continue;
            }
            if (id.starts_with("allow-")) {
                ASSERT_EQ(p.allowed_commands.size(), 1u) << id;
                EXPECT_TRUE(p.denied_commands.empty()) << id;
                EXPECT_EQ(id, ovn::permission_identifier("allow-", p.allowed_commands[0]));
                allowed.push_back(p.allowed_commands[0]);
            } else {
                ASSERT_TRUE(id.starts_with("deny-")) << id;
                ASSERT_EQ(p.denied_commands.size(), 1u) << id;
                EXPECT_TRUE(p.allowed_commands.empty()) << id;
                EXPECT_EQ(id, ovn::permission_identifier("deny-", p.denied_commands[0]));
                denied.push_back(p.denied_commands[0]);
            }
        }
        // Every command with an allow permission also has a deny permission, and both runs list
        // the commands in the same order.
        EXPECT_EQ(allowed, denied) << name;
        EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end())) << name;
        // On a sorted list, adjacent_find finding nothing means no command appears twice.
        EXPECT_EQ(std::adjacent_find(allowed.begin(), allowed.end()), allowed.end()) << name;
        commands += allowed.size();
    }
    EXPECT_EQ(commands, 182u);
}

TEST(Manifests, DefaultSetsHoldOnlyAllowPermissionsOrOtherDefaults) {
    const auto& core = manifests().at("core");
    // core has no permissions of its own; its default set only names other manifests' default
    // sets, written as "manifest:default".
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_EQ(core.default_set->members,
              (std::vector<std::string>{
                  "core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"}));
    for (const auto& [name, m] : manifests()) {
        if (name == "core") {
            continue;
        }
        for (const auto& member : m.default_set->members) {
            EXPECT_TRUE(member.starts_with("allow-")) << name << " " << member;
            EXPECT_TRUE(m.permissions.contains(member)) << name << " " << member;
        }
    }
    // The opener default includes allow-default-urls, the scope-only permission without commands.
    EXPECT_EQ(manifests().at("opener").default_set->members,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                        "allow-default-urls"}));
    const auto& app = manifests().at("core:app").default_set->members;
    // The third member of the core:app default is the allow permission for the framework version
    // command. The expected value is built from an empty prefix so it follows
    // permission_identifier's own rule.
    EXPECT_EQ(app[2],
              "allow-" + ovn::permission_identifier("", casement::FRAMEWORK_VERSION_COMMAND));
    // These permissions exist in core:app but must stay out of its default set.
    for (const char* outside : {"allow-app-hide", "allow-app-show", "allow-default-window-icon",
                                "allow-fetch-data-store-identifiers", "allow-remove-data-store",
                                "allow-set-app-theme", "allow-set-dock-visibility"}) {
        EXPECT_TRUE(manifests().at("core:app").permissions.contains(outside)) << outside;
        EXPECT_EQ(std::count(app.begin(), app.end(), outside), 0) << outside;
    }
}

TEST(Manifests, PrintPermissions) {
    const auto& perms = manifests().at("core:webview").permissions;
    const auto& allow = perms.at("allow-print");
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{"print"});
    EXPECT_TRUE(allow.denied_commands.empty());
    const auto& deny = perms.at("deny-print");
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"print"});
    EXPECT_TRUE(deny.allowed_commands.empty());
    // The allow permission carries none of the optional fields.
    EXPECT_FALSE(allow.description || allow.allowed_scope || allow.platforms ||
                 allow.permission_version);
}

TEST(Manifests, OpenerDefaultUrls) {
    const auto& opener = manifests().at("opener");
    EXPECT_EQ(keys_of(opener.permissions),
              (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                        "allow-reveal-item-in-dir", "deny-open-path",
                                        "deny-open-url", "deny-reveal-item-in-dir"}));
    const auto& urls = opener.permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.allowed_commands.empty());
    EXPECT_TRUE(urls.denied_commands.empty());
    EXPECT_FALSE(urls.denied_scope.has_value());
    ASSERT_TRUE(urls.allowed_scope.has_value());
    std::vector<JsonValue> expected;
    // The scope is a list of objects, each holding one "url" pattern.
    for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        expected.push_back(JsonValue{JsonValue::Object{{"url", JsonValue{std::string(u)}}}});
    }
    EXPECT_EQ(*urls.allowed_scope, expected);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Turns a stored grant list into the same key form that resolution returns.
std::vector<std::string> granted_keys(const ovn::GrantSet& set) {
    std::vector<std::string> out;
    for (const auto& c : set.commands) {
        out.push_back(ovn::command_key(c.plugin, c.command));
    }
    return out;
}

// The stored grant lists must be exactly what the manifests resolve to.
TEST(Manifests, ResolutionGivesTheGrantedKeys) {
    auto main = ovn::resolve_permissions(manifests(), ovn::MAIN_WINDOW_PERMISSIONS);
    ASSERT_TRUE(main.ok()) << main.error().message;
    // Two default sets both grant is_fullscreen, so resolution keeps the duplicate: 113 keys, 112
    // unique. Both sides are sorted before comparing, so the duplicate must appear in the stored
    // grants too.
    EXPECT_EQ(main->size(), 113u);
    EXPECT_EQ(std::count(main->begin(), main->end(), "plugin:window|is_fullscreen"), 2);
    EXPECT_EQ(sorted(*main), sorted(granted_keys(ovn::MAIN_WINDOW_GRANTS)));
    std::vector<std::string> unique = sorted(*main);
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_EQ(unique.size(), 112u);

    auto popout = ovn::resolve_permissions(manifests(), ovn::POPOUT_WINDOW_PERMISSIONS);
    ASSERT_TRUE(popout.ok()) << popout.error().message;
    // The popout list is compared without sorting, so its order must match exactly.
    EXPECT_EQ(*popout, (std::vector<std::string>{"plugin:window|close", "plugin:window|minimize",
                                                 "plugin:window|set_focus"}));
    EXPECT_EQ(*popout, granted_keys(ovn::POPOUT_WINDOW_GRANTS));

    // No opener command and no key beginning "plugin:core" may reach the main window's grants.
    for (const auto& key : unique) {
        EXPECT_FALSE(key.starts_with("plugin:opener|")) << key;
        EXPECT_FALSE(key.starts_with("plugin:core")) << key;
    }
}

TEST(Manifests, ResolutionErrors) {
    using Ref = ovn::PermissionRef;
    // The cases are an unknown manifest, an unknown permission, and a list whose first reference
    // is valid but whose second is not. Every one must fail the whole resolution.
    const std::vector<std::vector<Ref>> bad = {
        {{"nope", "default"}},
        {{"core:window", "allow-nothing"}},
        {{"core:window", "deny-close"}, {"core:window", "allow-missing"}},
    };
    for (const auto& refs : bad) {
        EXPECT_FALSE(ovn::resolve_permissions(manifests(), refs).ok());
    }
    PermissionManifestMap loop;
    // The default set of manifest "a" names "a:default", which is itself. Resolution must stop
    // with an error that says so.
    loop["a"].default_set = casement::ManifestPermissionSet{"default", "", {"a:default"}};
    const Ref self[] = {{"a", "default"}};
    auto r = ovn::resolve_permissions(loop, self);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("names itself"), std::string::npos);
}

} // namespace
