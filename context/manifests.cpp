/*
 * Builds the permission manifests from constant tables and resolves permission references against
 * them into command keys. Each MANIFESTS row becomes one manifest holding a default set of member
 * names, an allow- and a deny- permission for every command, and for the opener an extra URL-scope
 * permission. resolve_permissions feeds every reference to one Resolver, which expands default
 * sets recursively, collects a "plugin:<plugin>|<command>" key for each allowed command it
 * reaches, and stops at the first unknown manifest, unknown permission, missing default set or set
 * that reaches itself.
 */
#include "context/manifests.hpp"

#include "casement/core/context.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ovn {
namespace {

using casement::FRAMEWORK_VERSION_COMMAND;
using casement::JsonValue;
using casement::ManifestPermission;
using casement::ManifestPermissionSet;
using casement::PermissionManifest;
using casement::PermissionManifestMap;
using Names = std::span<const std::string_view>;

// "allow-" + the framework's version command with hyphens, kept in static storage like the
// other member texts.
constexpr std::string_view ALLOW_PREFIX = "allow-";
// Built at compile time with no trailing zero: the array is exactly prefix plus command long, and
// each underscore becomes a hyphen, so a command "get_x" would give "allow-get-x", the same form
// permission_identifier makes at run time.
constexpr auto ALLOW_FRAMEWORK_VERSION_STORAGE = [] {
    std::array<char, ALLOW_PREFIX.size() + FRAMEWORK_VERSION_COMMAND.size()> out{};
    auto at = std::copy(ALLOW_PREFIX.begin(), ALLOW_PREFIX.end(), out.begin());
    for (char c : FRAMEWORK_VERSION_COMMAND) {
        *at++ = c == '_' ? '-' : c;
    }
    return out;
}();
constexpr std::string_view ALLOW_FRAMEWORK_VERSION{ALLOW_FRAMEWORK_VERSION_STORAGE.data(),
                                                   ALLOW_FRAMEWORK_VERSION_STORAGE.size()};

// Every member ends in ":default", so resolving this set expands the default set of each named
// manifest in turn.
constexpr std::string_view CORE_DEFAULTS[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Each command here gets both an allow- and a deny- permission; a default member must match one of
// those identifiers, or another permission of the same manifest, to resolve.
constexpr std::string_view APP_COMMANDS[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    FRAMEWORK_VERSION_COMMAND,
    "version",
};
// Members name permissions of core:app itself, in hyphen form: "allow-bundle-type" is the allow
// permission made from "bundle_type".
constexpr std::string_view APP_DEFAULTS[] = {
    "allow-version",         "allow-name",
    ALLOW_FRAMEWORK_VERSION, "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::string_view EVENT_COMMANDS[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view EVENT_DEFAULTS[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                               "allow-emit-to"};

constexpr std::string_view IMAGE_COMMANDS[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view IMAGE_DEFAULTS[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                               "allow-rgba", "allow-size"};

constexpr std::string_view MENU_COMMANDS[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
constexpr std::string_view MENU_DEFAULTS[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

constexpr std::string_view PATH_COMMANDS[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view PATH_DEFAULTS[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

// A single command, so this manifest holds just "allow-close" and "deny-close".
constexpr std::string_view RESOURCES_COMMANDS[] = {"close"};
constexpr std::string_view RESOURCES_DEFAULTS[] = {"allow-close"};

constexpr std::string_view TRAY_COMMANDS[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::string_view TRAY_DEFAULTS[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

constexpr std::string_view WEBVIEW_COMMANDS[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Lists four of the webview commands; the others are reachable only by naming their allow-
// permissions directly.
constexpr std::string_view WEBVIEW_DEFAULTS[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

constexpr std::string_view WINDOW_COMMANDS[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
constexpr std::string_view WINDOW_DEFAULTS[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

constexpr std::string_view NOTIFICATION_COMMANDS[] = {
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "request_permission",
    "show",
};
constexpr std::string_view NOTIFICATION_DEFAULTS[] = {
    "allow-is-permission-granted",
    "allow-request-permission",
    "allow-notify",
    "allow-register-action-types",
    "allow-register-listener",
    "allow-cancel",
    "allow-get-pending",
    "allow-remove-active",
    "allow-get-active",
    "allow-check-permissions",
    "allow-show",
    "allow-batch",
    "allow-list-channels",
    "allow-delete-channel",
    "allow-create-channel",
    "allow-permission-state",
};

constexpr std::string_view OPENER_COMMANDS[] = {"open_path", "open_url", "reveal_item_in_dir"};
// "allow-default-urls" matches the URL-scope permission, not a command, so resolving this set adds
// keys only for the other two members.
constexpr std::string_view OPENER_DEFAULTS[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                                "allow-default-urls"};

// The link opener's address allowance: names no command, allows these URL scopes.
constexpr std::string_view DEFAULT_URLS_IDENTIFIER = "allow-default-urls";
// Each pattern becomes one scope entry of the form {"url": pattern}.
constexpr std::string_view DEFAULT_URLS[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// One manifest's source row; the spans borrow the constant arrays above, and default_urls adds the
// URL-scope permission.
struct ManifestSource {
    std::string_view name;
    Names commands;
    Names default_members;
    bool default_urls = false;
};

// In ascending byte order of name, which is the order they are made in.
constexpr ManifestSource MANIFESTS[] = {
    {"core", {}, CORE_DEFAULTS},
    {"core:app", APP_COMMANDS, APP_DEFAULTS},
    {"core:event", EVENT_COMMANDS, EVENT_DEFAULTS},
    {"core:image", IMAGE_COMMANDS, IMAGE_DEFAULTS},
    {"core:menu", MENU_COMMANDS, MENU_DEFAULTS},
    {"core:path", PATH_COMMANDS, PATH_DEFAULTS},
    {"core:resources", RESOURCES_COMMANDS, RESOURCES_DEFAULTS},
    {"core:tray", TRAY_COMMANDS, TRAY_DEFAULTS},
    {"core:webview", WEBVIEW_COMMANDS, WEBVIEW_DEFAULTS},
    {"core:window", WINDOW_COMMANDS, WINDOW_DEFAULTS},
    {"notification", NOTIFICATION_COMMANDS, NOTIFICATION_DEFAULTS},
    {"opener", OPENER_COMMANDS, OPENER_DEFAULTS, true},
};

// Permissions mostly arrive in key order, so the end is a good hint (a wrong hint only costs
// the ordinary search).
void file_permission(PermissionManifest& manifest, ManifestPermission permission) {
    // The key is a separate copy, since the permission itself is moved into the map as the value.
    std::string key = permission.identifier;
    manifest.permissions.emplace_hint(manifest.permissions.end(), std::move(key),
                                      std::move(permission));
}

// ("deny-", "open_url") gives identifier "deny-open-url" with "open_url" in denied_commands; only
// the exact "allow-" prefix fills allowed_commands.
ManifestPermission command_permission(std::string_view prefix, std::string_view command) {
    ManifestPermission p;
    p.identifier = permission_identifier(prefix, command);
    (prefix == ALLOW_PREFIX ? p.allowed_commands : p.denied_commands).emplace_back(command);
    return p;
}

// Names no commands, so a resolver reaching it collects no keys; it carries only the allowed URL
// scope.
ManifestPermission default_urls_permission() {
    ManifestPermission p;
    p.identifier = std::string(DEFAULT_URLS_IDENTIFIER);
    std::vector<JsonValue> scope;
    scope.reserve(std::size(DEFAULT_URLS));
    for (std::string_view url : DEFAULT_URLS) {
        JsonValue::Object entry;
        entry.emplace("url", JsonValue{std::string(url)});
        scope.push_back(JsonValue{std::move(entry)});
    }
    p.allowed_scope = std::move(scope);
    return p;
}

PermissionManifest make_manifest(const ManifestSource& source) {
    PermissionManifest manifest;
    // The set is named DEFAULT_SET with an empty description; its members are copied as written
    // and not checked, so a wrong member shows up only when a resolver reaches it.
    manifest.default_set = ManifestPermissionSet{
        std::string(DEFAULT_SET), std::string(),
        std::vector<std::string>(source.default_members.begin(), source.default_members.end())};
    // Filed before the command permissions; its identifier sorts ahead of the opener's allow-
    // commands and all deny- ones.
    if (source.default_urls) {
        file_permission(manifest, default_urls_permission());
    }
    for (std::string_view command : source.commands) {
        file_permission(manifest, command_permission(ALLOW_PREFIX, command));
    }
    for (std::string_view command : source.commands) {
        file_permission(manifest, command_permission("deny-", command));
    }
    return manifest;
}

constexpr std::string_view CORE_PREFIX = "core:";
constexpr std::string_view DEFAULT_SUFFIX = ":default";

// The plugin a manifest's commands belong to: its name less a leading "core:".
std::string_view plugin_of(std::string_view manifest) {
    // "core:window" gives "window"; "opener" stays "opener".
    return manifest.starts_with(CORE_PREFIX) ? manifest.substr(CORE_PREFIX.size()) : manifest;
}

// One resolution run: keys_ accumulates across calls and expanding_ tracks the default sets being
// expanded, so each run needs a fresh Resolver.
class Resolver {
public:
    explicit Resolver(const PermissionManifestMap& manifests) : manifests_(manifests) {}

    // Resolves one permission of one manifest. DEFAULT_SET expands the whole set; any other name
    // must be a permission identifier whose allowed commands each add a key: ("core:event",
    // "allow-listen") adds "plugin:event|listen", while a deny- permission adds nothing.
    casement::Result<casement::Ok> reach(std::string_view manifest_name,
                                         std::string_view permission) {
        // An unknown manifest fails before any permission name is looked at.
        const auto manifest = manifests_.find(std::string(manifest_name));
        if (manifest == manifests_.end()) {
            return casement::Error{"unknown permission manifest \"" + std::string(manifest_name) +
                                   "\""};
        }
        if (permission == DEFAULT_SET) {
            return reach_default_set(manifest->first, manifest->second);
        }
        const auto found = manifest->second.permissions.find(std::string(permission));
        if (found == manifest->second.permissions.end()) {
            return casement::Error{"unknown permission \"" + std::string(permission) + "\" in \"" +
                                   std::string(manifest_name) + "\""};
        }
        for (const std::string& command : found->second.allowed_commands) {
            keys_.push_back(command_key(plugin_of(manifest_name), command));
        }
        return casement::Ok{};
    }

    // Callable only on an rvalue, so the keys are moved out once the run is over, as
    // resolve_permissions does.
    std::vector<std::string> take() && { return std::move(keys_); }

private:
    // Expands a default set member by member.
    casement::Result<casement::Ok> reach_default_set(const std::string& name,
                                                     const PermissionManifest& manifest) {
        if (!manifest.default_set) {
            return casement::Error{"permission manifest \"" + name + "\" has no default set"};
        }
        // expanding_ is a stack of the sets now open; finding name there means the set reached
        // itself, directly or through other sets, and without this check that cycle would recurse
        // without end.
        if (std::find(expanding_.begin(), expanding_.end(), name) != expanding_.end()) {
            return casement::Error{"default set of \"" + name + "\" names itself"};
        }
        expanding_.push_back(name);
        for (const std::string& member : manifest.default_set->members) {
            const std::string_view m = member;
            // A member ending in ":default" names another manifest's whole set, so
            // "core:path:default" expands the set of "core:path"; any other member is a permission
            // of this same manifest.
            auto reached = m.ends_with(DEFAULT_SUFFIX)
                               ? reach(m.substr(0, m.size() - DEFAULT_SUFFIX.size()), DEFAULT_SET)
                               : reach(name, m);
            // The first failing member ends the whole expansion with its error.
            if (!reached) {
                return reached;
            }
        }
        // Popped after a successful expansion, so a set may be reached again along another path:
        // only cycles are refused, and reaching a set twice collects its keys twice.
        expanding_.pop_back();
        return casement::Ok{};
    }

    // Borrowed: the map must outlive the resolver.
    const PermissionManifestMap& manifests_;
    std::vector<std::string> expanding_;
    std::vector<std::string> keys_;
};

} // namespace

// ("allow-", "set_title") gives "allow-set-title"; the prefix is copied as is, only the command's
// underscores change.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    id.reserve(prefix.size() + command.size());
    for (char c : command) {
        id.push_back(c == '_' ? '-' : c);
    }
    return id;
}

// ("window", "set_title") gives "plugin:window|set_title"; the reserve covers the seven-character
// head, both parts and the bar.
std::string command_key(std::string_view plugin, std::string_view command) {
    std::string key = "plugin:";
    key.reserve(key.size() + plugin.size() + 1 + command.size());
    key.append(plugin).append("|").append(command);
    return key;
}

// One manifest per MANIFESTS row, keyed by its name.
PermissionManifestMap build_permission_manifests() {
    PermissionManifestMap manifests;
    for (const ManifestSource& source : MANIFESTS) {
        manifests.emplace(std::string(source.name), make_manifest(source));
    }
    return manifests;
}

// Keys come in the order the references are given, with repeats kept when two references reach the
// same command; the first reference that fails returns its error and the keys gathered so far are
// discarded.
casement::Result<std::vector<std::string>>
resolve_permissions(const PermissionManifestMap& manifests,
                    std::span<const PermissionRef> permissions) {
    Resolver resolver(manifests);
    // All references share one resolver, so their keys land in one list; expanding_ is empty again
    // after each successful reference.
    for (const PermissionRef& ref : permissions) {
        auto reached = resolver.reach(ref.manifest, ref.permission);
        if (!reached) {
            return reached.error();
        }
    }
    return std::move(resolver).take();
}

} // namespace ovn
