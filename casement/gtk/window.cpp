// casement::Window and casement::WindowBuilder on GTK 3 and WebKitGTK: one GtkWindow with
// one WebKitWebView, the navigation policy and the new-window answer.

#include "casement/core/bridge.hpp"
#include "casement/core/error_page.hpp"
#include "casement/core/navigation.hpp"
#include "casement/core/utf8.hpp"
#include "casement/gtk/app_impl.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace casement {

namespace {

using gtk::GObjectPtr;
using WeakWindow = std::weak_ptr<WindowImpl>;

constexpr int DEFAULT_WIDTH = 800;
constexpr int DEFAULT_HEIGHT = 600;
// A web process that ends more than this after the last one starts the count of ends in a row
// again (error_page::reload_delay_seconds).
constexpr gint64 CRASH_CALM_US = 120 * G_USEC_PER_SEC;

std::shared_ptr<WindowImpl> lock(gpointer data) {
    return static_cast<WeakWindow*>(data)->lock();
}

void connect(gpointer instance, const char* signal, GCallback callback,
             const std::shared_ptr<WindowImpl>& window) {
    gtk::connect_owned(instance, signal, callback, new WeakWindow(window));
}

enum class Verdict { Unjudged, Allowed, Refused };

// Asks the window's navigation handler about a top-level address. An address the URL
// parser rejects is refused: what nobody can judge must not load.
Verdict judge(WindowImpl& window, const char* uri) {
    if (!window.on_navigation || uri == nullptr) {
        return Verdict::Unjudged;
    }
    const auto parsed = url::parse(uri);
    if (!parsed) {
        return Verdict::Refused;
    }
    try {
        return window.on_navigation(*parsed) ? Verdict::Allowed : Verdict::Refused;
    } catch (const std::exception&) {
        return Verdict::Refused; // a failing handler keeps the current page
    }
}

// --- Error pages ---------------------------------------------------------------------------
//
// The engine's own error page on WebKitGTK 2.50 is a line of small text on white (and an HTTP
// error with no body shows a blank page): a window shows its own instead, as the failed load's
// stand-in, so history keeps one entry. Its document has an opaque origin, which no grant
// matches: the bridge answers it nothing. "Try again" and F5 load the failed address again
// (reloading the stand-in itself would show an empty page).

void show_error_page(WindowImpl& window, const std::string& uri, error_page::PageFailure failure) {
    const auto app = window.app.lock();
    if (!app || window.destroyed) {
        return;
    }
    failure.address = uri;
    const auto& product = app->context.configuration.product_name;
    const char* name = g_get_application_name();
    const std::string page =
        error_page::render(failure, product ? *product : std::string(name != nullptr ? name : ""));
    window.loading_error_page = true;
    window.error_page_address = uri;
    webkit_web_view_load_alternate_html(window.webview.get(), page.c_str(), uri.c_str(), nullptr);
}

error_page::PageFailure failure_of(const WindowImpl& window, const GError* error) {
    using error_page::Failure;
    error_page::PageFailure failure;
    if (window.main_load_tls_failed || error->domain == G_TLS_ERROR) {
        failure.kind = Failure::Certificate;
    } else if (error->domain == G_RESOLVER_ERROR) {
        failure.kind = Failure::NameNotFound;
    } else if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
            failure.kind = Failure::Refused;
            break;
        case G_IO_ERROR_TIMED_OUT:
            failure.kind = Failure::TimedOut;
            break;
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            failure.kind = Failure::Unreachable;
            break;
        case G_IO_ERROR_CONNECTION_CLOSED: // also G_IO_ERROR_BROKEN_PIPE
        case G_IO_ERROR_PARTIAL_INPUT:
            failure.kind = Failure::ConnectionLost;
            break;
        default:
            break;
        }
    }
    if (failure.kind == Failure::Other && error->message != nullptr &&
        is_valid_utf8(error->message)) {
        failure.detail = error->message;
    }
    return failure;
}

