/*
 * Decides whether a plugin's default permission set lets it use an address by matching "url" globs
 * from the scope entries of the set's permissions against the address's full serialisation. A
 * denied match anywhere ends the check with false; otherwise a single allowed match is enough.
 */
#include "casement/core/url_scope.hpp"

#include "casement/core/glob.hpp"

#include <optional>
#include <string>
#include <vector>

namespace casement {
namespace {

// Whether a "url" glob of one of the entries matches the address text.
bool any_entry_matches(const std::optional<std::vector<JsonValue>>& entries,
                       std::string_view href) {
    if (!entries) {
        return false;
    }
    // Entries that are not objects or have no string "url" are skipped, and so are globs that fail
    // to compile.
    for (const JsonValue& entry : *entries) {
        const auto* object = std::get_if<JsonValue::Object>(&entry.value);
        if (object == nullptr) {
            continue;
        }
        const auto found = object->find("url");
        const auto* glob =
            found == object->end() ? nullptr : std::get_if<std::string>(&found->second.value);
        if (glob == nullptr) {
            continue;
        }
        const auto pattern = GlobPattern::compile(*glob);
        if (pattern && pattern->matches(href)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool default_url_scope_allows(const PermissionManifestMap& manifests, std::string_view plugin,
                              const url::Url& address) {
    const auto manifest = manifests.find(std::string(plugin));
    if (manifest == manifests.end() || !manifest->second.default_set) {
        return false;
    }
    const std::string href = address.href();
    bool allowed = false;
    // Members that name no declared permission are skipped. The denied check returns at once, so
    // it wins even after an earlier member allowed the address.
    for (const std::string& member : manifest->second.default_set->members) {
        const auto permission = manifest->second.permissions.find(member);
        if (permission == manifest->second.permissions.end()) {
            continue;
        }
        if (any_entry_matches(permission->second.denied_scope, href)) {
            return false;
        }
        allowed = allowed || any_entry_matches(permission->second.allowed_scope, href);
    }
    return allowed;
}

} // namespace casement
