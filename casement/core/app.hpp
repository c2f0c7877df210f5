#pragma once
// The application, its windows and their builders: what a program asks of the framework.
// Portable: the engine behind them is a backend's (casement/gtk), which defines the impl
// structs declared here.

#include "casement/core/context.hpp"
#include "casement/core/result.hpp"
#include "casement/core/url.hpp"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace casement {

struct AppImpl;    // backend
struct WindowImpl; // backend
// The engine environment of an opener web view (its profile and engine processes): a
// counted engine reference, released when the last holder lets go. Backend-defined.
struct EngineEnvironment;

class App;
class Window;

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A page of the application's own origin, by path ("index.html").
struct AppPage {
    std::string path;
};
// The first page of a window: an application page or an external address.
using PageAddress = std::variant<AppPage, url::Url>;

// A script that the engine runs at the start of every document of a web view. The
// main-frame-only flag is kept for the record; this backend runs it in frames too.
struct InitScript {
    std::string text;
    bool main_frame_only = true;
};

// A window, found by its label; a handle that stays valid (its operations fail) after the
// window is gone. Operations run on the main thread.
class Window {
public:
    explicit Window(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}
    const std::string& label() const;
    Result<Ok> show();
    Result<Ok> hide();
    Result<Ok> minimize();
    Result<Ok> unminimize();
    Result<Ok> set_focus();
    // Asks to close: the window-event handlers see a close request and may keep it open.
    Result<Ok> close();
    bool is_visible() const;
    // Runs a script in the window's top document (the page's own world), without waiting
    // for it; for native code that calls back into pages (runCallback of the bridge).
    Result<Ok> evaluate_script(std::string script);
    // The application the window belongs to, while it runs.
    std::optional<App> app() const;
    const std::shared_ptr<WindowImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<WindowImpl> impl_;
};

// What a page asked for with a new window.
struct RequestedWindowFeatures {
    std::optional<LogicalSize> size;
    std::optional<LogicalPosition> position;
    // The opener's engine environment; a window built with it shares the opener's profile.
    std::shared_ptr<EngineEnvironment> opener;
    // Whether a user's gesture (a click, a key) is behind the request.
    bool user_gesture = false;
    // The requesting document's address, when the request names it (its Referer): the
    // document may withhold it, never forge it. Absent for addresses outside http(s).
    std::optional<url::Url> requester;
};

// Answer to a new-window request.
struct NewWindowCreate {
    Window window; // the built window, whose web view takes the request
};
struct NewWindowDeny {};
struct NewWindowAllow {}; // the engine's own unmanaged pop-up
using NewWindowAnswer = std::variant<NewWindowCreate, NewWindowDeny, NewWindowAllow>;

// Navigation handler: true lets a top-level navigation go ahead, false cancels it.
using NavigationHandler = std::function<bool(const url::Url&)>;
using NewWindowHandler = std::function<NewWindowAnswer(url::Url, RequestedWindowFeatures)>;
// Download handler: given the address of the document that asked for a download, true saves
// it into the user's download folder (under a name that replaces no file), false refuses it.
// A window without one saves nothing.
using DownloadHandler = std::function<bool(const url::Url& requester)>;

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
    WindowEventKind kind;
    // For CloseRequested: a handler sets it to keep the window open.
    bool prevent_close = false;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// A page command addressed to a plugin: its name, the calling window, arguments as JSON text.
struct CommandCall {
    std::string_view command;
    std::string_view window_label;
    std::string_view arguments_json;
    std::string_view webview_label = {};
    // The address the command was judged by: the request's origin, or the sending document.
    std::string_view page_address = {};
    // Which document sent it (one load of one frame of the window's web view), as the bridge
    // tells it, not the page: callbacks the command registers go back to this document alone.
    std::string_view document = {};
};
// The answer: JSON text on success.
using CommandHandler = std::function<Result<std::string>(App&, const CommandCall&)>;

struct Plugin {
    std::string name;
    std::string page_script; // added to every page of every window; empty for none
    CommandHandler handler;
    std::function<Result<Ok>(App&)> setup; // optional, run when the application is built
    // Whether the plugin has a command of this name; a command it lacks is refused with
    // "Command <name> not found" before the handler is called. Absent: the handler sees every
    // granted command of the plugin.
    std::function<bool(std::string_view command)> handles = nullptr;
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
    RunEventKind kind;
    int exit_code = 0;
};

using SetupHandler = std::function<Result<Ok>(App&)>;

// Settings of a window's one web view.
struct WebviewSettings {
    std::optional<std::string> user_agent; // engine default when absent
    std::vector<InitScript> init_scripts;
    std::optional<Color> background;
    bool focus = false; // take keyboard focus when built
    std::shared_ptr<EngineEnvironment> opener;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
};

