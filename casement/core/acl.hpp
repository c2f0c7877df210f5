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

} // namespace casement