// Failures that are no page's: a load given up by a policy answer (a download, a response
// refused), by the engine's plug-ins or downloads, or an address no network handles.
bool is_load_failure(const GError* error) {
    return error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_PLUGIN_ERROR &&
           error->domain != WEBKIT_DOWNLOAD_ERROR &&
           !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL);
}

// An HTTP error status whose body is said to be empty: the engine would show a blank page.
int empty_http_error(WebKitURIResponse* response) {
    const guint status = webkit_uri_response_get_status_code(response);
    if (status < 400 || status > 599) {
        return 0;
    }
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* length =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Length") : nullptr;
    return length != nullptr && std::string_view(length) == "0" ? static_cast<int>(status) : 0;
}

// --- Window signals ------------------------------------------------------------------------

// F5 and Ctrl+R reload the page, as in a browser (with Shift: past the cache), before the
// page sees them; on an error page that loads the failed address again.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    const auto window = lock(data);
    if (!window || window->destroyed) {
        return FALSE;
    }
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
    const bool others = (modifiers & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool reload =
        !others && ((key == GDK_KEY_F5 && !control) || (key == GDK_KEY_r && control));
    if (!reload) {
        return FALSE;
    }
    if (!window->error_page_address.empty()) {
        webkit_web_view_load_uri(window->webview.get(), window->error_page_address.c_str());
    } else if ((modifiers & GDK_SHIFT_MASK) != 0) {
        webkit_web_view_reload_bypass_cache(window->webview.get());
    } else {
        webkit_web_view_reload(window->webview.get());
    }
    return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    const auto window = lock(data);
    if (!window) {
        return FALSE;
    }
    return gtk::dispatch_window_event(window, WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    const auto window = lock(data);
    if (!window || window->destroyed) {
        return;
    }
    window->destroyed = true;
    window->crash_reload.reset();
    window->cover_timer.reset();
    gtk::release_unanswered(*window);
    gtk::dispatch_window_event(window, WindowEventKind::Destroyed);
    if (const auto app = window->app.lock()) {
        gtk::tell_document_gone(*app, window->label, {}); // all of them, with the window
        const auto found = app->windows.find(window->label);
        if (found != app->windows.end() && found->second == window) {
            app->windows.erase(found);
        }
    }
    // The handlers hold application handles; dropping them here ends the cycle through
    // the application's window table.
    window->on_navigation = nullptr;
    window->on_new_window = nullptr;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    if (const auto window = lock(data)) {
        gtk::dispatch_window_event(window, WindowEventKind::Focused);
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    if (const auto window = lock(data)) {
        gtk::dispatch_window_event(window, WindowEventKind::Unfocused);
    }
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    const auto window = lock(data);
    if (!window) {
        return FALSE;
    }
    const bool moved = !window->configured || event->x != window->x || event->y != window->y;
    const bool resized =
        !window->configured || event->width != window->width || event->height != window->height;
    window->configured = true;
    window->x = event->x;
    window->y = event->y;
    window->width = event->width;
    window->height = event->height;
    if (moved) {
        gtk::dispatch_window_event(window, WindowEventKind::Moved);
    }
    if (resized) {
        gtk::dispatch_window_event(window, WindowEventKind::Resized);
    }
    return FALSE;
}

// --- Cover for an application page being left --------------------------------------------
//
// WebKitGTK 2.50 freezes a page's drawing from the start of a top-level load in its web
// process until the next page paints. Giving every cross-site load a web process of its own
// would keep the old page drawing, but each hand-over would then wait for that process to
// start. Instead the load stays where it is and, only when it is slow, an unrelated view (so
// a web process of its own) shows the application page being left until the load ends.

// A top-level load that commits within this long is not covered.
constexpr guint COVER_DELAY_MS = 300;

bool is_application_page(std::string_view uri) {
    return uri.size() > LOCAL_PAGES_SCHEME.size() && uri.starts_with(LOCAL_PAGES_SCHEME) &&
           uri[LOCAL_PAGES_SCHEME.size()] == ':';
}

void uncover(WindowImpl& window) {
    window.cover_timer.reset();
    if (window.cover) {
        gtk_widget_destroy(GTK_WIDGET(window.cover.get()));
        window.cover.reset();
    }
}

// The cover only shows its page: it follows no navigation (the page's own hand-over
// included: the window's view makes it) and opens no window.
gboolean on_cover_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* target =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const char* shown = webkit_web_view_get_uri(view);
        if (target != nullptr && shown != nullptr && std::string_view(target) == shown) {
            return FALSE;
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean show_cover(gpointer data) {
    const auto window = lock(data);
    if (!window || window->destroyed) {
        return G_SOURCE_REMOVE;
    }
    window->cover_timer.fired();
    WebKitWebView* view = window->webview.get();
    auto cover = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(view),
                     "settings", webkit_web_view_get_settings(view), nullptr)));
    GdkRGBA background{};
    webkit_web_view_get_background_color(view, &background);
    webkit_web_view_set_background_color(cover.get(), &background);
    g_signal_connect(cover.get(), "decide-policy", G_CALLBACK(on_cover_decide_policy), nullptr);
    gtk_overlay_add_overlay(window->overlay.get(), GTK_WIDGET(cover.get()));
    gtk_widget_show(GTK_WIDGET(cover.get()));
    webkit_web_view_load_uri(cover.get(), window->committed_uri.c_str());
    window->cover = std::move(cover);
    return G_SOURCE_REMOVE;
}

