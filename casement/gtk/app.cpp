// casement::App and casement::AppBuilder on GTK 3 and WebKitGTK.

#include "casement/core/bridge.hpp"
#include "casement/core/plugin_registry.hpp"
#include "casement/gtk/app_impl.hpp"
#include "casement/gtk/pixbuf.hpp"
#include "casement/gtk/plugins/plugins.hpp"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace casement {

namespace {

using gtk::GCharPtr;
using gtk::GObjectPtr;

// Compositing in software costs more than it gains: with no GPU rendering device (no DRM
// node under /dev/dri) the engine is told never to composite; otherwise it keeps its own
// choice. Without a device the DMA-BUF renderer is turned off too: the policy alone still
// has the engine probe it through software EGL, about a tenth of the start-up. Called
// before the display opens and any thread starts, since it sets the environment the web
// processes inherit; a value the user set is kept.
WebKitHardwareAccelerationPolicy hardware_acceleration_policy() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("renderD") || name.starts_with("card")) {
            return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
        }
    }
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// The identifier names a folder of its own; anything that could climb out of the data
// directory or name it is refused.
bool is_safe_identifier(std::string_view id) {
    if (id.empty() || id == "." || id == "..") {
        return false;
    }
    for (const char c : id) {
        if (c == '/' || c == '\\' || c == '\0') {
            return false;
        }
    }
    return true;
}

// One profile for every window: data and cache under $XDG_DATA_HOME/<identifier>, cookies
// kept in an SQLite file there (the engine keeps them in memory unless told otherwise). A
// folder that cannot be made costs this run its persistence, not its start: the profile is
// kept in memory; one that exists but cannot be written is still read.
Result<GObjectPtr<WebKitWebContext>> make_web_context(const std::string& identifier,
                                                      gtk::Reports& reports) {
    GCharPtr profile{g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr)};
    GObjectPtr<WebKitWebsiteDataManager> manager;
    if (g_mkdir_with_parents(profile.get(), 0700) != 0) {
        const int error = errno;
        reports.once("profile-folder", std::string("cannot create the browser profile folder ") +
                                           profile.get() + " (" + g_strerror(error) +
                                           "); this run keeps its browsing data in memory only");
        manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
            webkit_website_data_manager_new_ephemeral());
    } else {
        // Cookies and storage are the user's alone: a folder made before with a wider mode
        // (mkdir leaves an existing one as it is) is narrowed at every start.
        GStatBuf info{};
        if (g_stat(profile.get(), &info) == 0 && (info.st_mode & 0777) != 0700 &&
            g_chmod(profile.get(), 0700) != 0) {
            const int error = errno;
            reports.once("profile-mode", std::string("cannot make the browser profile folder ") +
                                             profile.get() + " private (" + g_strerror(error) +
                                             ")");
        }
        if (g_access(profile.get(), W_OK) != 0) {
            const int error = errno;
            reports.once("profile-folder", std::string("the browser profile folder ") +
                                               profile.get() + " is not writable (" +
                                               g_strerror(error) +
                                               "); what changes in this run is not kept");
        }
        GCharPtr cache{g_build_filename(profile.get(), "cache", nullptr)};
        GCharPtr cookies{g_build_filename(profile.get(), "cookies.sqlite", nullptr)};
        manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", profile.get(), "base-cache-directory", cache.get(), nullptr));
        // The cookie manager belongs to the data manager; no reference of ours.
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    // A navigation to another site stays in the view's web process (the WebKitGTK 2.50 4.1
    // default): a process of its own would put a process start before every hand-over from
    // the loading page. The window covers a slow one instead (see window.cpp).
    return GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
}

void set_default_window_icon(const std::optional<Image>& icon) {
    if (!icon || icon->width == 0 || icon->height == 0 ||
        icon->rgba.size() != std::size_t{icon->width} * icon->height * 4) {
        return; // no icon, or one whose size does not add up: windows keep the theme's
    }
    gtk_window_set_default_icon(gtk::pixbuf_of(*icon).get());
}

} // namespace

AppBuilder::AppBuilder() : bridge_key_(bridge::make_bridge_key()) {}

