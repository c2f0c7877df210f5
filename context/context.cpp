/*
 * Assembles the application context record in one pass: fixed configuration and bundle settings,
 * an identity whose version is parsed from the compiled-in text, and permission data made of the
 * manifests and a command table, with the caller's assets moved in. Any step that fails ends the
 * process before a record exists, so a caller never receives a partial one.
 */
#include "context/context.hpp"

#include "casement/core/semver.hpp"
#include "context/identity.hpp"
#include "context/manifests.hpp"
#include "context/page_api.hpp"
#include "context/permission_table.hpp"
#include "context/window_icon.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace ovn {
namespace {

// Nothing of a half-made record may reach the framework: report and end at once, with no
// unwinding. The program has no window yet, so stderr is the only place to say why.
[[noreturn]] void fail_context(const std::string& what) {
    // The line reads "thread '<name>' failed: <message>" followed by a newline, naming
    // CONTEXT_THREAD_NAME.
    const std::string report =
        "thread '" + std::string(CONTEXT_THREAD_NAME) + "' failed: " + what + "\n";
    // Written and flushed before the abort, which runs no destructors or exit handlers and may
    // leave buffered output unwritten.
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

casement::AppConfiguration make_configuration() {
    casement::AppConfiguration config;
    config.identifier = std::string(APP_IDENTIFIER);
    config.product_name = std::string(PRODUCT_NAME);
    config.version = std::string(APP_VERSION);
    config.frontend_dist_dir = "../splash";
    config.with_global_page_api = true;
    config.freeze_prototype = false;

    auto& bundle = config.bundle;
    bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
    bundle.macos_minimum_system_version = "10.13";
    bundle.ios_minimum_system_version = "14.0";
    bundle.android_min_sdk = 24;
    bundle.linux_release = "1";
    bundle.dmg_window_width = 660;
    bundle.dmg_window_height = 400;
    bundle.dmg_app_x = 180;
    bundle.dmg_app_y = 170;
    bundle.dmg_folder_x = 480;
    bundle.dmg_folder_y = 170;
    return config;
}

} // namespace

casement::AppContext build_app_context(std::unique_ptr<casement::Assets> assets) {
    casement::AppConfiguration configuration = make_configuration();

    casement::AppIdentity identity;
    identity.product_name = std::string(PRODUCT_NAME);
    {
        const std::string version_text(APP_VERSION);
        auto version = casement::parse_semver(version_text);
        if (!version) {
            // A version text that does not parse stops here, so identity.version always holds a
            // parsed value.
            fail_context(version.error().message);
        }
        // Moves the parsed version out of the result rather than copying it.
        identity.version = std::move(version).value();
    }
    identity.maker = MAKER;
    identity.description = DESCRIPTION;
    identity.package_name = PACKAGE_NAME;

    casement::PermissionData permissions;
    permissions.manifests = build_permission_manifests();
    // Built from tables of its own; a failure aborts with the table's message.
    auto table = build_command_permission_table();
    if (!table) {
        fail_context(table.error().message);
    }
    permissions.allowed_commands = std::move(table).value();

    // Fields go in the record's declaration order; the assets pointer is moved in, so the caller's
    // pointer is empty afterwards.
    return casement::AppContext{
        std::move(configuration), std::move(identity), std::nullopt,
        DEFAULT_WINDOW_ICON,      std::nullopt,        std::move(permissions),
        std::move(assets),        PAGE_API_SCRIPTS,
    };
}

casement::AppContext context_thread_body(std::unique_ptr<casement::Assets> assets) {
    return build_app_context(std::move(assets));
}

} // namespace ovn