// --- Navigation policy ---------------------------------------------------------------------
//
// The web-process extension judges each top-level request before it leaves, by the verdict
// the program linked into it, and sends a refused one to the refusing address instead; the
// load fails there, and the window's handler is asked about the refused address then and hands
// it over (casement/core/navigation.hpp). What the extension cannot tell apart is judged here,
// at the response:
//
// The navigation action of "decide-policy" does not say which frame navigates (frames raise
// it too), so it cannot be the judge: frames must load unjudged. The response decision
// does say it (is_main_frame_main_resource): a top-level navigation is judged there, before
// anything of the new page is shown, and refused by ignoring the response, which keeps the
// current page. A top-level navigation that fails before any response (an address no
// network handles, such as mailto:, or an unreachable host) is judged at its failure, so it
// too is judged exactly once; refused, it shows no error page and the page stays.

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    const auto window = lock(data);
    if (window && event == WEBKIT_LOAD_STARTED) {
        window->main_load_judged = false;
        window->main_load_refused = false;
        window->main_load_tls_failed = false;
        window->main_load_http_error = 0;
        if (!window->loading_error_page) {
            window->crash_reload.reset(); // the user loaded a page before the timer did
        }
        if (!window->cover && is_application_page(window->committed_uri)) {
            window->cover_timer.reset(g_timeout_add_full(
                G_PRIORITY_DEFAULT, COVER_DELAY_MS, show_cover, new WeakWindow(window),
                [](gpointer weak) { delete static_cast<WeakWindow*>(weak); }));
        }
    }
    if (window && event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(window->webview.get());
        window->committed_uri = uri != nullptr ? uri : "";
        uncover(*window);
        if (window->loading_error_page) {
            window->loading_error_page = false; // a load that failed commits nothing
        } else {
            window->error_page_address.clear();
        }
        gtk::release_unanswered(*window); // the page that sent them is gone
    }
    if (window && event == WEBKIT_LOAD_FINISHED) {
        uncover(*window); // a load that failed or was refused commits nothing
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE; // engine default: the navigation goes ahead, judged at its response
    }
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        return FALSE;
    }
    const auto window = lock(data);
    if (!window || window->loading_error_page) {
        return FALSE; // our own error page is no navigation to judge
    }
    window->main_load_judged = true;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (judge(*window, uri) == Verdict::Refused) {
        window->main_load_refused = true;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (const int status =
            empty_http_error(webkit_response_policy_decision_get_response(response))) {
        window->main_load_http_error = status; // shown by the failure that ignoring makes
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*,
                                        GTlsCertificateFlags, gpointer data) {
    if (const auto window = lock(data)) {
        window->main_load_tls_failed = true;
    }
    return FALSE; // no exception is ever made: the load fails, and its error page says why
}

// A top-level navigation the extension refused before its request left. The handler refuses it
// too (it must refuse at least what the extension's verdict refuses) and hands it over. A page
// that sends itself to the refusing address gets no more than by going to the address in it.
void judge_refused(WindowImpl& window, const char* address) {
    if (judge(window, address) != Verdict::Allowed) {
        return;
    }
    if (const auto app = window.app.lock()) {
        gtk::report_once(*app, "navigation-verdicts-differ",
                         "window \"" + window.label +
                             "\": the navigation handler allows an address that the "
                             "web-process extension's verdict refused; it was not loaded");
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
    const auto window = lock(data);
    if (!window) {
        return FALSE;
    }
    if (const auto refused = refused_address(failing_uri != nullptr ? failing_uri : "")) {
        // Refused in the web process before its request left; the handler hands it over.
        window->main_load_judged = true;
        window->main_load_refused = true;
        judge_refused(*window, refused->c_str());
        return TRUE;
    }
    if (window->main_load_refused) {
        return TRUE; // our own refusal: no error page, the current page stays
    }
    if (window->loading_error_page) {
        window->loading_error_page = false;
        return FALSE; // no error page for an error page
    }
    const std::string uri = failing_uri != nullptr ? failing_uri : "";
    if (window->main_load_http_error != 0) {
        error_page::PageFailure failure;
        failure.kind = error_page::Failure::HttpError;
        failure.http_status = window->main_load_http_error;
        show_error_page(*window, uri, std::move(failure));
        return TRUE;
    }
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        return FALSE;
    }
    if (!window->main_load_judged) {
        window->main_load_judged = true;
        if (judge(*window, failing_uri) == Verdict::Refused) {
            window->main_load_refused = true;
            return TRUE;
        }
    }
    if (!is_load_failure(error)) {
        return FALSE;
    }
    show_error_page(*window, uri, failure_of(*window, error));
    return TRUE;
}

// A crashed web process (or one ended for its memory) leaves the view blank: the window says
// so and loads the page again later, which starts a new process whose extension learns the
// window's scripts at its start. It is never given up: a page that keeps ending its process
// is loaded again less and less often, at least once a minute. Commands held for the old
// page are let go.
gboolean reload_after_crash(gpointer data) {
    const auto window = lock(data);
    if (window && !window->destroyed) {
        window->crash_reload.fired();
        webkit_web_view_load_uri(window->webview.get(), window->crashed_uri.c_str());
    }
    return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    const auto window = lock(data);
    if (!window || window->destroyed || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    gtk::release_unanswered(*window);
    uncover(*window);
    const auto app = window->app.lock();
    if (!app) {
        return;
    }
    // Its documents went with the process, which could not say so.
    gtk::tell_document_gone(*app, window->label, {});
    const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                           ? "was ended for using too much memory"
                           : "crashed";
    gtk::report_once(*app, "web-process-terminated",
                     "the web process of window \"" + window->label + "\" " + what +
                         "; the page is loaded again");
    if (window->crash_reload.active() && window->loading_error_page) {
        // The process that was to show the crash page went with the other: one end, and the
        // page that says so is shown again.
        show_error_page(*window, window->crashed_uri, window->crash_failure);
        return;
    }
    const gint64 now = g_get_monotonic_time();
    if (now - window->last_crash >= CRASH_CALM_US) {
        window->crashes_in_a_row = 0;
    }
    ++window->crashes_in_a_row;
    window->last_crash = now;
    // The page to load again: the one that was shown, unless that was the crash page itself.
    if (!window->crash_reload.active()) {
        const char* uri = webkit_web_view_get_uri(view);
        window->crashed_uri = uri != nullptr && *uri != '\0' ? uri : "about:blank";
    }
    const int delay = error_page::reload_delay_seconds(window->crashes_in_a_row);
    error_page::PageFailure failure;
    failure.kind = error_page::Failure::Stopped;
    failure.reload_seconds = delay;
    window->crash_failure = failure;
    show_error_page(*window, window->crashed_uri, std::move(failure));
    window->crash_reload.reset(g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay), reload_after_crash, new WeakWindow(window),
        [](gpointer weak) { delete static_cast<WeakWindow*>(weak); }));
}

