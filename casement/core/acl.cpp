/*
 * Decides whether a page may run a command: the sender's address is classed as an own page or a
 * remote page, the key is looked up in the denied and then the allowed table, and each grant's
 * labels and page context are matched against the sender. judge_command takes the sender from the
 * Origin header for endpoint requests or from the document URL for page messages, then hands over
 * to judge_command_from. That lets the channel-fetch key through, refuses every other non-plugin
 * key, and for plugin keys requires a grant and a registered plugin that accepts the command name.
 * A granted judgement holds pointers into the allowed table and views into the request's key, so
 * both must outlive it.
 */
#include "casement/core/acl.hpp"

#include "casement/core/context.hpp"

#include <algorithm>

namespace casement {
namespace {

// An empty pattern list never matches, so a grant whose window and webview lists are both empty
// applies to no sender.
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(label); });
}

// An own-pages grant fits any own page regardless of its URL. A remote grant needs a remote page,
// a compiled pattern and a passing test, so a grant whose pattern pointer is null never fits.
bool context_fits(const GrantContext& context, const url::Url& page_url, PageKind kind) {
    if (std::holds_alternative<OwnPages>(context)) {
        return kind == PageKind::OwnPage;
    }
    const auto& remote = std::get<RemotePages>(context);
    return kind == PageKind::RemotePage && remote.pattern.pattern &&
           remote.pattern.pattern->test(page_url);
}

std::string acl_refusal(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

} // namespace

// Any explicit port, user name or password makes the address remote even when the scheme and host
// are the framework's own.
PageKind page_kind_of(const url::Url& address) {
    // Only the framework's own scheme counts. An http(s) page on "localhost" (or a
    // "*.localhost" name) is whatever local web server answers there, and must not inherit
    // the application's grants.
    const bool own = address.scheme() == LOCAL_PAGES_SCHEME && address.host() &&
                     *address.host() == LOCAL_PAGES_HOST && !address.port() &&
                     address.username().empty() && address.password().empty();
    return own ? PageKind::OwnPage : PageKind::RemotePage;
}

std::vector<const CommandGrant*>
find_command_grant(const CommandPermissionTable& allowed, const CommandPermissionTable& denied,
                   std::string_view key, std::string_view webview_label,
                   std::string_view window_label, const url::Url& page_url, PageKind kind) {
    // The denied table is consulted first and by key alone, so a key present in both tables is
    // refused whatever its labels or page. The key is copied into a std::string because the
    // table's comparator is std::less<std::string>, whose find takes only a std::string.
    std::vector<const CommandGrant*> applicable;
    const std::string owned_key(key);
    if (denied.contains(owned_key)) {
        return applicable;
    }
    const auto found = allowed.find(owned_key);
    if (found == allowed.end()) {
        return applicable;
    }
    // The pointers pushed below point into the allowed table's vectors and stay valid only while
    // that table is left unchanged.
    for (const CommandGrant& grant : found->second) {
        // Labels first: a glob is cheap, a page pattern test is not.
        const bool label_fits = any_matches(grant.webview_label_patterns, webview_label) ||
                                any_matches(grant.window_label_patterns, window_label);
        if (label_fits && context_fits(grant.page_context, page_url, kind)) {
            applicable.push_back(&grant);
        }
    }
    return applicable;
}

Result<url::Url> read_origin_header(std::optional<std::string_view> header) {
    // Both an absent header and one that does not parse, or parses without a host, are errors
    // rather than judgements.
    if (!header) {
        return Error{"command request has no Origin header"};
    }
    auto parsed = url::parse(*header);
    if (!parsed || !parsed->host()) {
        return Error{"command request has an unreadable Origin header"};
    }
    // Only scheme, host and port of the sender count; whatever else the header carries is
    // dropped, so it cannot take part in matching.
    // The header is parsed once; what it carries besides is cleared from the record.
    url::Url address = std::move(parsed).value();
    address.set_username("");
    address.set_password("");
    address.set_pathname("/");
    address.set_search("");
    address.set_hash("");
    return address;
}

Result<Judgement> judge_command(const CommandPermissionTable& allowed,
                                const CommandPermissionTable& denied,
                                const RegisteredPlugins& plugins, const CommandRequest& request) {
    // Only endpoint requests can yield an error result, and it comes before any judging. A page
    // message always receives a Judgement.
    if (const auto* endpoint = std::get_if<EndpointRequest>(&request.source)) {
        const auto address = read_origin_header(endpoint->origin_header);
        if (!address) {
            return address.error();
        }
        return judge_command_from(allowed, denied, plugins, request, *address);
    }
    return judge_command_from(allowed, denied, plugins, request,
                              std::get<PageMessage>(request.source).document_url);
}

Judgement judge_command_from(const CommandPermissionTable& allowed,
                             const CommandPermissionTable& denied, const RegisteredPlugins& plugins,
                             const CommandRequest& request, const url::Url& address) {
    const PageKind kind = page_kind_of(address);
    const std::string_view key = request.key;

    // Checked before any table lookup, so the channel fetch passes even when its key stands in the
    // denied table.
    if (key == CHANNEL_FETCH_COMMAND) {
        return Judgement{ChannelFetchCommand{}};
    }

    if (!key.starts_with(PLUGIN_COMMAND_PREFIX)) {
        // The program declares no application commands: a remote page is refused by the
        // ACL, an own page reaches a handler that knows none.
        if (kind == PageKind::RemotePage &&
            find_command_grant(allowed, denied, key, request.webview_label, request.window_label,
                               address, kind)
                .empty()) {
            return Judgement{CommandRefused{acl_refusal(key)}};
        }
        return Judgement{CommandRefused{"Command " + std::string(key) + " not found"}};
    }

    auto grants = find_command_grant(allowed, denied, key, request.webview_label,
                                     request.window_label, address, kind);
    if (grants.empty()) {
        return Judgement{CommandRefused{acl_refusal(key)}};
    }

    // For example, plugin:window|close gives plugin "window" and command "close". With no bar, the
    // whole rest is the plugin name and the command is empty. For plugin:a|b|c only "b" becomes
    // the command.
    const std::string_view rest = key.substr(PLUGIN_COMMAND_PREFIX.size());
    const std::size_t bar = rest.find('|');
    const std::string_view plugin = rest.substr(0, bar);
    std::string_view command;
    if (bar != std::string_view::npos) {
        command = rest.substr(bar + 1);
        command = command.substr(0, command.find('|'));
    }

    // The map's std::less<> comparator lets find take the string_view directly.
    const auto registered = plugins.find(plugin);
    if (registered == plugins.end()) {
        return Judgement{CommandRefused{"plugin " + std::string(plugin) + " not found"}};
    }
    // An empty check function counts as handling no command. This refusal names only the command,
    // not the full key.
    if (!registered->second || !registered->second(command)) {
        return Judgement{CommandRefused{"Command " + std::string(command) + " not found"}};
    }
    // The grants are moved into the judgement; plugin and command still view into request.key.
    return Judgement{CommandGranted{std::move(grants), plugin, command}};
}

Result<Judgement> judge_command(const PermissionData& permissions, const RegisteredPlugins& plugins,
                                const CommandRequest& request) {
    return judge_command(permissions.allowed_commands, permissions.denied_commands, plugins,
                         request);
}

} // namespace casement
