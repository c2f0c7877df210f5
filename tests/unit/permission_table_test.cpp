/*
 * Checks the shell's command permission table, which is read once through the shared fixture: its
 * key and entry counts, the form every grant takes, the order of plugin names in its keys, and the
 * entry lists of keys that also serve pop-out windows. It also parses the remote page pattern,
 * then checks each of its components and which addresses it matches. The helper shape_of reduces a
 * grant list to pairs of window pattern and remote flag, so a key's whole list can be compared in
 * one step.
 */
#include "casement/core/url.hpp"
#include "context/identity.hpp"
#include "context/permission_table.hpp"
#include "permission_table_fixture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using casement::CommandGrant;
using casement::CommandPermissionTable;
using casement::OwnPages;
using casement::RemotePages;

using ovn::test::command_table;

// (window pattern, is remote) per entry.
using Shape = std::vector<std::pair<std::string, bool>>;

// Reads only the first window pattern of each grant; it relies on every grant having exactly one,
// which CountsAndEntryForm asserts.
Shape shape_of(const std::vector<CommandGrant>& list) {
    Shape out;
    for (const auto& g : list) {
        out.emplace_back(g.window_label_patterns.at(0).source(),
                         std::holds_alternative<RemotePages>(g.page_context));
    }
    return out;
}

TEST(PermissionTable, CountsAndEntryForm) {
    ASSERT_EQ(command_table().size(), 112u);
    std::size_t entries = 0, main = 0, popout = 0;
    // Collects the address of each parsed pattern; a set as large as the remote count shows that
    // no two remote grants share one pattern object.
    std::set<const casement::urlpattern::UrlPattern*> remote_patterns;
    std::size_t remote = 0;
    for (const auto& [key, list] : command_table()) {
        for (const auto& g : list) {
            ++entries;
            EXPECT_FALSE(g.scope_key.has_value()) << key;
            EXPECT_TRUE(g.webview_label_patterns.empty()) << key;
            ASSERT_EQ(g.window_label_patterns.size(), 1u) << key;
            const auto& source = g.window_label_patterns[0].source();
            main += source == "main";
            popout += source == "popout-*";
            if (const auto* r = std::get_if<RemotePages>(&g.page_context)) {
                ++remote;
                EXPECT_EQ(r->pattern.source, ovn::REMOTE_PAGE_PATTERN);
                ASSERT_TRUE(r->pattern.pattern);
                remote_patterns.insert(r->pattern.pattern.get());
            }
        }
    }
    // The totals follow from the shapes: 108 common keys of 2 entries, plus 3 pop-out keys and
    // is_fullscreen of 4 each, make 232; main appears in 216 + 6 + 4 = 226 of them, and exactly
    // half are remote.
    EXPECT_EQ(entries, 232u);
    EXPECT_EQ(main, 226u);
    EXPECT_EQ(popout, 6u);
    EXPECT_EQ(remote, 116u);
    EXPECT_EQ(remote_patterns.size(), 116u) << "every remote entry owns its pattern";
}

TEST(PermissionTable, PluginsInKeyOrder) {
    std::vector<std::string> plugins;
    for (const auto& [key, list] : command_table()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // Takes the text between the 7-character "plugin:" prefix and the bar, so
        // "plugin:window|close" gives "window". Only adjacent repeats are merged, so a plugin
        // split into two runs would appear twice and fail the check, which shows that keys come
        // grouped by plugin.
        const std::string plugin = key.substr(7, key.find('|') - 7);
        if (plugins.empty() || plugins.back() != plugin) {
            plugins.push_back(plugin);
        }
    }
    EXPECT_EQ(plugins,
              (std::vector<std::string>{"app", "event", "image", "menu", "notification", "path",
                                        "resources", "tray", "webview", "window"}));
    EXPECT_TRUE(
        command_table().contains("plugin:app|" + std::string(casement::FRAMEWORK_VERSION_COMMAND)));
}

TEST(PermissionTable, EntryListsOfTheSpecialKeys) {
    const Shape common = {{"main", false}, {"main", true}};
    const Shape with_popout = {
        {"main", false}, {"main", true}, {"popout-*", false}, {"popout-*", true}};
    // is_fullscreen carries the main pair twice rather than a pop-out pair.
    const Shape twice = {{"main", false}, {"main", true}, {"main", false}, {"main", true}};
    std::size_t common_keys = 0;
    for (const auto& [key, list] : command_table()) {
        if (key == "plugin:window|close" || key == "plugin:window|minimize" ||
            key == "plugin:window|set_focus") {
            EXPECT_EQ(shape_of(list), with_popout) << key;
        } else if (key == "plugin:window|is_fullscreen") {
            EXPECT_EQ(shape_of(list), twice) << key;
        } else {
            EXPECT_EQ(shape_of(list), common) << key;
            ++common_keys;
        }
    }
    EXPECT_EQ(common_keys, 108u);
    EXPECT_TRUE(command_table().contains("plugin:window|set_fullscreen"));
    EXPECT_FALSE(command_table().contains("plugin:window|set_title"));
}

TEST(RemotePagePattern, Components) {
    auto p = ovn::parse_remote_page_pattern();
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(p->source, "https://member.ovnguild.com/*");
    const auto& u = *p->pattern;
    EXPECT_EQ(u.protocol(), "https");
    // Components the source leaves out become wildcards, except the port, which is empty, so only
    // the scheme's default port matches.
    EXPECT_EQ(u.username(), "*");
    EXPECT_EQ(u.password(), "*");
    EXPECT_EQ(u.hostname(), "member.ovnguild.com");
    EXPECT_EQ(u.port(), "");
    EXPECT_EQ(u.pathname(), "/*");
    EXPECT_EQ(u.search(), "*");
    EXPECT_EQ(u.hash(), "*");
}

TEST(RemotePagePattern, Matching) {
    auto p = ovn::parse_remote_page_pattern();
    ASSERT_TRUE(p.ok()) << p.error().message;
    // An explicit 443 is the https default and matches the empty port, and the host is lower-cased
    // before matching, while a trailing dot, another port, plain http or a different or extra
    // label changes what is compared and fails.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://member.ovnguild.com", true},
        {"https://member.ovnguild.com/", true},
        {"https://member.ovnguild.com/trading?pro=1#top", true},
        {"https://member.ovnguild.com:443/x", true},
        {"https://MEMBER.ovnguild.com/", true},
        {"https://u:p@member.ovnguild.com/", true},
        {"https://member.ovnguild.com:8443/", false},
        {"http://member.ovnguild.com/", false},
        {"https://member.ovnguild.com./", false},
        {"https://www.ovnguild.com/", false},
        {"https://member.ovnguild.com.evil.example/", false},
        {"https://evil-member.ovnguild.com/", false},
    };
    for (const auto& [address, expected] : cases) {
        // Each address must parse first, so a false result comes from the pattern and not from a
        // failed parse.
        auto url = casement::url::parse(address);
        ASSERT_TRUE(url.ok()) << address;
        EXPECT_EQ(p->pattern->test(*url), expected) << address;
    }
}

} // namespace
