#pragma once
// The URL scope that a plugin's manifest declares for its default permission set, as data
// the framework enforces (the link opener's "allow-default-urls": the addresses it may hand
// to other programs).

#include "casement/core/manifest.hpp"
#include "casement/core/url.hpp"

#include <string_view>

namespace casement {

// Whether `plugin`'s default set allows `address`: a "url" glob of an allowed scope entry of
// one of the set's permissions matches the address's full serialisation, and no denied entry
// does. A plugin without a manifest or a default set allows nothing.
bool default_url_scope_allows(const PermissionManifestMap& manifests, std::string_view plugin,
                              const url::Url& address);

} // namespace casement
