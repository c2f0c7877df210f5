// The command bridge on WebKitGTK: the private endpoint (a URI scheme reached with fetch),
// page messages from the web-process extension, and the per-page scripts the extension runs.
// Every command is judged, dispatched and answered by the portable pipeline of
// casement/core/bridge_pipeline.hpp; this file only carries requests, bodies and answers, each
// answer to the request or message that carried its command.

#include "casement/core/bridge_pipeline.hpp"
#include "casement/gtk/app_impl.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef CASEMENT_WEB_EXTENSION_RELDIR
#error "CASEMENT_WEB_EXTENSION_RELDIR: the extension's folder relative to the program's"
#endif
#ifndef CASEMENT_WEB_EXTENSION_SUBDIR
#error "CASEMENT_WEB_EXTENSION_SUBDIR: the extension's folder inside the package's"
#endif
#ifndef CASEMENT_WEB_EXTENSION_FILE
#error "CASEMENT_WEB_EXTENSION_FILE: the extension's file name"
#endif

namespace casement::gtk {

std::shared_ptr<WindowImpl> window_of(AppImpl& app, WebKitWebView* view) {
    if (view == nullptr) {
        return nullptr;
    }
    for (const auto& [label, window] : app.windows) {
        if (window->webview.get() == view && !window->destroyed) {
            return window;
        }
    }
    return nullptr;
}

namespace {

// Commands held without an answer per window; past this the oldest is let go.
constexpr std::size_t MAX_UNANSWERED = 32;
constexpr gsize READ_CHUNK = 64 * 1024;
// Chunks of a body read without waiting in one turn of the main loop (1 MiB).
constexpr std::size_t CHUNKS_PER_TURN = 16;

void note_wrong_key(AppImpl& app) {
    // The key itself never goes anywhere.
    report_note(app, "wrong-bridge-key",
                "a page command with a wrong bridge key arrived; it is not answered");
}

void hold_unanswered(WindowImpl& window, gpointer object) {
    if (window.unanswered.size() >= MAX_UNANSWERED) {
        auto oldest = std::move(window.unanswered.front());
        window.unanswered.erase(window.unanswered.begin());
        if (WEBKIT_IS_URI_SCHEME_REQUEST(oldest.get())) {
            // Ends the request with nothing in it, so the engine can free it.
            GErrorPtr error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "")};
            webkit_uri_scheme_request_finish_error(WEBKIT_URI_SCHEME_REQUEST(oldest.get()),
                                                   error.get());
        }
    }
    // A plain reference: a message may still be floating, and its sender's reference is not
    // ours to sink.
    window.unanswered.push_back(GObjectPtr<GObject>::adopt(G_OBJECT(g_object_ref(object))));
}

// What a command from this window is judged by.
bridge::JudgeContext judge_context(const AppImpl& app, const WindowImpl& window) {
    return {app.bridge_key, app.context.permissions, app.registered_plugins, window.label};
}

bridge::Answer dispatch(const std::shared_ptr<AppImpl>& app, const bridge::GrantedCommand& granted,
                        std::string_view body) {
    App handle{app};
    return bridge::dispatch_command(granted, body, handle, app->plugins);
}

// --- The endpoint ----------------------------------------------------------------------------

const char* reason_of(int status) {
    const char* reason = soup_status_get_phrase(static_cast<guint>(status));
    return reason != nullptr ? reason : "";
}

// Answers an endpoint request; the CORS headers let the asking page read the answer (and only
// that page: the engine hands it to the fetch that made the request).
void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type,
             const std::string& body, const std::string& allow_origin) {
    GBytesPtr bytes{g_bytes_new(body.data(), body.size())};
    auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                          reason_of(status));
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    const std::string allowed_headers = "Content-Type, " + std::string(bridge::KEY_HEADER) + ", " +
                                        std::string(bridge::DOCUMENT_HEADER);
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", allowed_headers.c_str());
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Vary", "Origin");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_answer(WebKitURISchemeRequest* request, const bridge::Answer& answer,
                    const std::string& allow_origin) {
    respond(request, answer.status, answer.ok() ? "application/json" : "text/plain; charset=utf-8",
            answer.body, allow_origin);
}