Result<App> AppBuilder::build(AppContext context) && {
    if (!bridge_key_) {
        return bridge_key_.error();
    }
    const std::string identifier = context.configuration.identifier;
    if (!is_safe_identifier(identifier)) {
        return Error{"invalid application identifier \"" + identifier + "\""};
    }
    if (!context.assets) {
        return Error{"the application context has no assets"};
    }
    // Window grouping and the WM_CLASS of every window follow the identifier.
    g_set_prgname(identifier.c_str());
    gdk_set_program_class(identifier.c_str());
    if (context.configuration.product_name) {
        g_set_application_name(context.configuration.product_name->c_str());
    }
    const auto acceleration = hardware_acceleration_policy();
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"cannot open the display"};
    }

    auto impl = std::make_shared<AppImpl>();
    impl->main_thread = std::this_thread::get_id();
    // The framework's own command groups come first, then the program's plugins.
    impl->plugins = gtk::core_plugins(*impl);
    for (auto& plugin : plugins_) {
        impl->plugins.push_back(std::move(plugin));
    }
    auto registered = register_plugins(impl->plugins);
    if (!registered) {
        return registered.error();
    }
    impl->registered_plugins = std::move(registered).value();
    impl->setup = std::move(setup_);
    impl->window_event_handlers = std::move(window_event_handlers_);
    impl->hardware_acceleration = acceleration;

    auto web_context = make_web_context(identifier, *impl->reports);
    if (!web_context) {
        return web_context.error();
    }
    impl->web_context = std::move(web_context.value());
    gtk::watch_downloads(impl);

    if (context.configuration.with_global_page_api && context.page_api_scripts) {
        for (const auto script : *context.page_api_scripts) {
            impl->common_scripts.emplace_back(script);
        }
    }
    for (const auto& plugin : impl->plugins) {
        if (!plugin.page_script.empty()) {
            impl->common_scripts.push_back(plugin.page_script);
        }
    }
    set_default_window_icon(context.default_window_icon);
    impl->context = std::move(context);
    impl->bridge_key = std::move(bridge_key_).value();
    gtk::register_local_scheme(impl);
    gtk::register_refusing_scheme(impl);
    if (auto bridge = gtk::start_bridge(impl); !bridge) {
        return bridge.error();
    }

    App app{impl};
    impl->context.assets->prepare(app);
    for (const auto& plugin : impl->plugins) {
        if (plugin.setup) {
            auto done = plugin.setup(app);
            if (!done) {
                return Error{"plugin " + plugin.name + ": " + done.error().message};
            }
        }
    }
    return app;
}

const AppContext& App::context() const {
    return impl_->context;
}

std::optional<Window> App::get_window(std::string_view label) const {
    const auto found = impl_->windows.find(label);
    if (found == impl_->windows.end()) {
        return std::nullopt;
    }
    return Window{found->second};
}

std::vector<Window> App::windows() const {
    std::vector<Window> out;
    out.reserve(impl_->windows.size());
    for (const auto& [label, window] : impl_->windows) {
        out.emplace_back(window);
    }
    return out;
}

bool App::on_main_thread() const {
    return std::this_thread::get_id() == impl_->main_thread;
}

void App::post_to_main_thread(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return;
    }
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<Ok> App::exit(int code) {
    if (!on_main_thread()) {
        App self = *this;
        post_to_main_thread([self, code]() mutable { (void)self.exit(code); });
        return Ok{};
    }
    if (!impl_->running) {
        return Error{"the event loop is not running"};
    }
    impl_->exit_code = code;
    if (impl_->on_event) {
        impl_->on_event(*this, RunEvent{RunEventKind::ExitRequested, code});
    }
    gtk_main_quit();
    return Ok{};
}

void App::cleanup_before_exit() {
    for (auto& window : windows()) {
        (void)window.hide(); // the process is ending; a window that will not hide goes with it
    }
}

void App::run(std::function<void(App&, const RunEvent&)> on_event) {
    impl_->on_event = std::move(on_event);
    // The setup step runs once the loop turns, on this (the main) thread.
    auto* self = new App(*this);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            App& app = *static_cast<App*>(data);
            if (app.impl_->on_event) {
                app.impl_->on_event(app, RunEvent{RunEventKind::Ready, 0});
            }
            auto done = app.impl_->setup(app);
            if (!done) {
                std::fprintf(stderr,
                             "Failed to setup app: error encountered during setup hook: %s\n",
                             done.error().message.c_str());
                std::fflush(stderr);
                std::abort();
            }
            return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<App*>(data); });

    impl_->running = true;
    gtk_main();
    impl_->running = false;

    const int code = impl_->exit_code;
    if (impl_->on_event) {
        impl_->on_event(*this, RunEvent{RunEventKind::Exit, code});
    }
    cleanup_before_exit();
    // Answers still queued on the session bus (the tray menu's "Quit" click among them) go
    // out before the process ends.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        auto bus = gtk::GObjectPtr<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus) {
            g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        }
    }
    std::fflush(nullptr);
    std::exit(code);
}

} // namespace casement
