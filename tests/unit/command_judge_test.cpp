/*
 * Tests judge_command, which decides whether a command key sent from a window may run. It looks
 * the key up in the fixture's permission table, and an entry in the denied table overrides a
 * grant. Window labels must match, and so must the requesting page, taken from the document's
 * parsed URL for a PageMessage or from the Origin header for an EndpointRequest. Only after a
 * grant is the registered plugin asked whether it handles the command. Results are CommandGranted,
 * ChannelFetchCommand, CommandRefused or an error Result; helpers build the plugin map once from
 * the shell's manifests and reduce each result to a string for comparison.
 */
#include "casement/core/acl.hpp"
#include "casement/core/url.hpp"
#include "context/manifests.hpp"
#include "context/permission_table.hpp"
#include "permission_table_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace casement;

using ovn::test::command_table;

// An empty denied table is the default, so only grants decide.
const CommandPermissionTable no_denials;

// The plugins the shell runs with, each handling the commands of its manifest.
RegisteredPlugins make_registered_plugins() {
    // Each plugin answers through the union of allowed_commands across every permission in its
    // manifest. A manifest naming no command registers no plugin, and a "core:" prefix is dropped,
    // so "core:window" registers as "window".
    RegisteredPlugins plugins;
    for (const auto& [name, manifest] : ovn::build_permission_manifests()) {
        // A shared pointer lets the lambda stored in the map keep the set alive after this loop
        // iteration. std::less<> lets contains take the string_view directly.
        auto commands = std::make_shared<std::set<std::string, std::less<>>>();
        for (const auto& [id, p] : manifest.permissions) {
            commands->insert(p.allowed_commands.begin(), p.allowed_commands.end());
        }
        if (commands->empty()) {
            continue;
        }
        const std::string plugin = name.starts_with("core:") ? name.substr(5) : name;
        plugins.emplace(plugin, [commands](std::string_view c) { return commands->contains(c); });
    }
    return plugins;
}

// Built on first use and then shared by every test. Tests that need a different map copy this one
// first.
const RegisteredPlugins& registered_plugins() {
    static const RegisteredPlugins plugins = make_registered_plugins();
    return plugins;
}

// A parse failure counts as a test failure, and a default Url is returned so the test can still
// continue.
url::Url address(const std::string& text) {
    auto u = url::parse(text);
    EXPECT_TRUE(u.ok()) << text;
    return u.ok() ? std::move(u).value() : url::Url{};
}

// "" when granted, "fetch" for the channel fetch, else the refusal text.
std::string outcome(const Result<Judgement>& r) {
    // The "error: " prefix keeps an error Result apart from a refusal that has the same text.
    if (!r.ok()) {
        return "error: " + r.error().message;
    }
    if (std::holds_alternative<CommandGranted>(*r)) {
        return "";
    }
    if (std::holds_alternative<ChannelFetchCommand>(*r)) {
        return "fetch";
    }
    // Anything else must be CommandRefused; std::get throws bad_variant_access on any other
    // alternative.
    return std::get<CommandRefused>(*r).message;
}

Result<Judgement> by_document(std::string_view key, std::string_view window,
                              const std::string& document,
                              const RegisteredPlugins& plugins = registered_plugins(),
                              const CommandPermissionTable& denied = no_denials) {
    // The same label fills both label fields of CommandRequest, so these helpers never test a
    // webview labelled differently from its window.
    return judge_command(command_table(), denied, plugins,
                         CommandRequest{key, window, window, PageMessage{address(document)}});
}

Result<Judgement> by_origin(std::string_view key, std::string_view window,
                            std::optional<std::string_view> origin) {
    return judge_command(command_table(), no_denials, registered_plugins(),
                         CommandRequest{key, window, window, EndpointRequest{origin}});
}

// A member-site page with a path and a query. The cases show that only scheme, host and port
// affect the decision.
const std::string MEMBER = "https://member.ovnguild.com/trading?pro=1";
// The application's own page; page_kind_of classes it as OwnPage.
const std::string SPLASH = "casement://localhost/index.html";