// The page's Origin, echoed so the engine lets it read the answer; anything but plain printable
// text is not echoed.
std::string allow_origin_for(const char* origin) {
    if (origin == nullptr || *origin == '\0') {
        return "*";
    }
    for (const char* c = origin; *c != '\0'; ++c) {
        if (*c < 0x21 || *c > 0x7E) {
            return "*";
        }
    }
    return origin;
}

// A granted command request; its body is read in chunks against its own bound and its
// window's, whatever length the request claims.
struct PendingCommand {
    std::weak_ptr<AppImpl> app;
    std::weak_ptr<WindowImpl> window;
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body;
    bridge::GrantedCommand granted;
    std::string allow_origin;
    bridge::BodyReader reader;
};

void finish_pending(std::unique_ptr<PendingCommand> pending) {
    const auto app = pending->app.lock();
    const auto window = pending->window.lock();
    WebKitURISchemeRequest* request = pending->request.get();
    if (!app || !window || window->destroyed) {
        respond(request, 410, "text/plain; charset=utf-8", "the window is gone",
                pending->allow_origin);
        return;
    }
    const auto answer = dispatch(app, pending->granted, pending->reader.body());
    respond_answer(request, answer, pending->allow_origin);
}

void read_more(std::unique_ptr<PendingCommand> pending);

void fail_read(PendingCommand& pending, const GError* error) {
    respond(pending.request.get(), 400, "text/plain; charset=utf-8",
            std::string("command request body could not be read: ") +
                (error != nullptr ? error->message : "unknown error"),
            pending.allow_origin);
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCommand> pending(static_cast<PendingCommand*>(data));
    GError* raw = nullptr;
    GBytesPtr chunk{g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw)};
    GErrorPtr error{raw};
    if (!chunk) {
        fail_read(*pending, error.get());
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
    if (size == 0) {
        finish_pending(std::move(pending));
        return;
    }
    if (const auto refused = pending->reader.append(std::string_view(bytes, size))) {
        respond_answer(pending->request.get(), *refused, pending->allow_origin);
        return;
    }
    read_more(std::move(pending));
}

void read_more(std::unique_ptr<PendingCommand> pending) {
    GInputStream* stream = pending->body.get();
    // What the engine holds already is read at once, up to a share per turn of the loop: a
    // small body costs no trips through the loop, a large one does not hold it up.
    if (G_IS_POLLABLE_INPUT_STREAM(stream) &&
        g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
        const auto buffer = std::make_unique_for_overwrite<char[]>(READ_CHUNK);
        for (std::size_t turn = 0; turn < CHUNKS_PER_TURN; ++turn) {
            GError* raw = nullptr;
            const gssize size = g_pollable_input_stream_read_nonblocking(
                G_POLLABLE_INPUT_STREAM(stream), buffer.get(), READ_CHUNK, nullptr, &raw);
            GErrorPtr error{raw};
            if (size < 0) {
                if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
                    break;
                }
                fail_read(*pending, error.get());
                return;
            }
            if (size == 0) {
                finish_pending(std::move(pending));
                return;
            }
            if (const auto refused = pending->reader.append(
                    std::string_view(buffer.get(), static_cast<std::size_t>(size)))) {
                respond_answer(pending->request.get(), *refused, pending->allow_origin);
                return;
            }
        }
    }
    g_input_stream_read_bytes_async(stream, READ_CHUNK, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                    pending.release());
}

void serve_command(const std::shared_ptr<AppImpl>& app, WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const auto header = [headers](std::string_view name) -> std::optional<std::string_view> {
        const std::string owned(name);
        const char* value =
            headers != nullptr ? soup_message_headers_get_one(headers, owned.c_str()) : nullptr;
        return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
    };
    const auto origin = header("Origin");
    const std::string allow_origin = allow_origin_for(origin ? origin->data() : nullptr);

    const auto window = window_of(*app, webkit_uri_scheme_request_get_web_view(request));
    if (!window) {
        respond(request, 403, "text/plain; charset=utf-8",
                "the command came from no window of the application", allow_origin);
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const bridge::EndpointHead head{
        method != nullptr ? method : "", uri != nullptr ? uri : "",
        header(bridge::KEY_HEADER),      origin,
        header(bridge::DOCUMENT_HEADER),
    };
    // Judged on the head: a refused command's body is never read.
    auto verdict = bridge::judge_endpoint_request(head, judge_context(*app, *window));
    if (std::holds_alternative<bridge::Preflight>(verdict)) {
        respond(request, 204, "text/plain", "", allow_origin);
        return;
    }
    if (std::holds_alternative<bridge::Unanswered>(verdict)) {
        note_wrong_key(*app);
        hold_unanswered(*window, request);
        return;
    }
    if (const auto* answer = std::get_if<bridge::Answer>(&verdict)) {
        respond_answer(request, *answer, allow_origin);
        return;
    }
    // Braces, so the reader is made in place.
    std::unique_ptr<PendingCommand> pending(new PendingCommand{
        app, window,
        GObjectPtr<WebKitURISchemeRequest>::adopt(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request)),
        std::get<bridge::GrantedCommand>(std::move(verdict)), allow_origin,
        bridge::BodyReader(window->body_budget)});
    if (!pending->body) {
        finish_pending(std::move(pending));
        return;
    }
    read_more(std::move(pending));
}