// --- New windows ---------------------------------------------------------------------------

// Geometry a page asked for with window.open(); WebKit leaves unset fields at zero.
void apply_requested_geometry(WebKitWebView* view, GtkWindow* window, bool size, bool position) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (size && geometry.width > 0 && geometry.height > 0) {
        gtk_window_resize(window, geometry.width, geometry.height);
    }
    if (position && (geometry.x != 0 || geometry.y != 0)) {
        gtk_window_move(window, geometry.x, geometry.y);
    }
}

// The engine's own pop-up: a plain window with a related web view, outside the
// application's windows and with none of its handlers or scripts.
GtkWidget* unmanaged_popup(WebKitWebView* opener) {
    auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, nullptr));
    // The extension judges every page it is not told otherwise of (casement/core/navigation.hpp).
    const std::string unjudged(MESSAGE_NAVIGATION_UNJUDGED);
    webkit_web_view_send_message_to_page(WEBKIT_WEB_VIEW(view),
                                         webkit_user_message_new(unjudged.c_str(), nullptr),
                                         nullptr, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), DEFAULT_WIDTH, DEFAULT_HEIGHT);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* self, gpointer) {
                         GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self));
                         apply_requested_geometry(self, GTK_WINDOW(top), true, true);
                         gtk_widget_show_all(top);
                     }),
                     nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* self, gpointer) {
                         gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(self)));
                     }),
                     nullptr);
    return view; // the GtkWindow owns it; GTK owns the window until it is destroyed
}

