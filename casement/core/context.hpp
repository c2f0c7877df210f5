/*
 * Plain records with no behaviour, gathering an application's configuration, identity, icons,
 * permissions and assets into one AppContext. Nothing here checks or fills in values; optional
 * fields tell "not given" apart from empty. Several members borrow memory instead of owning it:
 * Image pixels, AppIdentity's string_views and the page API scripts. Whatever holds that memory
 * must outlive the context.
 */
#pragma once
// The application context record the framework builds an application from.

#include "casement/core/acl.hpp"
#include "casement/core/assets.hpp"
#include "casement/core/manifest.hpp"
#include "casement/core/semver.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace casement {

// Fixed names as string_views over literals, so they have static storage and can be kept without
// copying.
inline constexpr std::string_view SHELL_NAME = "casement";
inline constexpr std::string_view FRAMEWORK_VERSION_COMMAND = "casement_version";
inline constexpr std::string_view FRAMEWORK_VERSION = "0.1.0";
inline constexpr std::string_view PAGE_API_GLOBAL = "__CASEMENT__";
inline constexpr std::string_view LOCAL_PAGES_SCHEME = "casement";
inline constexpr std::string_view LOCAL_PAGES_HOST = "localhost";

// Straight (not premultiplied) RGBA, rows top to bottom, no padding; pixels borrowed.
struct Image {
    // The rgba span should hold width × height × 4 bytes with no row padding; a 2 × 3 image is 24
    // bytes.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Borrowed: the span does not own the pixels, which must stay alive as long as the Image is
    // used.
    std::span<const std::uint8_t> rgba;
};

struct AppConfiguration {
    std::string identifier;
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::optional<std::string> main_binary_name;
    // Built pages: a directory (served from the asset table) rather than an address.
    std::optional<std::string> frontend_dist_dir;
    std::optional<std::string> dev_url;
    std::vector<std::string> windows; // declared windows (labels); none here
    bool with_global_page_api = false;
    bool macos_private_api = false;
    bool linux_private_api = false;
    std::optional<std::string> csp;
    std::map<std::string, std::string> csp_headers;
    bool freeze_prototype = false;
    bool isolation = false;
    bool asset_protocol = false;
    std::map<std::string, JsonValue> plugins;

    struct Bundle {
        std::vector<std::string> icons;
        std::string macos_minimum_system_version;
        std::string ios_minimum_system_version;
        // Numeric bundle settings default to 0 and strings to empty when not set.
        std::uint32_t android_min_sdk = 0;
        std::string linux_release;
        std::uint32_t dmg_window_width = 0, dmg_window_height = 0;
        std::uint32_t dmg_app_x = 0, dmg_app_y = 0, dmg_folder_x = 0, dmg_folder_y = 0;
        std::map<std::string, std::string> resources, files, macos_files, linux_files;
    } bundle;
};

struct AppIdentity {
    std::string product_name;
    SemVer version;
    // These three are views, so the text they point to must outlive the AppIdentity.
    std::string_view maker;
    std::string_view description;
    std::string_view package_name;
};

struct PermissionData {
    PermissionManifestMap manifests;
    CommandPermissionTable allowed_commands;
    CommandPermissionTable denied_commands;
    std::map<std::uint64_t, JsonValue> command_scopes;
    std::map<std::string, JsonValue> global_scopes;
    std::map<std::string, JsonValue> scope_store_a;
    std::map<std::string, JsonValue> scope_store_b;
};

struct AppContext {
    AppConfiguration configuration;
    AppIdentity identity;
    std::optional<std::vector<std::uint8_t>> app_icon;
    std::optional<Image> default_window_icon;
    std::optional<Image> tray_icon;
    PermissionData permissions;
    // Holding a unique_ptr makes AppContext movable but not copyable.
    std::unique_ptr<Assets> assets;
    // Both the span and the string_views inside it borrow, so the scripts' storage must outlive
    // the context.
    std::optional<std::span<const std::string_view>> page_api_scripts;
};

} // namespace casement