// --- Page messages ---------------------------------------------------------------------------

void reply(WebKitUserMessage* message, bool ok, const std::string& text) {
    // Error texts come from page input in part; GVariant strings must be UTF-8.
    GCharPtr valid{g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()))};
    webkit_user_message_send_reply(
        message, webkit_user_message_new("casement:answer",
                                         g_variant_new("(bs)", ok ? TRUE : FALSE, valid.get())));
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    const char* name = webkit_user_message_get_name(message);
    const bool invoke = bridge::MESSAGE_INVOKE == name;
    if (!invoke && bridge::MESSAGE_DOCUMENT_GONE != name) {
        return FALSE;
    }
    const auto window = static_cast<std::weak_ptr<WindowImpl>*>(data)->lock();
    const auto app = window ? window->app.lock() : nullptr;
    if (!window || !app || window->destroyed) {
        return TRUE; // nobody left to answer for
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!invoke) {
        if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
            const char* token = nullptr;
            g_variant_get(parameters, "(&s)", &token);
            if (bridge::is_document_token(token)) { // never "all of the window's"
                tell_document_gone(*app, window->label, token);
            }
        }
        return TRUE;
    }
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssssss)"))) {
        reply(message, false, "malformed command message");
        return TRUE;
    }
    const char* document = nullptr;
    const char* origin = nullptr;
    const char* token = nullptr;
    const char* key = nullptr;
    const char* command = nullptr;
    const char* arguments = nullptr;
    g_variant_get(parameters, "(&s&s&s&s&s&s)", &document, &origin, &token, &key, &command,
                  &arguments);

    // Judged before its arguments are read: a refused command's are never parsed.
    auto verdict = bridge::judge_message({key, command, token, document, origin},
                                         judge_context(*app, *window));
    if (std::holds_alternative<bridge::Unanswered>(verdict)) {
        note_wrong_key(*app);
        hold_unanswered(*window, message);
        return TRUE;
    }
    if (const auto* answer = std::get_if<bridge::Answer>(&verdict)) {
        reply(message, false, answer->body);
        return TRUE;
    }
    const auto answer =
        dispatch(app, std::get<bridge::GrantedCommand>(verdict), std::string_view(arguments));
    reply(message, answer.ok(), answer.body);
    return TRUE;
}

// --- Scripts for the extension ---------------------------------------------------------------

GVariant* scripts_variant(const WindowImpl& window) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& script : window.page_scripts) {
        g_variant_builder_add(&list, "s", script.c_str());
    }
    // Whether the extension judges the page's top-level requests (casement/core/navigation.hpp).
    const gboolean judge = window.on_navigation ? TRUE : FALSE;
    return g_variant_new("(sasb)", window.bootstrap_script.c_str(), &list, judge);
}

// Every web process learns, when it starts, the scripts of every page that exists then; a
// page made later in a running process (a window.open() view) is told by message.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
    const auto app = static_cast<std::weak_ptr<AppImpl>*>(data)->lock();
    GVariantBuilder pages;
    g_variant_builder_init(&pages, G_VARIANT_TYPE("a{t(sasb)}"));
    if (app) {
        for (const auto& [label, window] : app->windows) {
            if (!window->destroyed && window->webview) {
                g_variant_builder_add(&pages, "{t@(sasb)}",
                                      webkit_web_view_get_page_id(window->webview.get()),
                                      scripts_variant(*window));
            }
        }
    }
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_builder_end(&pages));
}

