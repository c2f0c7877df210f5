// The engine floor: one window, one web view, the loading page served from the app's own scheme
// and its two-frame hand-over to the trading page, and a scheme that answers fetches at once.
// Nothing else, so that what the real program costs above the engine itself can be measured,
// and so that the end-to-end harness can be proven with a program that is known to be simple.
//
//   ovn_floor [--exit-after-handover]
//
// With --exit-after-handover the program prints "handover-finished-ms <n>" (milliseconds since
// main began) once the trading page has finished loading, and exits with 0; if that page fails
// to load it prints "handover-failed" and the error to stderr and exits with 1.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kSplash =
#include "floor_splash.inc"
    ;

constexpr const char* kScheme = "casement";
constexpr const char* kSplashUri = "casement://localhost/index.html";
constexpr std::string_view kStartUrl = "https://member.ovnguild.com/trading?pro=1";
constexpr const char* kProfileName = "ovn-floor";

struct GObjectUnref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Top-level windows are owned by GTK until destroyed; this destroys ours when main ends.
struct WidgetDestroy {
    void operator()(GtkWidget* w) const noexcept { gtk_widget_destroy(w); }
};
using WindowPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

struct Floor {
    gint64 started_us = 0;
    bool exit_after_handover = false;
    bool handover_failed = false;
};

void serve_own_page(WebKitURISchemeRequest* request, gpointer) {
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path != "/index.html") {
        const GErrorPtr error{g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s",
                                          webkit_uri_scheme_request_get_uri(request))};
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The page is static data of the program: the stream borrows it, nothing to free.
    const GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_data(
        kSplash.data(), static_cast<gssize>(kSplash.size()), nullptr)};
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(kSplash.size()),
                                     "text/html");
}

// The engine's own custom-scheme fetch, for comparing the bridge against: a POST that the
// handler answers at once, with a fixed JSON body and the CORS headers the bridge's endpoint
// sends, without reading the request's body or doing any work of its own.
constexpr const char* kEchoScheme = "floor-echo";
constexpr std::string_view kEchoAnswer = "false";

void serve_echo(WebKitURISchemeRequest* request, gpointer) {
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = asked != nullptr ? soup_message_headers_get_one(asked, "Origin") : nullptr;
    const bool preflight =
        std::string_view{webkit_uri_scheme_request_get_http_method(request)} == "OPTIONS";
    const std::string_view body = preflight ? std::string_view{} : kEchoAnswer;
    const GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_data(
        body.data(), static_cast<gssize>(body.size()), nullptr)};
    const GObjectPtr<WebKitURISchemeResponse> response{
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size()))};
    webkit_uri_scheme_response_set_status(response.get(), preflight ? 204 : 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                origin != nullptr ? origin : "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                                "Content-Type, Casement-Bridge-Key, Casement-Document");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Vary", "Origin");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A failed hand-over still "finishes" (on an error page): it must not count as one.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    if (std::string_view{uri}.starts_with(kStartUrl)) {
        floor->handover_failed = true;
        std::fprintf(stderr, "handover-failed %s: %s\n", uri, error->message);
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const auto* floor = static_cast<const Floor*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !floor->exit_after_handover) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !std::string_view{uri}.starts_with(kStartUrl)) {
        return;
    }
    if (floor->handover_failed) {
        gtk_main_quit();
        return;
    }
    const gint64 elapsed_ms = (g_get_monotonic_time() - floor->started_us) / 1000;
    std::printf("handover-finished-ms %lld\n", static_cast<long long>(elapsed_ms));
    std::fflush(stdout);
    gtk_main_quit();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    gtk_main_quit();
    return TRUE; // the window is destroyed by its owner in main
}

std::string user_dir(const char* base) {
    return (std::filesystem::path{base} / kProfileName);
}

} // namespace

int main(int argc, char** argv) {
    Floor floor;
    floor.started_us = g_get_monotonic_time();
    for (int i = 1; i < argc; ++i) {
        if (std::string_view{argv[i]} == "--exit-after-handover") {
            floor.exit_after_handover = true;
        } else {
            std::fprintf(stderr, "usage: %s [--exit-after-handover]\n", argv[0]);
            return 2;
        }
    }
    // Without a render node, accelerated compositing falls back to slow software GL and can
    // leave the view blank; the DMA-BUF renderer would still be probed through software EGL.
    // Set before anything else runs: the web processes inherit it.
    std::error_code ignored;
    const bool no_gpu = !std::filesystem::exists("/dev/dri", ignored);
    if (no_gpu) {
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    }
    gtk_init(nullptr, nullptr);

    // A persistent profile like the program's, so both pay the same storage costs.
    const std::string data_dir = user_dir(g_get_user_data_dir());
    const std::string cache_dir = user_dir(g_get_user_cache_dir());
    const GObjectPtr<WebKitWebsiteDataManager> data_manager{WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                     "base-cache-directory", cache_dir.c_str(), nullptr))};
    const GObjectPtr<WebKitWebContext> context{
        webkit_web_context_new_with_website_data_manager(data_manager.get())};

    // Registered secure so the page counts as a secure context, as the program's own pages do.
    webkit_web_context_register_uri_scheme(context.get(), kScheme, serve_own_page, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(context.get(), kEchoScheme, serve_echo, nullptr,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kEchoScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kEchoScheme);

    const GObjectPtr<WebKitSettings> settings{webkit_settings_new()};
    if (no_gpu) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // The container takes the floating reference of the view; the window owns it from then on.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "settings", settings.get(), nullptr));
    const GdkRGBA black{0.0, 0.0, 0.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &floor);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &floor);

    const WindowPtr window{gtk_window_new(GTK_WINDOW_TOPLEVEL)};
    gtk_window_set_title(GTK_WINDOW(window.get()), "OVN engine floor");
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 1440, 900);
    GdkGeometry hints{};
    hints.min_width = 960;
    hints.min_height = 600;
    gtk_window_set_geometry_hints(GTK_WINDOW(window.get()), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_maximize(GTK_WINDOW(window.get()));
    gtk_container_add(GTK_CONTAINER(window.get()), view);
    g_signal_connect(window.get(), "delete-event", G_CALLBACK(on_delete), nullptr);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kSplashUri);
    gtk_widget_show_all(window.get());
    gtk_main();
    return floor.handover_failed ? 1 : 0;
}