// The requesting document's address as the engine wrote it into the request's Referer.
// Absent where its referrer policy withholds it and for addresses outside http(s), which
// carry no headers: a request is then from nobody in particular.
std::optional<url::Url> requesting_document(WebKitNavigationAction* action) {
    SoupMessageHeaders* headers =
        webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
    const char* referer =
        headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    if (referer == nullptr) {
        return std::nullopt;
    }
    auto parsed = url::parse(referer);
    return parsed ? std::optional<url::Url>(std::move(parsed.value())) : std::nullopt;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    const auto window = lock(data);
    const auto app = window ? window->app.lock() : nullptr;
    if (!app) {
        return nullptr;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // window.open() without an address asks for an empty window, which the engine would
    // show as about:blank; the handler is asked about that address.
    auto parsed = url::parse(uri != nullptr && *uri != '\0' ? uri : "about:blank");
    if (!parsed) {
        return nullptr; // an address we cannot read opens nothing
    }
    if (!window->on_new_window) {
        return nullptr; // no policy, no window
    }
    RequestedWindowFeatures features;
    features.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    features.requester = requesting_document(action);
    // The requested geometry is only known once the new view exists; it is applied at
    // "ready-to-show" unless the handler's builder set its own.
    features.opener = std::make_shared<EngineEnvironment>(
        EngineEnvironment{GObjectPtr<WebKitWebView>::retain(view)});

    struct Answering {
        AppImpl& app;
        explicit Answering(AppImpl& a) : app(a) { ++app.answering_new_window; }
        ~Answering() { --app.answering_new_window; }
        Answering(const Answering&) = delete;
        Answering& operator=(const Answering&) = delete;
    };
    NewWindowAnswer answer = NewWindowDeny{};
    try {
        Answering scope(*app);
        auto handler = window->on_new_window; // the handler may close this very window
        answer = handler(std::move(parsed.value()), std::move(features));
    } catch (const std::exception&) {
        return nullptr; // a failing handler opens nothing
    }
    if (auto* create = std::get_if<NewWindowCreate>(&answer)) {
        const auto& created = create->window.impl();
        if (!created || created->destroyed || !created->webview) {
            return nullptr;
        }
        return GTK_WIDGET(created->webview.get());
    }
    if (std::holds_alternative<NewWindowAllow>(answer)) {
        return unmanaged_popup(view);
    }
    return nullptr;
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
    const auto window = lock(data);
    if (!window || !window->awaiting_ready_to_show || window->destroyed) {
        return;
    }
    window->awaiting_ready_to_show = false;
    apply_requested_geometry(view, window->window.get(), !window->builder_set_size,
                             !window->builder_set_position);
    if (window->show_when_ready) {
        gtk_widget_show_all(GTK_WIDGET(window->window.get()));
    }
    if (window->focus_when_ready) {
        gtk_window_present(window->window.get());
        gtk_widget_grab_focus(GTK_WIDGET(view));
    }
}

// A page closing its own window (window.close() in a window a script opened) asks the
// window to close, as the user would.
void on_webview_close(WebKitWebView*, gpointer data) {
    const auto window = lock(data);
    if (window && !window->destroyed) {
        gtk_window_close(window->window.get());
    }
}

// --- Building ------------------------------------------------------------------------------

void set_window_background(GtkWidget* window, Color color) {
    char alpha[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_dtostr(alpha, sizeof alpha, color.a / 255.0); // locale-independent decimal point
    const std::string css = "window { background-color: rgba(" + std::to_string(color.r) + "," +
                            std::to_string(color.g) + "," + std::to_string(color.b) + "," + alpha +
                            "); }";
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::string first_page_uri(const PageAddress& page) {
    if (const auto* own = std::get_if<AppPage>(&page)) {
        std::string_view path = own->path;
        while (path.starts_with('/')) {
            path.remove_prefix(1);
        }
        return std::string(LOCAL_PAGES_SCHEME) + "://" + std::string(LOCAL_PAGES_HOST) + "/" +
               std::string(path);
    }
    return std::get<url::Url>(page).href();
}

Result<std::shared_ptr<AppImpl>> app_on_main_thread(const std::weak_ptr<AppImpl>& weak) {
    auto app = weak.lock();
    if (!app) {
        return Error{"the application has ended"};
    }
    if (std::this_thread::get_id() != app->main_thread) {
        return Error{"window operations run on the main thread"};
    }
    return app;
}

} // namespace

namespace gtk {

void tell_document_gone(AppImpl& app, const std::string& window_label, std::string_view document) {
    auto handlers = app.on_document_gone; // a handler may add another
    for (const auto& handler : handlers) {
        try {
            handler(window_label, document);
        } catch (const std::exception&) {
            // One failing handler does not keep the others from letting go.
        }
    }
}

bool dispatch_window_event(const std::shared_ptr<WindowImpl>& window, WindowEventKind kind) {
    const auto app = window->app.lock();
    if (!app) {
        return false;
    }
    WindowEvent event{kind};
    Window handle{window};
    for (const auto& handler : app->window_event_handlers) {
        try {
            handler(handle, event);
        } catch (const std::exception&) {
            // A failing handler does not stop the others or the event.
        }
    }
    return kind == WindowEventKind::CloseRequested && event.prevent_close;
}

} // namespace gtk

Result<Window> WindowBuilder::build() && {
    const auto checked = app_on_main_thread(app_.impl());
    if (!checked) {
        return checked.error();
    }
    const auto& app = checked.value();
    if (label_.empty()) {
        return Error{"a window needs a label"};
    }
    if (app->windows.find(label_) != app->windows.end()) {
        return Error{"a window labelled \"" + label_ + "\" already exists"};
    }
    const std::string uri = first_page_uri(first_page_);
    // Only a view related to the opener can take the engine's request; a window built without
    // one while a handler runs is a window of its own.
    const bool answering = app->answering_new_window > 0 && webview_.opener;

    // The scripts of every document of the view, frames included, run by the web-process
    // extension for this view alone: the engine gives a view made by window.open() its
    // opener's user content manager, so per-view scripts cannot live there. The
    // main-frame-only flag is not honoured: frames get them too.
    std::string bootstrap = bridge::bootstrap_script({app->bridge_key, label_, label_});
    std::vector<std::string> page_scripts = app->common_scripts;
    for (const auto& script : webview_.init_scripts) {
        page_scripts.push_back(script.text);
    }

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_hardware_acceleration_policy(settings.get(), app->hardware_acceleration);
    // Every window.open() reaches the new-window handler, which decides; the engine's
    // gesture rule would drop some before it is asked.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    if (webview_.user_agent) {
        webkit_settings_set_user_agent(settings.get(), webview_.user_agent->c_str());
    }
    // Media may start without a user gesture.
    auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    gpointer created = nullptr;
    if (webview_.opener && webview_.opener->view) {
        // Related to the opener: same context, network session and web process.
        created =
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", webview_.opener->view.get(),
                         "settings", settings.get(), "website-policies", policies.get(), nullptr);
    } else {
        created =
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context.get(), "settings",
                         settings.get(), "website-policies", policies.get(), nullptr);
    }
    auto webview = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(created));
    if (webview_.background) {
        const auto& c = *webview_.background;
        const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
        webkit_web_view_set_background_color(webview.get(), &rgba);
    }

    auto window = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_window_set_title(window.get(), window_.title.c_str());
    if (window_.background) {
        set_window_background(GTK_WIDGET(window.get()), *window_.background);
    }
    const auto size = window_.inner_size.value_or(LogicalSize{DEFAULT_WIDTH, DEFAULT_HEIGHT});
    gtk_window_set_default_size(window.get(), static_cast<int>(size.width),
                                static_cast<int>(size.height));
    if (window_.min_inner_size) {
        // The web view is the whole inner area, so its minimum is the window's.
        gtk_widget_set_size_request(GTK_WIDGET(webview.get()),
                                    static_cast<int>(window_.min_inner_size->width),
                                    static_cast<int>(window_.min_inner_size->height));
    }
    if (window_.position) {
        gtk_window_move(window.get(), static_cast<int>(window_.position->x),
                        static_cast<int>(window_.position->y));
    }
    if (window_.maximized) {
        gtk_window_maximize(window.get());
    }
    if (!window_.focused) {
        gtk_window_set_focus_on_map(window.get(), FALSE);
    }
    auto overlay = GObjectPtr<GtkOverlay>::retain(GTK_OVERLAY(gtk_overlay_new()));
    gtk_container_add(GTK_CONTAINER(overlay.get()), GTK_WIDGET(webview.get()));
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(overlay.get()));

    auto impl = std::make_shared<WindowImpl>();
    impl->app = app;
    impl->label = label_;
    impl->window = std::move(window);
    impl->webview = std::move(webview);
    impl->overlay = std::move(overlay);
    impl->on_navigation = std::move(webview_.on_navigation);
    impl->on_new_window = std::move(webview_.on_new_window);
    impl->on_download = std::move(webview_.on_download);
    impl->builder_set_size = window_.inner_size.has_value();
    impl->builder_set_position = window_.position.has_value();
    impl->bootstrap_script = std::move(bootstrap);
    impl->page_scripts = std::move(page_scripts);

    GtkWidget* top = GTK_WIDGET(impl->window.get());
    WebKitWebView* view = impl->webview.get();
    connect(top, "delete-event", G_CALLBACK(on_delete), impl);
    connect(top, "destroy", G_CALLBACK(on_destroy), impl);
    connect(top, "focus-in-event", G_CALLBACK(on_focus_in), impl);
    connect(top, "focus-out-event", G_CALLBACK(on_focus_out), impl);
    connect(top, "configure-event", G_CALLBACK(on_configure), impl);
    connect(top, "key-press-event", G_CALLBACK(on_key_press), impl);
    connect(view, "load-changed", G_CALLBACK(on_load_changed), impl);
    connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
    connect(view, "load-failed", G_CALLBACK(on_load_failed), impl);
    connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), impl);
    connect(view, "create", G_CALLBACK(on_create), impl);
    connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), impl);
    connect(view, "close", G_CALLBACK(on_webview_close), impl);
    connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl);

    app->windows.emplace(label_, impl);
    gtk::attach_bridge(impl); // before the view loads anything

    // A window that answers a page's request gets that request's address from the engine
    // and is shown when the engine says it is ready; a blank first page would only race it.
    if (!(answering && uri == "about:blank")) {
        webkit_web_view_load_uri(view, uri.c_str());
    }
    if (answering) {
        impl->awaiting_ready_to_show = true;
        impl->show_when_ready = window_.visible;
        impl->focus_when_ready = window_.focused || webview_.focus;
    } else if (window_.visible) {
        gtk_widget_show_all(top);
        if (window_.focused) {
            gtk_window_present(impl->window.get());
        }
        if (webview_.focus) {
            gtk_widget_grab_focus(GTK_WIDGET(view));
        }
    }
    return Window{impl};
}