// The extension's folder: beside the program, as installed, and in the build tree alike.
Result<std::string> find_extension_directory(std::string_view package) {
    if (package.empty() || package.find('/') != std::string_view::npos || package == "." ||
        package == "..") {
        return Error{"the application has no package name to find its web-process extension by"};
    }
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return Error{"cannot find the program's own folder: " + ec.message()};
    }
    const auto folder = (program.parent_path() / CASEMENT_WEB_EXTENSION_RELDIR / package /
                         CASEMENT_WEB_EXTENSION_SUBDIR)
                            .lexically_normal();
    if (!std::filesystem::is_regular_file(folder / CASEMENT_WEB_EXTENSION_FILE, ec)) {
        return Error{"the web-process extension " + std::string(CASEMENT_WEB_EXTENSION_FILE) +
                     " is missing from " + folder.string()};
    }
    return folder.string();
}

void register_endpoint(const std::shared_ptr<AppImpl>& app) {
    const std::string scheme(bridge::IPC_SCHEME);
    auto* owner = new std::weak_ptr<AppImpl>(app);
    webkit_web_context_register_uri_scheme(
        app->web_context.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            if (auto app = static_cast<std::weak_ptr<AppImpl>*>(data)->lock()) {
                serve_command(app, request);
            } else {
                GErrorPtr error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED,
                                                    "the application has ended")};
                webkit_uri_scheme_request_finish_error(request, error.get());
            }
        },
        owner, [](gpointer data) { delete static_cast<std::weak_ptr<AppImpl>*>(data); });
    // Secure, so https pages may fetch it without mixed-content blocking; CORS-enabled, so
    // fetch() from any origin reaches it and the Origin header says who asked.
    WebKitSecurityManager* security =
        webkit_web_context_get_security_manager(app->web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace

Result<Ok> start_bridge(const std::shared_ptr<AppImpl>& app) {
    auto folder = find_extension_directory(app->context.identity.package_name);
    if (!folder) {
        return folder.error();
    }
    webkit_web_context_set_web_extensions_directory(app->web_context.get(), folder->c_str());
    connect_owned(app->web_context.get(), "initialize-web-extensions",
                  G_CALLBACK(on_initialize_web_extensions), new std::weak_ptr<AppImpl>(app));

    register_endpoint(app);
    return Ok{};
}

void attach_bridge(const std::shared_ptr<WindowImpl>& window) {
    WebKitWebView* view = window->webview.get();
    connect_owned(view, "user-message-received", G_CALLBACK(on_user_message),
                  new std::weak_ptr<WindowImpl>(window));
    // A view related to its opener joins a web process that is running already, which
    // learned its pages at start: this message reaches it before the view's first document.
    const std::string name(bridge::MESSAGE_SCRIPTS);
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(name.c_str(), scripts_variant(*window)), nullptr, nullptr,
        nullptr);
}

void run_document_callback(WindowImpl& window, std::string_view document, std::uint64_t callback,
                           const std::string& payload_json) {
    WebKitWebView* view = window.webview.get();
    if (view == nullptr || window.destroyed || !bridge::is_document_token(document)) {
        return;
    }
    const std::string token(document);
    GCharPtr payload{
        g_utf8_make_valid(payload_json.c_str(), static_cast<gssize>(payload_json.size()))};
    const std::string name(bridge::MESSAGE_CALLBACK);
    // Unanswered: a document that is gone is let go of when the bridge says so, not here.
    webkit_web_view_send_message_to_page(
        view,
        webkit_user_message_new(
            name.c_str(),
            g_variant_new("(sts)", token.c_str(), static_cast<guint64>(callback), payload.get())),
        nullptr, nullptr, nullptr);
}

void release_unanswered(WindowImpl& window) {
    auto held = std::move(window.unanswered);
    window.unanswered.clear();
    for (auto& object : held) {
        if (WEBKIT_IS_URI_SCHEME_REQUEST(object.get())) {
            GErrorPtr error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "")};
            webkit_uri_scheme_request_finish_error(WEBKIT_URI_SCHEME_REQUEST(object.get()),
                                                   error.get());
        }
        // A held message is dropped without a reply; its page's promise never settles.
    }
}

} // namespace casement::gtk
