#pragma once
// The framework's and its two plugins' permission manifests, carried as data, and the
// resolution of permission lists into command keys.

#include "casement/core/manifest.hpp"
#include "casement/core/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovn {

// Identifier of every manifest's default set; "<manifest>:default" names another
// manifest's default set from inside "core".
inline constexpr std::string_view DEFAULT_SET = "default";

// One permission, or a whole default set (permission == DEFAULT_SET), of one manifest.
struct PermissionRef {
    std::string_view manifest;
    std::string_view permission;
};

// The permissions behind the main window's and the pop-out windows' grants. The command
// table stores their resolution; these lists exist to check it.
inline constexpr PermissionRef MAIN_WINDOW_PERMISSIONS[] = {
    {"core", DEFAULT_SET},
    {"notification", DEFAULT_SET},
    {"core:window", "allow-close"},
    {"core:window", "allow-minimize"},
    {"core:window", "allow-set-focus"},
    {"core:window", "allow-set-fullscreen"},
    {"core:window", "allow-is-fullscreen"},
};
inline constexpr PermissionRef POPOUT_WINDOW_PERMISSIONS[] = {
    {"core:window", "allow-close"},
    {"core:window", "allow-minimize"},
    {"core:window", "allow-set-focus"},
};

// "allow-" / "deny-" followed by the command name with "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// "plugin:" + plugin + "|" + command.
std::string command_key(std::string_view plugin, std::string_view command);

// The twelve manifests, "core" first and "opener" last.
casement::PermissionManifestMap build_permission_manifests();

// Command keys reached by the listed permissions, in the order reached; a command reached
// twice is listed twice. Fails on an unknown manifest, permission or set, or a set that
// names itself.
casement::Result<std::vector<std::string>>
resolve_permissions(const casement::PermissionManifestMap& manifests,
                    std::span<const PermissionRef> permissions);

} // namespace ovn
