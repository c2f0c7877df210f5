// The application's own origin, casement://localhost/, served from the context's assets; and
// the scheme that refused navigations are sent to.

#include "casement/core/content_type.hpp"
#include "casement/core/navigation.hpp"
#include "casement/gtk/app_impl.hpp"

#include <gio/gio.h>

#include <string>

namespace casement::gtk {

namespace {

void fail(WebKitURISchemeRequest* request, int code, const char* message) {
    GErrorPtr error{g_error_new_literal(G_IO_ERROR, code, message)};
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(const AppImpl& app, WebKitURISchemeRequest* request) {
    const auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!parsed || parsed->host() != std::optional<std::string>(LOCAL_PAGES_HOST)) {
        fail(request, G_IO_ERROR_NOT_FOUND, "unknown host");
        return;
    }
    for (const auto& key : asset_keys_for_request_path(parsed->path())) {
        auto bytes = app.context.assets->lookup(key);
        if (!bytes) {
            continue;
        }
        const auto size = static_cast<gint64>(bytes->size());
        GBytesPtr data{g_bytes_new(bytes->data(), bytes->size())};
        auto stream =
            GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data.get()));
        auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
            webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
        const std::string type(content_type_for_path(key));
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        return;
    }
    fail(request, G_IO_ERROR_NOT_FOUND, "no such page");
}

} // namespace

void register_local_scheme(const std::shared_ptr<AppImpl>& app) {
    const std::string scheme(LOCAL_PAGES_SCHEME);
    // The application is never destroyed while the loop runs; a weak reference keeps the
    // handler from extending its life all the same.
    auto* owner = new std::weak_ptr<AppImpl>(app);
    webkit_web_context_register_uri_scheme(
        app->web_context.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            if (auto app = static_cast<std::weak_ptr<AppImpl>*>(data)->lock()) {
                serve(*app, request);
            } else {
                fail(request, G_IO_ERROR_CLOSED, "the application has ended");
            }
        },
        owner, [](gpointer data) { delete static_cast<std::weak_ptr<AppImpl>*>(data); });
    // Secure, so https pages may use it without mixed-content blocking; CORS-enabled, so
    // fetch() from the member site can reach it.
    WebKitSecurityManager* security =
        webkit_web_context_get_security_manager(app->web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void register_refusing_scheme(const std::shared_ptr<AppImpl>& app) {
    const std::string scheme(REFUSED_NAVIGATION_SCHEME);
    webkit_web_context_register_uri_scheme(
        app->web_context.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer) {
            fail(request, G_IO_ERROR_PERMISSION_DENIED, "the navigation was refused");
        },
        nullptr, nullptr);
}

} // namespace casement::gtk
