#pragma once
// Which windows, for pages of which origins, may call which framework commands.

#include "casement/core/acl.hpp"
#include "casement/core/context.hpp"
#include "casement/core/result.hpp"
#include "context/identity.hpp"

#include <span>
#include <string_view>

namespace ovn {

struct GrantedCommand {
    std::string_view plugin;
    std::string_view command;
};

// Commands granted to the windows whose labels match `window_pattern`, for the
// application's own pages and for the member site's pages alike.
struct GrantSet {
    std::string_view window_pattern;
    std::span<const GrantedCommand> commands;
};

inline constexpr GrantedCommand MAIN_WINDOW_COMMANDS[] = {
    {"app", "bundle_type"},
    {"app", "identifier"},
    {"app", "name"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"app", "supports_multiple_windows"},
    {"app", casement::FRAMEWORK_VERSION_COMMAND},
    {"app", "version"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "new"},
    {"image", "rgba"},
    {"image", "size"},
    {"menu", "append"},
    {"menu", "create_default"},
    {"menu", "get"},
    {"menu", "insert"},
    {"menu", "is_checked"},
    {"menu", "is_enabled"},
    {"menu", "items"},
    {"menu", "new"},
    {"menu", "popup"},
    {"menu", "prepend"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu_for_nsapp"},
    {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"},
    {"menu", "set_checked"},
    {"menu", "set_enabled"},
    {"menu", "set_icon"},
    {"menu", "set_text"},
    {"menu", "text"},
    {"notification", "batch"},
    {"notification", "cancel"},
    {"notification", "check_permissions"},
    {"notification", "create_channel"},
    {"notification", "delete_channel"},
    {"notification", "get_active"},
    {"notification", "get_pending"},
    {"notification", "is_permission_granted"},
    {"notification", "list_channels"},
    {"notification", "notify"},
    {"notification", "permission_state"},
    {"notification", "register_action_types"},
    {"notification", "register_listener"},
    {"notification", "remove_active"},
    {"notification", "request_permission"},
    {"notification", "show"},
    {"path", "basename"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "is_absolute"},
    {"path", "join"},
    {"path", "normalize"},
    {"path", "resolve"},
    {"path", "resolve_directory"},
    {"resources", "close"},
    {"tray", "get_by_id"},
    {"tray", "new"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_icon_with_as_template"},
    {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_title"},
    {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    {"webview", "get_all_webviews"},
    {"webview", "internal_toggle_devtools"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"window", "activity_name"},
    {"window", "available_monitors"},
    {"window", "close"},
    {"window", "current_monitor"},
    {"window", "cursor_position"},
    {"window", "get_all_windows"},
    {"window", "inner_position"},
    {"window", "inner_size"},
    {"window", "internal_toggle_maximize"},
    {"window", "is_always_on_top"},
    {"window", "is_closable"},
    {"window", "is_decorated"},
    {"window", "is_enabled"},
    {"window", "is_focused"},
    {"window", "is_fullscreen"},
    {"window", "is_maximizable"},
    {"window", "is_maximized"},
    {"window", "is_minimizable"},
    {"window", "is_minimized"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "minimize"},
    {"window", "monitor_from_point"},
    {"window", "outer_position"},
    {"window", "outer_size"},
    {"window", "primary_monitor"},
    {"window", "scale_factor"},
    {"window", "scene_identifier"},
    {"window", "set_focus"},
    {"window", "set_fullscreen"},
    {"window", "theme"},
    {"window", "title"},
    // Granted by name as well as through the window defaults; it keeps both pairs.
    {"window", "is_fullscreen"},
};

inline constexpr GrantedCommand POPOUT_WINDOW_COMMANDS[] = {
    {"window", "close"},
    {"window", "minimize"},
    {"window", "set_focus"},
};

inline constexpr GrantSet MAIN_WINDOW_GRANTS{MAIN_LABEL, MAIN_WINDOW_COMMANDS};
inline constexpr GrantSet POPOUT_WINDOW_GRANTS{POPOUT_WINDOW_PATTERN, POPOUT_WINDOW_COMMANDS};

// Resolved in this order: a command of both sets gets the main window's pair first.
inline constexpr GrantSet GRANT_SETS[] = {MAIN_WINDOW_GRANTS, POPOUT_WINDOW_GRANTS};

// Compiles REMOTE_PAGE_PATTERN afresh; every remote grant owns the result of its own call.
casement::Result<casement::RemotePagePattern> parse_remote_page_pattern();

// One entry pair per (set, command) occurrence, keys in ascending byte order, each entry
// with its own compiled label pattern and its own remote page pattern.
casement::Result<casement::CommandPermissionTable> build_command_permission_table();

} // namespace ovn
