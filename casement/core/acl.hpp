#pragma once
// Page-command permissions: grants, the command table and the judge the bridge consults.

#include "casement/core/glob.hpp"
#include "casement/core/result.hpp"
#include "casement/core/url.hpp"
#include "casement/core/urlpattern.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace casement {

struct RemotePagePattern {
    std::string source;
    std::shared_ptr<const urlpattern::UrlPattern> pattern;
};

struct OwnPages {};
struct RemotePages {
    RemotePagePattern pattern;
};
using GrantContext = std::variant<OwnPages, RemotePages>;

struct CommandGrant {
    std::optional<std::uint64_t> scope_key;
    std::vector<GlobPattern> window_label_patterns;
    std::vector<GlobPattern> webview_label_patterns;
    GrantContext page_context;
};

// Command key ("plugin:window|close") to its grants, in ascending byte order of key.
using CommandPermissionTable = std::map<std::string, std::vector<CommandGrant>>;

// Keys of plugin commands begin with this; any other key names an application command.
inline constexpr std::string_view PLUGIN_COMMAND_PREFIX = "plugin:";

// The framework's channel-data fetch passes without a grant: it only hands back data that
// a command which was itself judged queued for the page.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__CASEMENT__|chan_fetch";
static_assert(CHANNEL_FETCH_COMMAND.size() == 30);

struct PermissionData; // context.hpp

enum class PageKind { OwnPage, RemotePage };

// Own pages are the application's pages under the framework's scheme and host; everything
// else, a local web server on "localhost" included, is a remote page.
PageKind page_kind_of(const url::Url& address);

// The entries of `key`'s list that apply to this sender, in stored order; none when the
// key is absent or stands in the denied table. The key is compared byte for byte.
std::vector<const CommandGrant*>
find_command_grant(const CommandPermissionTable& allowed, const CommandPermissionTable& denied,
                   std::string_view key, std::string_view webview_label,
                   std::string_view window_label, const url::Url& page_url, PageKind kind);

// A command posted to the private command endpoint: judged by its Origin header (absent
// when the request has none).
struct EndpointRequest {
    std::optional<std::string_view> origin_header;
};
// A command sent through the engine's page messaging: judged by the sending document's URL.
struct PageMessage {
    url::Url document_url;
};
using CommandSource = std::variant<EndpointRequest, PageMessage>;

struct CommandRequest {
    std::string_view key;
    std::string_view webview_label;
    std::string_view window_label;
    CommandSource source;
};

// Registered plugins by name; each answers whether it handles a command name.
using PluginCommandCheck = std::function<bool(std::string_view command)>;
using RegisteredPlugins = std::map<std::string, PluginCommandCheck, std::less<>>;

// A plugin command with a grant; `plugin` and `command` view into the request's key.
struct CommandGranted {
    std::vector<const CommandGrant*> grants;
    std::string_view plugin;
    std::string_view command;
};
struct ChannelFetchCommand {};
// The error text the page receives.
struct CommandRefused {
    std::string message;
};
using Judgement = std::variant<CommandGranted, ChannelFetchCommand, CommandRefused>;

// Reads an endpoint request's Origin header as an address: scheme, host and port, path "/".
Result<url::Url> read_origin_header(std::optional<std::string_view> header);

// Judges one page command. The error result (no readable Origin header) comes before any
// judging; every judged outcome is a Judgement.
Result<Judgement> judge_command(const CommandPermissionTable& allowed,
                                const CommandPermissionTable& denied,
                                const RegisteredPlugins& plugins, const CommandRequest& request);

// Judges one page command sent from `address`: an endpoint request's Origin header already
// read as an address, or the sending document's address.
Judgement judge_command_from(const CommandPermissionTable& allowed,
                             const CommandPermissionTable& denied, const RegisteredPlugins& plugins,
                             const CommandRequest& request, const url::Url& address);

// The same over the context's permission data (its allowed and denied tables).
Result<Judgement> judge_command(const PermissionData& permissions, const RegisteredPlugins& plugins,
                                const CommandRequest& request);

} // namespace casement
