#include "context/permission_table.hpp"

#include "context/manifests.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovn {
namespace {

using casement::CommandGrant;
using casement::Error;
using casement::GlobPattern;
using casement::Result;

Result<GlobPattern> compile_window_pattern(std::string_view source) {
    auto pattern = GlobPattern::compile(source);
    if (!pattern) {
        return Error{"window label pattern \"" + std::string(source) +
                     "\": " + pattern.error().message};
    }
    return pattern;
}

// The set's two entries for one command: own pages first, then the member site's pages.
// Each compiles its own label pattern and its own page pattern; nothing is shared.
Result<casement::Ok> append_pair(std::vector<CommandGrant>& list, std::string_view window_pattern) {
    auto own_label = compile_window_pattern(window_pattern);
    if (!own_label) {
        return own_label.error();
    }
    auto remote = parse_remote_page_pattern();
    if (!remote) {
        return remote.error();
    }
    auto remote_label = compile_window_pattern(window_pattern);
    if (!remote_label) {
        return remote_label.error();
    }

    CommandGrant own;
    own.window_label_patterns.push_back(std::move(own_label).value());
    own.page_context = casement::OwnPages{};
    list.push_back(std::move(own));

    CommandGrant remote_grant;
    remote_grant.window_label_patterns.push_back(std::move(remote_label).value());
    remote_grant.page_context = casement::RemotePages{std::move(remote).value()};
    list.push_back(std::move(remote_grant));
    return casement::Ok{};
}

} // namespace

Result<casement::RemotePagePattern> parse_remote_page_pattern() {
    namespace up = casement::urlpattern;
    auto parsed = up::parse_constructor_string(REMOTE_PAGE_PATTERN);
    if (!parsed) {
        return Error{"remote page pattern \"" + std::string(REMOTE_PAGE_PATTERN) +
                     "\": " + parsed.error().message};
    }
    up::Init init = std::move(parsed).value();
    if (!init.protocol) {
        return Error{"remote page pattern \"" + std::string(REMOTE_PAGE_PATTERN) +
                     "\" has no protocol"};
    }
    // A host without a port means the scheme's default port only, never any port.
    if (init.hostname && !init.port) {
        init.port = "";
    }
    if (!init.search || init.search->empty()) {
        init.search = "*";
    }
    if (!init.hash || init.hash->empty()) {
        init.hash = "*";
    }
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") {
        init.pathname = "*";
    }
    auto compiled = up::UrlPattern::create(init);
    if (!compiled) {
        return Error{"remote page pattern \"" + std::string(REMOTE_PAGE_PATTERN) +
                     "\": " + compiled.error().message};
    }
    return casement::RemotePagePattern{
        std::string(REMOTE_PAGE_PATTERN),
        std::make_shared<const up::UrlPattern>(std::move(compiled).value())};
}

Result<casement::CommandPermissionTable> build_command_permission_table() {
    // Each key with the window pattern of every set that names it, main set first; a set that
    // names a command twice gives it two pairs. One pass, not one pass per key.
    std::map<std::string, std::vector<std::string_view>> naming_sets;
    for (const GrantSet& set : GRANT_SETS) {
        for (const GrantedCommand& c : set.commands) {
            naming_sets[command_key(c.plugin, c.command)].push_back(set.window_pattern);
        }
    }

    casement::CommandPermissionTable table;
    for (const auto& [key, window_patterns] : naming_sets) {
        std::vector<CommandGrant> list;
        list.reserve(2 * window_patterns.size());
        for (const std::string_view window_pattern : window_patterns) {
            auto added = append_pair(list, window_pattern);
            if (!added) {
                return added.error();
            }
        }
        table.emplace_hint(table.end(), key, std::move(list));
    }
    return table;
}

} // namespace ovn
