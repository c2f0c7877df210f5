#include "src/lib/shell.hpp"

#include "casement/gtk/plugins/plugins.hpp"
#include "context/asset_table.hpp"
#include "src/lib/policies.hpp"
#include "src/lib/tray.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace ovn {

casement::Result<casement::Ok> setup_shell(casement::App& app) {
    const casement::App handle = app;
    auto builder = terminal_window_builder(handle, MAIN_LABEL,
                                           casement::AppPage{std::string(SPLASH_PAGE_PATH)});
    builder.inner_size(MAIN_WIDTH, MAIN_HEIGHT)
        .min_inner_size(MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT)
        .maximized(true)
        .user_agent(main_user_agent())
        .initialization_script(desktop_marker_script());
    auto window = std::move(builder).build();
    if (!window) {
        return window.error();
    }
    return setup_tray(handle);
}

casement::WindowBuilder terminal_window_builder(const casement::App& app, std::string_view label,
                                                casement::PageAddress first_page) {
    casement::WindowBuilder builder(app, std::string(label), std::move(first_page));
    builder.title(std::string(PRODUCT_NAME)).background_color(casement::Color{0, 0, 0, 255});
    builder.on_navigation([navigation_app = app](const casement::url::Url& url) {
        return allow_navigation(navigation_app, url);
    });
    builder.on_new_window(
        [new_window_app = app](casement::url::Url url, casement::RequestedWindowFeatures features) {
            return handle_new_window(new_window_app, std::move(url), std::move(features));
        });
    // Only the club's own pages may save files; other documents in the window (frames of
    // other sites, opaque origins) save nothing.
    builder.on_download([](const casement::url::Url& requester) { return is_club_url(requester); });
    return builder;
}

bool allow_navigation(const casement::App& app, const casement::url::Url& url) {
    if (navigation_allowed(url)) {
        return true;
    }
    open_in_browser(app, url.href());
    return false;
}

void open_in_browser(const casement::App& app, std::string_view address) {
    // The link opener's hand-over to the system's default handler; its outcome is
    // deliberately ignored (the framework notes a missing handler once).
    (void)casement::gtk::open_with_default_handler(app, address);
}

casement::NewWindowAnswer handle_new_window(const casement::App& app, casement::url::Url url,
                                            casement::RequestedWindowFeatures features) {
    if (!is_popout_request(url)) {
        open_in_browser(app, url.href());
        return casement::NewWindowDeny{}; // the features, and their engine references, go here
    }
    const std::uint64_t number = POPOUT_COUNTER.fetch_add(1) + 1;
    const std::string label = std::string(POPOUT_LABEL_PREFIX) + std::to_string(number);
    auto blank = casement::url::parse("about:blank");
    if (!blank) {
        return casement::NewWindowAllow{};
    }
    auto builder = terminal_window_builder(app, label, std::move(blank.value()));
    if (features.position) {
        builder.position(features.position->x, features.position->y);
    }
    if (features.size) {
        builder.inner_size(features.size->width, features.size->height);
    }
    builder.opener(std::move(features.opener));
    builder.webview_settings() = add_window_close_shim(std::move(builder.webview_settings()));
    builder.min_inner_size(POPOUT_MIN_WIDTH, POPOUT_MIN_HEIGHT).focused(true);
    builder.webview_settings().focus = true;
    auto window = std::move(builder).build();
    if (!window) {
        return casement::NewWindowAllow{}; // the engine's own pop-up; the number stays spent
    }
    return casement::NewWindowCreate{std::move(window.value())};
}

casement::WebviewSettings add_window_close_shim(casement::WebviewSettings settings) {
    settings.init_scripts.push_back(casement::InitScript{std::string(WINDOW_CLOSE_SHIM), true});
    return settings;
}

} // namespace ovn
