#include "src/lib/shell.hpp"

#include "casement/gtk/plugins/plugins.hpp"
#include "casement/gtk/report.hpp"
#include "context/asset_table.hpp"
#include "src/lib/policies.hpp"
#include "src/lib/tray.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace ovn {

casement::Result<casement::Ok> setup_shell(casement::App& app) {
    const casement::App handle = app;
    // One budget for every window of the run, so that more windows do not mean more.
    auto builder = terminal_window_builder(handle, MAIN_LABEL,
                                           casement::AppPage{std::string(SPLASH_PAGE_PATH)},
                                           std::make_shared<HandOffBudget>());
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
                                                casement::PageAddress first_page,
                                                std::shared_ptr<HandOffBudget> budget) {
    casement::WindowBuilder builder(app, std::string(label), std::move(first_page));
    builder.title(std::string(PRODUCT_NAME)).background_color(casement::Color{0, 0, 0, 255});
    builder.on_navigation([navigation_app = app, budget](const casement::url::Url& url) {
        return allow_navigation(navigation_app, url, *budget);
    });
    builder.on_new_window([new_window_app = app, budget](
                              casement::url::Url url, casement::RequestedWindowFeatures features) {
        return handle_new_window(new_window_app, std::move(url), std::move(features), budget);
    });
    // Only the club's own pages may save files; other documents in the window (frames of
    // other sites, opaque origins) save nothing.
    builder.on_download([](const casement::url::Url& requester) { return is_club_url(requester); });
    return builder;
}

bool allow_navigation(const casement::App& app, const casement::url::Url& url,
                      HandOffBudget& budget) {
    if (navigation_allowed(url)) {
        return true;
    }
    hand_over(app, url, budget);
    return false;
}

void hand_over(const casement::App& app, const casement::url::Url& url, HandOffBudget& budget) {
    // Checked first: an address outside the opener's scope must not spend the budget.
    if (!casement::gtk::in_opener_scope(app, url)) {
        open_in_browser(app, url.href()); // refused there, and said once
        return;
    }
    if (!budget.take(std::chrono::steady_clock::now())) {
        casement::gtk::report_once(app, "hand-over-limit",
                                   "pages asked to hand over more addresses than the program "
                                   "passes on (a few a second); the rest are dropped");
        return;
    }
    open_in_browser(app, url.href());
}

void open_in_browser(const casement::App& app, std::string_view address) {
    // The link opener's hand-over to the system's default handler; its outcome is
    // deliberately ignored (the framework notes a refusal or a missing handler once).
    (void)casement::gtk::open_with_default_handler(app, address);
}

std::size_t open_popouts(const casement::App& app) {
    const auto windows = app.windows();
    return static_cast<std::size_t>(
        std::count_if(windows.begin(), windows.end(), [](const casement::Window& window) {
            return window.label().starts_with(POPOUT_LABEL_PREFIX);
        }));
}

casement::NewWindowAnswer handle_new_window(const casement::App& app, casement::url::Url url,
                                            casement::RequestedWindowFeatures features,
                                            const std::shared_ptr<HandOffBudget>& budget) {
    const NewWindowRequest request{features.requester && is_club_url(*features.requester),
                                   features.user_gesture, open_popouts(app)};
    switch (new_window_verdict(url, request)) {
    case NewWindowVerdict::HandOver:
        hand_over(app, url, *budget);
        return casement::NewWindowDeny{}; // the features, and their engine references, go here
    case NewWindowVerdict::Refuse:
        return casement::NewWindowDeny{};
    case NewWindowVerdict::TooManyPopouts:
        casement::gtk::report_once(app, "popout-limit",
                                   "pages asked for more than " + std::to_string(MAX_OPEN_POPOUTS) +
                                       " pop-out windows at once; the rest are refused");
        return casement::NewWindowDeny{};
    case NewWindowVerdict::Popout:
        break;
    }
    const std::uint64_t number = POPOUT_COUNTER.fetch_add(1) + 1;
    const std::string label = std::string(POPOUT_LABEL_PREFIX) + std::to_string(number);
    // A pop-out that another site's document asked for (with a gesture) opens on its own,
    // and that document gets no handle on it: through one it could write its own page into
    // the window's first, empty document, or send the window elsewhere.
    const bool detached = !request.club_requester;
    auto blank = casement::url::parse("about:blank");
    if (!blank) {
        return casement::NewWindowDeny{};
    }
    auto builder = terminal_window_builder(
        app, label, detached ? std::move(url) : std::move(blank.value()), budget);
    if (features.position) {
        builder.position(features.position->x, features.position->y);
    }
    if (features.size) {
        builder.inner_size(features.size->width, features.size->height);
    }
    if (!detached) {
        builder.opener(std::move(features.opener));
    }
    builder.webview_settings() = add_window_close_shim(std::move(builder.webview_settings()));
    builder.min_inner_size(POPOUT_MIN_WIDTH, POPOUT_MIN_HEIGHT).focused(true);
    builder.webview_settings().focus = true;
    auto window = std::move(builder).build();
    if (!window) {
        // Refused rather than left to the engine: its own pop-up would carry none of these
        // policies. The number stays spent.
        return casement::NewWindowDeny{};
    }
    if (detached) {
        return casement::NewWindowDeny{};
    }
    return casement::NewWindowCreate{std::move(window.value())};
}

casement::WebviewSettings add_window_close_shim(casement::WebviewSettings settings) {
    settings.init_scripts.push_back(casement::InitScript{std::string(WINDOW_CLOSE_SHIM), true});
    return settings;
}

} // namespace ovn