// --- Window operations ---------------------------------------------------------------------

namespace {
Result<WindowImpl*> live(const std::shared_ptr<WindowImpl>& impl) {
    if (!impl || impl->destroyed) {
        return Error{"the window is gone"};
    }
    const auto app = app_on_main_thread(impl->app);
    if (!app) {
        return app.error();
    }
    return impl.get();
}
} // namespace

const std::string& Window::label() const {
    return impl_->label;
}

Result<Ok> Window::show() {
    auto w = live(impl_);
    if (!w) {
        return w.error();
    }
    gtk_widget_show_all(GTK_WIDGET((*w)->window.get()));
    return Ok{};
}

Result<Ok> Window::hide() {
    auto w = live(impl_);
    if (!w) {
        return w.error();
    }
    gtk_widget_hide(GTK_WIDGET((*w)->window.get()));
    return Ok{};
}

Result<Ok> Window::minimize() {
    auto w = live(impl_);
    if (!w) {
        return w.error();
    }
    gtk_window_iconify((*w)->window.get());
    return Ok{};
}

Result<Ok> Window::unminimize() {
    auto w = live(impl_);
    if (!w) {
        return w.error();
    }
    gtk_window_deiconify((*w)->window.get());
    return Ok{};
}

Result<Ok> Window::set_focus() {
    auto w = live(impl_);
    if (!w) {
        return w.error();
    }
    gtk_window_present((*w)->window.get());
    return Ok{};
}

Result<Ok> Window::close() {
    auto w = live(impl_);
    if (!w) {
        return w.error();
    }
    gtk_window_close((*w)->window.get());
    return Ok{};
}

std::optional<App> Window::app() const {
    if (impl_) {
        if (auto app = impl_->app.lock()) {
            return App{std::move(app)};
        }
    }
    return std::nullopt;
}

Result<Ok> Window::evaluate_script(std::string script) {
    auto w = live(impl_);
    if (!w) {
        return w.error();
    }
    webkit_web_view_evaluate_javascript((*w)->webview.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return Ok{};
}

bool Window::is_visible() const {
    return impl_ && !impl_->destroyed && gtk_widget_get_visible(GTK_WIDGET(impl_->window.get()));
}

} // namespace casement