// Settings of a window.
struct WindowSettings {
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalPosition> position;
    bool maximized = false;
    bool focused = true;
    bool visible = true;
    std::optional<Color> background;
};

// The running application: a cheap handle, cloned by copying.
class App {
public:
    explicit App(std::shared_ptr<AppImpl> impl) : impl_(std::move(impl)) {}

    const AppContext& context() const;
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;

    // Runs the event loop; the process exits with the loop's exit code.
    [[noreturn]] void run(std::function<void(App&, const RunEvent&)> on_event);
    // Asks the event loop to end: the run handler sees ExitRequested, then run() cleans up and
    // exits the process with `code`. On the main thread it fails when no loop is running; from
    // another thread the request is posted to the main thread and the answer is Ok at once.
    Result<Ok> exit(int code);
    // Hides every window; done before the process exits.
    void cleanup_before_exit();

    bool on_main_thread() const;
    // Runs task on the main thread (at once when already there); the future holds its result.
    template <class F> auto run_on_main_thread(F task) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
        auto future = packaged->get_future();
        post_to_main_thread([packaged] { (*packaged)(); });
        return future;
    }

    const std::shared_ptr<AppImpl>& impl() const { return impl_; }

private:
    void post_to_main_thread(std::function<void()> task);
    std::shared_ptr<AppImpl> impl_;
};

class WindowBuilder {
public:
    WindowBuilder(App app, std::string label, PageAddress first_page)
        : app_(std::move(app)), label_(std::move(label)), first_page_(std::move(first_page)) {}

    WindowBuilder& title(std::string value) {
        window_.title = std::move(value);
        return *this;
    }
    WindowBuilder& inner_size(double width, double height) {
        window_.inner_size = LogicalSize{width, height};
        return *this;
    }
    WindowBuilder& min_inner_size(double width, double height) {
        window_.min_inner_size = LogicalSize{width, height};
        return *this;
    }
    WindowBuilder& position(double x, double y) {
        window_.position = LogicalPosition{x, y};
        return *this;
    }
    WindowBuilder& maximized(bool value) {
        window_.maximized = value;
        return *this;
    }
    WindowBuilder& focused(bool value) {
        window_.focused = value;
        return *this;
    }
    WindowBuilder& visible(bool value) {
        window_.visible = value;
        return *this;
    }
    // Background of the window and of its web view.
    WindowBuilder& background_color(Color color) {
        window_.background = color;
        webview_.background = color;
        return *this;
    }
    WindowBuilder& user_agent(std::string value) {
        webview_.user_agent = std::move(value);
        return *this;
    }
    WindowBuilder& initialization_script(std::string text) {
        webview_.init_scripts.push_back(InitScript{std::move(text), true});
        return *this;
    }
    WindowBuilder& on_navigation(NavigationHandler handler) {
        webview_.on_navigation = std::move(handler);
        return *this;
    }
    WindowBuilder& on_new_window(NewWindowHandler handler) {
        webview_.on_new_window = std::move(handler);
        return *this;
    }
    WindowBuilder& on_download(DownloadHandler handler) {
        webview_.on_download = std::move(handler);
        return *this;
    }
    WindowBuilder& opener(std::shared_ptr<EngineEnvironment> environment) {
        webview_.opener = std::move(environment);
        return *this;
    }

    WebviewSettings& webview_settings() { return webview_; }
    WindowSettings& window_settings() { return window_; }
    const std::string& label() const { return label_; }

    // Builds the window (main thread only).
    Result<Window> build() &&;

private:
    App app_;
    std::string label_;
    PageAddress first_page_;
    WindowSettings window_;
    WebviewSettings webview_;
};

class AppBuilder {
public:
    // Framework defaults: no plugins, a setup step that does nothing, no event handlers, and
    // the command bridge's per-run key, made here.
    AppBuilder();

    AppBuilder& plugin(Plugin plugin) {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    AppBuilder& setup(SetupHandler handler) {
        setup_ = std::move(handler);
        return *this;
    }
    AppBuilder& on_window_event(WindowEventHandler handler) {
        window_event_handlers_.push_back(std::move(handler));
        return *this;
    }

    // Builds the application on the calling thread, which becomes the main thread.
    Result<App> build(AppContext context) &&;

private:
    std::vector<Plugin> plugins_;
    SetupHandler setup_ = [](App&) -> Result<Ok> { return Ok{}; };
    std::vector<WindowEventHandler> window_event_handlers_;
    // 20 characters of Z85 from 16 random bytes, or why there are none; memory only.
    Result<std::string> bridge_key_;
};

} // namespace casement
