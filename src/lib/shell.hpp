#pragma once
// The desktop shell: start-up, the main window, the common window builder and its policies.

#include "casement/core/app.hpp"
#include "context/identity.hpp"
#include "src/lib/policies.hpp"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace ovn {

inline constexpr std::string_view PLATFORM_TOKEN = "Windows NT 10.0; Win64; x64";
// "{}" stands for PLATFORM_TOKEN, then APP_VERSION.
inline constexpr std::string_view USER_AGENT_FORMAT =
    "Mozilla/5.0 ({}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/153.0.0.0 Safari/537.36 "
    "OVNVirizideDer/{}";
// "{}" stands for APP_VERSION, then START_URL. Both are constants free of quotes,
// backslashes and line breaks, so they go in unescaped.
inline constexpr std::string_view DESKTOP_MARKER_SCRIPT =
    "Object.defineProperty(window, '__OVN_DESKTOP__', { value: Object.freeze({ shell: "
    "'casement', version: '{}', start: '{}' }), writable: false, configurable: false });";

// Routes a page's window.close() through the framework's close command for the current
// window, falling back to the page's own close when the API is missing or refuses.
inline constexpr std::string_view WINDOW_CLOSE_SHIM =
    "(() => { const pageClose = window.close.bind(window); window.close = () => { const "
    "current = window.__CASEMENT__?.window?.getCurrentWindow?.(); if (current) { "
    "current.close().catch(() => pageClose()); } else { pageClose(); } }; })();";

inline constexpr double MAIN_WIDTH = 1440, MAIN_HEIGHT = 900;
inline constexpr double MAIN_MIN_WIDTH = 960, MAIN_MIN_HEIGHT = 600;
inline constexpr double POPOUT_MIN_WIDTH = 420, POPOUT_MIN_HEIGHT = 320;

// Pop-out numbers, the first being 1; never reset, so labels stay unique in a run.
inline std::atomic<std::uint64_t> POPOUT_COUNTER{0};

// Fills each "{}" of a format in turn.
std::string fill_format(std::string_view format, std::initializer_list<std::string_view> values);
std::string main_user_agent();
std::string desktop_marker_script();

[[noreturn]] void program_entry();
[[noreturn]] void run();

casement::Result<casement::Ok> setup_shell(casement::App& app);
void handle_window_event(casement::Window& window, casement::WindowEvent& event);

// A window with the shell's title, background and policies; `budget` limits the hand-overs
// of all windows that share it.
casement::WindowBuilder terminal_window_builder(const casement::App& app, std::string_view label,
                                                casement::PageAddress first_page,
                                                std::shared_ptr<HandOffBudget> budget);
bool allow_navigation(const casement::App& app, const casement::url::Url& url,
                      HandOffBudget& budget);
// Hands a refused address to the system when the link opener's scope holds it and the
// budget allows; drops it otherwise (said once a run).
void hand_over(const casement::App& app, const casement::url::Url& url, HandOffBudget& budget);
void open_in_browser(const casement::App& app, std::string_view address);
// The pop-out windows open now.
std::size_t open_popouts(const casement::App& app);
casement::NewWindowAnswer handle_new_window(const casement::App& app, casement::url::Url url,
                                            casement::RequestedWindowFeatures features,
                                            const std::shared_ptr<HandOffBudget>& budget);
casement::WebviewSettings add_window_close_shim(casement::WebviewSettings settings);

} // namespace ovn
