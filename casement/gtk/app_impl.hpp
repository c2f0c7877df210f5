#pragma once
// The GTK 3 / WebKitGTK state behind casement::App and casement::Window.

#include "casement/core/app.hpp"
#include "casement/core/bridge_pipeline.hpp"
#include "casement/core/error_page.hpp"
#include "casement/gtk/gobject_ptr.hpp"
#include "casement/gtk/report.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace casement {

namespace gtk {
struct DesktopState; // menus, tray icons, notifications (desktop_impl.hpp)
std::shared_ptr<DesktopState> make_desktop_state();
namespace plugins {
struct CoreState; // what the core plugins keep for pages (plugins/common.hpp)
}
} // namespace gtk

// A counted reference to the opener's web view: a view created related to it shares its
// web context, network session and web process.
struct EngineEnvironment {
    gtk::GObjectPtr<WebKitWebView> view;
};

namespace gtk {
// A main-loop source of ours, removed when its owner goes (or when it is replaced).
class SourceGuard {
public:
    SourceGuard() = default;
    ~SourceGuard() { reset(); }
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;
    void reset(guint id = 0) {
        if (id_ != 0) {
            g_source_remove(id_);
        }
        id_ = id;
    }
    // The source ran for the last time (it returned G_SOURCE_REMOVE): nothing to remove.
    void fired() { id_ = 0; }
    bool active() const { return id_ != 0; }

private:
    guint id_ = 0;
};
} // namespace gtk

struct WindowImpl {
    std::weak_ptr<AppImpl> app;
    std::string label;
    gtk::GObjectPtr<GtkWindow> window;
    gtk::GObjectPtr<WebKitWebView> webview;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
    bool destroyed = false;

    // Built as the answer to a page's new-window request: shown at the engine's
    // "ready-to-show", with the page's requested geometry unless the builder set its own.
    bool awaiting_ready_to_show = false;
    bool show_when_ready = true;
    bool focus_when_ready = true;
    bool builder_set_size = false;
    bool builder_set_position = false;

    // Judgement of the current top-level navigation (reset when a provisional load starts).
    bool main_load_judged = false;
    bool main_load_refused = false;
    // What went wrong with the current top-level load, for its error page: the TLS check
    // failed, or an HTTP error status came with no page (its status).
    bool main_load_tls_failed = false;
    int main_load_http_error = 0;
    // The next load is the window's own error page: not judged, and no failure of its own
    // gets another.
    bool loading_error_page = false;
    // The address whose error page the window shows (empty when it shows none): reloading
    // loads it again.
    std::string error_page_address;

    // Last geometry seen, to tell moves from resizes.
    int x = 0, y = 0, width = 0, height = 0;
    bool configured = false;

    // The scripts of every document of this web view, run by the web-process extension:
    // the bridge bootstrap (a function expression), then the rest in order.
    std::string bootstrap_script;
    std::vector<std::string> page_scripts;
    // Commands with a wrong bridge key: held without an answer until the page goes away
    // (a bounded number; the oldest is let go first).
    std::vector<gtk::GObjectPtr<GObject>> unanswered;
    // Bytes of granted command bodies being read from this window's pages, bounded.
    std::shared_ptr<bridge::BodyBudget> body_budget = std::make_shared<bridge::BodyBudget>();
    // After its web process ended the page is loaded again, later each time it ends again
    // soon after (a page that ends its process at once would loop): how often in a row, when
    // last (monotonic microseconds), what to load and the timer that loads it.
    int crashes_in_a_row = 0;
    gint64 last_crash = 0;
    std::string crashed_uri;
    error_page::PageFailure crash_failure;
    gtk::SourceGuard crash_reload;

    // A page's drawing stops from the start of a top-level load in its web process until the
    // next page paints, so an application page handing over to a slow site would stand still.
    // When such a load has not committed soon, a cover view shows the page being left, in a
    // web process of its own, over the window's view until the load ends.
    gtk::GObjectPtr<GtkOverlay> overlay;
    std::string committed_uri;
    gtk::SourceGuard cover_timer;
    gtk::GObjectPtr<WebKitWebView> cover;
};

struct AppImpl {
    AppContext context;
    std::vector<Plugin> plugins;
    SetupHandler setup;
    std::vector<WindowEventHandler> window_event_handlers;
    std::function<void(App&, const RunEvent&)> on_event;
    std::thread::id main_thread;

    gtk::GObjectPtr<WebKitWebContext> web_context;
    WebKitHardwareAccelerationPolicy hardware_acceleration =
        WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    // Scripts for every page of every window: the page API, then the plugins' scripts.
    std::vector<std::string> common_scripts;
    // The command bridge's per-run key (memory only) and the plugins commands may name,
    // registered once when the application is built.
    std::string bridge_key;
    RegisteredPlugins registered_plugins;

    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;
    // Told when a document of a window's web view is gone (by the token its commands carried),
    // so what was kept for it can go too; an empty token: every document of the window (it
    // closed, or its web process ended).
    std::vector<std::function<void(std::string_view window_label, std::string_view document)>>
        on_document_gone;
    // What the core plugins keep for pages (objects, callbacks, event listeners).
    std::shared_ptr<gtk::plugins::CoreState> core;
    // Nonzero while a new-window handler runs: a window built then answers the request.
    int answering_new_window = 0;
    int exit_code = 0;
    bool running = false;
    std::shared_ptr<gtk::DesktopState> desktop = gtk::make_desktop_state();
    // What went wrong in the environment, each kind said once (shared with worker threads).
    std::shared_ptr<gtk::Reports> reports = std::make_shared<gtk::Reports>();
};

namespace gtk {
// The live window whose web view is `view`, if any.
std::shared_ptr<WindowImpl> window_of(AppImpl& app, WebKitWebView* view);
// Downloads: each judged by the asking window's download handler (none: refused).
void watch_downloads(const std::shared_ptr<AppImpl>& app);
// The command bridge: the web-process extension, its per-page scripts and the private
// command endpoint. Fails when the extension cannot be found beside the program.
Result<Ok> start_bridge(const std::shared_ptr<AppImpl>& app);
// Gives a new window's web view its scripts and its command messages (before it loads).
void attach_bridge(const std::shared_ptr<WindowImpl>& window);
// Tells the application's on_document_gone handlers (an empty document: all of the window's).
void tell_document_gone(AppImpl& app, const std::string& window_label, std::string_view document);
// Lets go of commands held unanswered (the page went away).
void release_unanswered(WindowImpl& window);
// Runs callback `callback` of the document `document` (CommandCall::document) of the window
// with the JSON payload, in that document only and only while it is shown.
void run_document_callback(WindowImpl& window, std::string_view document, std::uint64_t callback,
                           const std::string& payload_json);
// Sends a window event to the application's handlers; returns whether a close was kept off.
bool dispatch_window_event(const std::shared_ptr<WindowImpl>& window, WindowEventKind kind);
// Serves casement://localhost/ from the context's assets.
void register_local_scheme(const std::shared_ptr<AppImpl>& app);
// Fails every request of REFUSED_NAVIGATION_SCHEME (casement/core/navigation.hpp).
void register_refusing_scheme(const std::shared_ptr<AppImpl>& app);
} // namespace gtk

} // namespace casement