// The exact refusal text for a key that no grant admits.
std::string acl(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

struct Case {
    std::string key, window, document, expected;
};

// Labels: notify runs only in main, while close, minimize and set_focus also run in windows whose
// label starts with lowercase "popout-", including "popout-" alone. set_fullscreen runs only in
// main. Remote pages must be https on exactly the member host at the default port. The host is
// compared case-insensitively and credentials are ignored; a trailing dot, other hosts, opaque
// documents and any localhost server are refused.
TEST(CommandJudge, PageMessages) {
    const std::string notify = "plugin:notification|notify";
    const std::string close = "plugin:window|close";
    // A key without the "plugin:" prefix that no grant covers gives "not found" from the own page
    // but the ACL text from a remote page. The channel fetch key returns ChannelFetchCommand from
    // any window and any page.
    const std::vector<Case> cases = {
        // Windows and labels.
        {notify, "main", MEMBER, ""},
        {notify, "main", SPLASH, ""},
        {notify, "popout-1", MEMBER, acl(notify)},
        {close, "popout-1", MEMBER, ""},
        {close, "popout-1", SPLASH, ""},
        {close, "popout-", MEMBER, ""},
        {close, "Popout-1", MEMBER, acl(close)},
        {close, "xpopout-1", MEMBER, acl(close)},
        {close, "main2", MEMBER, acl(close)},
        {close, "", MEMBER, acl(close)},
        {"plugin:window|minimize", "popout-7", MEMBER, ""},
        {"plugin:window|set_focus", "popout-7", MEMBER, ""},
        {"plugin:window|set_fullscreen", "popout-7", MEMBER, acl("plugin:window|set_fullscreen")},
        {"plugin:window|is_fullscreen", "main", MEMBER, ""},
        {"plugin:window|set_fullscreen", "main", MEMBER, ""},
        // Member site addresses.
        {close, "main", "https://member.ovnguild.com", ""},
        {close, "main", "https://member.ovnguild.com/", ""},
        {close, "main", "https://member.ovnguild.com/a/b?c=d#e", ""},
        {close, "main", "https://member.ovnguild.com:443/", ""},
        {close, "main", "https://MEMBER.OvnGuild.com/", ""},
        {close, "main", "https://user:pw@member.ovnguild.com/", ""},
        {close, "main", "https://member.ovnguild.com:8443/", acl(close)},
        {close, "main", "http://member.ovnguild.com/", acl(close)},
        {close, "main", "https://member.ovnguild.com./", acl(close)},
        // Look-alikes and other club hosts.
        {close, "main", "https://member.ovnguild.com.evil.example/", acl(close)},
        {close, "main", "https://evil-member.ovnguild.com/", acl(close)},
        {close, "main", "https://member.ovnguild.co/", acl(close)},
        {close, "main", "https://www.ovnguild.com/", acl(close)},
        {close, "main", "https://ovnguild.com/", acl(close)},
        {close, "popout-1", "https://www.ovnguild.com/trading?popout=1", acl(close)},
        // Documents without a web origin of their own.
        {close, "main", "about:blank", acl(close)},
        {close, "popout-1", "about:blank", acl(close)},
        {close, "main", "data:text/html,<p>x</p>", acl(close)},
        {close, "main", "blob:https://member.ovnguild.com/8f0c-11", acl(close)},
        // Local web servers are not the application's pages.
        {close, "main", "http://localhost/", acl(close)},
        {close, "main", "http://localhost:1420/index.html", acl(close)},
        {close, "main", "https://localhost/", acl(close)},
        {close, "main", "http://x.localhost/", acl(close)},
        {close, "main", "casement://other/index.html", acl(close)},
        {close, "main", "casement://localhost:8080/index.html", acl(close)},
        // Keys.
        {"plugin:Window|close", "main", MEMBER, acl("plugin:Window|close")},
        {"plugin:window|Close", "main", SPLASH, acl("plugin:window|Close")},
        {"plugin:window|close ", "main", MEMBER, acl("plugin:window|close ")},
        {"plugin:window|set_title", "main", MEMBER, acl("plugin:window|set_title")},
        {"plugin:window|no_such_command", "main", SPLASH, acl("plugin:window|no_such_command")},
        {"plugin:nosuch|thing", "main", SPLASH, acl("plugin:nosuch|thing")},
        {"plugin:opener|open_url", "main", MEMBER, acl("plugin:opener|open_url")},
        {"plugin:opener|open_url", "main", SPLASH, acl("plugin:opener|open_url")},
        {"plugin:opener|open_url", "popout-1", MEMBER, acl("plugin:opener|open_url")},
        {"plugin:app|app_hide", "main", SPLASH, acl("plugin:app|app_hide")},
        // Application commands (no "plugin:" prefix).
        {"greet", "main", MEMBER, acl("greet")},
        {"greet", "main", SPLASH, "Command greet not found"},
        {"PLUGIN:window|close", "main", SPLASH, "Command PLUGIN:window|close not found"},
        {"PLUGIN:window|close", "main", MEMBER, acl("PLUGIN:window|close")},
        {"greet", "main", "http://localhost/", acl("greet")},
        // The channel fetch passes from any page.
        {std::string(CHANNEL_FETCH_COMMAND), "main", MEMBER, "fetch"},
        {std::string(CHANNEL_FETCH_COMMAND), "other", "https://example.com/", "fetch"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(by_document(c.key, c.window, c.document)), c.expected)
            << c.key << " in " << c.window << " from " << c.document;
    }
}

// grants holds pointers into the table's vectors, so matches are checked by address. Closing
// popout-2 is admitted only by the entry at index 3, and is_fullscreen on the splash page by the
// entries at indexes 0 and 2, in stored order. The grant also splits the key into plugin "window"
// and command "close".
TEST(CommandJudge, AppliedEntriesInStoredOrder) {
    auto r = by_document("plugin:window|close", "popout-2", MEMBER);
    ASSERT_TRUE(r.ok());
    const auto* granted = std::get_if<CommandGranted>(&*r);
    ASSERT_NE(granted, nullptr);
    const auto& list = command_table().at("plugin:window|close");
    ASSERT_EQ(granted->grants.size(), 1u);
    EXPECT_EQ(granted->grants[0], &list[3]);
    EXPECT_EQ(granted->plugin, "window");
    EXPECT_EQ(granted->command, "close");

    auto twice = by_document("plugin:window|is_fullscreen", "main", SPLASH);
    ASSERT_TRUE(twice.ok());
    const auto& fs = command_table().at("plugin:window|is_fullscreen");
    EXPECT_EQ(std::get<CommandGranted>(*twice).grants,
              (std::vector<const CommandGrant*>{&fs[0], &fs[2]}));
}

// The plugin lookup runs only after a grant. A missing plugin gives "plugin notification not
// found", and a predicate that returns false gives "Command close not found", as does an empty
// std::function. An ungranted key keeps the ACL text even with its plugin removed.
TEST(CommandJudge, UnknownPluginOrCommandAfterTheGrant) {
    auto plugins = registered_plugins();
    plugins.erase("notification");
    EXPECT_EQ(outcome(by_document("plugin:notification|notify", "main", MEMBER, plugins)),
              "plugin notification not found");
    plugins = registered_plugins();
    plugins["window"] = [](std::string_view) { return false; };
    EXPECT_EQ(outcome(by_document("plugin:window|close", "main", MEMBER, plugins)),
              "Command close not found");
    plugins["window"] = nullptr;
    EXPECT_EQ(outcome(by_document("plugin:window|close", "main", MEMBER, plugins)),
              "Command close not found");
    // An ungranted key gets the ACL refusal whether or not its plugin exists.
    plugins.erase("opener");
    EXPECT_EQ(outcome(by_document("plugin:opener|open_url", "main", MEMBER, plugins)),
              acl("plugin:opener|open_url"));
}

// The denied table holds the fixture's own grant entries for notify, so a request those entries
// would admit is refused. show is absent from the denied table and still passes.
TEST(CommandJudge, DeniedTableWins) {
    CommandPermissionTable denied;
    auto grants = ovn::build_command_permission_table();
    ASSERT_TRUE(grants.ok());
    denied.emplace("plugin:notification|notify",
                   std::move(grants->at("plugin:notification|notify")));
    EXPECT_EQ(outcome(by_document("plugin:notification|notify", "main", MEMBER,
                                  registered_plugins(), denied)),
              acl("plugin:notification|notify"));
    EXPECT_EQ(outcome(by_document("plugin:notification|show", "main", MEMBER, registered_plugins(),
                                  denied)),
              "");
}

// The only grant has window pattern "nobody" and webview pattern "wv-*". Webview label wv-1 in
// window main is granted even though main does not match "nobody", while main in main matches
// neither pattern and gets nothing.
TEST(CommandJudge, WebviewLabelPatternsComeFirst) {
    auto window = GlobPattern::compile("nobody");
    auto webview = GlobPattern::compile("wv-*");
    ASSERT_TRUE(window.ok() && webview.ok());
    CommandPermissionTable custom;
    custom["plugin:window|close"].push_back(
        CommandGrant{std::nullopt, {*window}, {*webview}, OwnPages{}});
    const auto page = address(SPLASH);
    EXPECT_EQ(find_command_grant(custom, no_denials, "plugin:window|close", "wv-1", "main", page,
                                 PageKind::OwnPage)
                  .size(),
              1u);
    EXPECT_TRUE(find_command_grant(custom, no_denials, "plugin:window|close", "main", "main", page,
                                   PageKind::OwnPage)
                    .empty());
    // A remote grant with no compiled pattern matches nothing.
    custom["plugin:window|close"].push_back(
        CommandGrant{std::nullopt, {*window}, {*webview}, RemotePages{{"x", nullptr}}});
    EXPECT_TRUE(find_command_grant(custom, no_denials, "plugin:window|close", "wv-1", "main",
                                   address(MEMBER), PageKind::RemotePage)
                    .empty());
}

// Endpoint requests are judged by the Origin header alone. The own-page origin and the member host
// on its default port pass, and any other port or host, or a localhost origin, gets the ACL
// refusal. A header that is absent, "null", empty, lacks a scheme or host, or uses data: gives an
// error Result rather than a refusal.
TEST(CommandJudge, EndpointOriginHeader) {
    const std::string close = "plugin:window|close";
    struct OriginCase {
        std::optional<std::string> header;
        std::string window, expected;
    };
    const std::vector<OriginCase> cases = {
        {"https://member.ovnguild.com", "main", ""},
        {"https://member.ovnguild.com:443", "popout-3", ""},
        {"casement://localhost", "main", ""},
        {"https://member.ovnguild.com:8443", "main", acl(close)},
        {"http://localhost", "main", acl(close)},
        {"http://x.localhost:5173", "main", acl(close)},
        {"https://www.ovnguild.com", "main", acl(close)},
        {std::nullopt, "main", "error: command request has no Origin header"},
        {"null", "main", "error: command request has an unreadable Origin header"},
        {"", "main", "error: command request has an unreadable Origin header"},
        {"member.ovnguild.com", "main", "error: command request has an unreadable Origin header"},
        {"https://", "main", "error: command request has an unreadable Origin header"},
        {"data:text/plain,x", "main", "error: command request has an unreadable Origin header"},
    };
    for (const auto& c : cases) {
        // Points into c.header, which outlives the call to by_origin.
        std::optional<std::string_view> header;
        if (c.header) {
            header = *c.header;
        }
        EXPECT_EQ(outcome(by_origin(close, c.window, header)), c.expected)
            << c.header.value_or("(none)");
    }
    // Only scheme, host and port of the header take part.
    auto read = read_origin_header("https://u@member.ovnguild.com/some/path?q#f");
    ASSERT_TRUE(read.ok());
    // User info, path, query and fragment are dropped, leaving the origin with a root path.
    EXPECT_EQ(read->href(), "https://member.ovnguild.com/");
}

// OwnPage requires the casement scheme, host localhost, no port and no user info. Every other
// address is RemotePage, including localhost over http or https, a subdomain of localhost and the
// opaque "casement:localhost".
TEST(CommandJudge, PageKind) {
    EXPECT_EQ(page_kind_of(address(SPLASH)), PageKind::OwnPage);
    EXPECT_EQ(page_kind_of(address("casement://localhost/")), PageKind::OwnPage);
    for (const char* remote : {"http://localhost/", "https://localhost/", "http://app.localhost/",
                               "casement://localhost:1/", "casement://u@localhost/",
                               "casement:localhost", "about:blank", MEMBER.c_str()}) {
        EXPECT_EQ(page_kind_of(address(remote)), PageKind::RemotePage) << remote;
    }
}

} // namespace
