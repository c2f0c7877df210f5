#pragma once
// Close-to-tray and the tray: the main window hides on close (with a notice the first time
// in a run), and the tray icon with its menu brings it back or ends the program.

#include "casement/core/app.hpp"
#include "casement/core/menu.hpp"
#include "casement/core/tray.hpp"

#include <atomic>
#include <string_view>

namespace ovn {

inline constexpr std::string_view OPEN_ITEM_ID = "open";
inline constexpr std::string_view OPEN_ITEM_TEXT = "Open OVN Virizide Der";
inline constexpr std::string_view QUIT_ITEM_ID = "quit";
inline constexpr std::string_view QUIT_ITEM_TEXT = "Quit OVN Virizide Der";

inline constexpr std::string_view CLOSE_NOTICE_TITLE = "OVN Virizide Der is still running";
inline constexpr std::string_view CLOSE_NOTICE_BODY =
    "Your price alerts will notify you here. Open the terminal again from the tray icon.";

// Whether this run has shown the close notice; set once, by the first close of the main
// window, with an atomic exchange, so exactly one close finds it false.
inline std::atomic<bool> CLOSE_NOTICE_SHOWN{false};

// An enabled item without accelerator, made on the main thread.
casement::Result<casement::MenuItem>
make_tray_menu_item(const casement::App& app, std::string_view id, std::string_view text);
// The tray half of the setup step: the menu and the tray icon.
casement::Result<casement::Ok> setup_tray(const casement::App& app);

void handle_tray_menu(casement::App& app, const casement::MenuEvent& event);
void handle_tray_click(casement::TrayIcon& tray, const casement::TrayIconEvent& event);
void show_main_window(const casement::App& app);
void exit_app(casement::App& app);

} // namespace ovn
