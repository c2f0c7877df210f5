// Close-to-tray, the close notice and the tray's handlers. All of them run on the main
// thread and keep no state beyond CLOSE_NOTICE_SHOWN.

#include "src/lib/tray.hpp"

#include "casement/core/notification.hpp"
#include "src/lib/shell.hpp"

#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

namespace ovn {

void handle_window_event(casement::Window& window, casement::WindowEvent& event) {
    if (window.label() != MAIN_LABEL || event.kind != casement::WindowEventKind::CloseRequested) {
        return;
    }
    event.prevent_close = true; // always, whatever becomes of hiding
    const auto app = window.app();
    const auto tray = app ? casement::tray_by_id(*app, MAIN_LABEL) : std::nullopt;
    if (!tray || !tray->shown()) {
        // No tray shows the icon that would bring a hidden window back (no StatusNotifierItem
        // host, no XEmbed tray): minimised, it stays in the window list, and no notice
        // points at an icon that is not there.
        (void)window.minimize();
        return;
    }
    (void)window.hide(); // a window that will not hide stays; nothing to tell
    if (CLOSE_NOTICE_SHOWN.exchange(true)) {
        return;
    }
    // Shown away from this handler; a notice that fails is not tried again.
    auto notice = casement::notifications(*app).builder();
    notice.title(std::string(CLOSE_NOTICE_TITLE)).body(std::string(CLOSE_NOTICE_BODY));
    (void)std::move(notice).show();
}

casement::Result<casement::MenuItem>
make_tray_menu_item(const casement::App& app, std::string_view id, std::string_view text) {
    casement::App handle = app;
    auto created = handle.run_on_main_thread(
        [handle, item_id = std::string(id), item_text = std::string(text)] {
            return casement::MenuItem::make(handle, item_id, item_text, true, std::nullopt);
        });
    try {
        return created.get();
    } catch (const std::exception& e) {
        return casement::Error{std::string("menu item ") + std::string(id) + ": " + e.what()};
    }
}

casement::Result<casement::Ok> setup_tray(const casement::App& app) {
    auto open = make_tray_menu_item(app, OPEN_ITEM_ID, OPEN_ITEM_TEXT);
    if (!open) {
        return open.error();
    }
    auto quit = make_tray_menu_item(app, QUIT_ITEM_ID, QUIT_ITEM_TEXT);
    if (!quit) {
        return quit.error();
    }
    auto menu = casement::Menu::with_items(app, {open.value(), quit.value()});
    if (!menu) {
        return menu.error();
    }
    casement::TrayIconBuilder builder;
    builder.id(std::string(MAIN_LABEL))
        .menu(menu.value())
        .tooltip(std::string(PRODUCT_NAME))
        .menu_on_left_click(false)
        .on_menu_event(handle_tray_menu)
        .on_tray_icon_event(handle_tray_click);
    if (const auto& icon = app.context().default_window_icon) {
        builder.icon(*icon); // copied by the build
    }
    auto tray = std::move(builder).build(app);
    if (!tray) {
        return tray.error();
    }
    return casement::Ok{}; // the application keeps the icon, its menu and its handlers
}

void handle_tray_menu(casement::App& app, const casement::MenuEvent& event) {
    if (event.id == OPEN_ITEM_ID) {
        show_main_window(app);
    } else if (event.id == QUIT_ITEM_ID) {
        exit_app(app);
    }
}

void handle_tray_click(casement::TrayIcon& tray, const casement::TrayIconEvent& event) {
    if (event.kind != casement::TrayIconEventKind::Click ||
        event.button != casement::MouseButton::Left ||
        event.button_state != casement::MouseButtonState::Up) {
        return;
    }
    if (const auto app = tray.app()) {
        show_main_window(*app);
    }
}

void show_main_window(const casement::App& app) {
    auto window = app.get_window(MAIN_LABEL);
    if (!window) {
        return;
    }
    // Each in turn, whatever became of the one before; failures are ignored.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void exit_app(casement::App& app) {
    // The loop ends, pop-out windows with it, and the process exits with 0; nothing is
    // saved or asked.
    if (!app.exit(0)) {
        // No loop to ask: clean up and end here, with the same code.
        app.cleanup_before_exit();
        std::exit(0);
    }
}

} // namespace ovn
