#include "casement/gtk/webext/requests.hpp"

#include "casement/core/navigation.hpp"

#include <optional>
#include <string_view>

namespace casement::webext {

namespace {

std::optional<std::string_view> text(const char* value) {
    return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
    return headers != nullptr ? text(soup_message_headers_get_one(headers, name)) : std::nullopt;
}

struct Watch {
    JudgedLookup lookup;
    gpointer data;
};

GQuark unjudged_quark() {
    return g_quark_from_static_string("casement-navigation-unjudged");
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer data) {
    const auto& watch = *static_cast<const Watch*>(data);
    const char* address = webkit_uri_request_get_uri(request);
    const NavigationVerdict verdict = WEB_EXTENSION_NAVIGATION_VERDICT;
    if (verdict == nullptr || address == nullptr) {
        return FALSE;
    }
    const bool judged =
        watch.lookup(page, watch.data)
            .value_or(g_object_get_qdata(G_OBJECT(page), unjudged_quark()) == nullptr);
    if (!judged) {
        return FALSE;
    }
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const OutgoingRequest outgoing{
        address,
        redirected_response != nullptr ? text(webkit_uri_response_get_uri(redirected_response))
                                       : std::nullopt,
        text(webkit_web_page_get_uri(page)),
        header(headers, "Sec-Fetch-Mode"),
        header(headers, "Sec-Fetch-Dest"),
        header(headers, "Upgrade-Insecure-Requests"),
    };
    if (!is_main_frame_navigation(outgoing) || !refuses(verdict, address)) {
        return FALSE;
    }
    // Sent to the framework's refusing address instead, the refused one in its query: the load
    // fails there (the engine does not follow a redirect to it; a first request fails at its
    // scheme), and the application reads the address back from the failed load, also from a
    // page that moved to another web process for it, whose messages do not reach the view.
    // Stopping a first request (returning TRUE) would make WebKitGTK 2.50 commit about:blank in
    // place of the page; this way the page stays, with its title and its script state.
    webkit_uri_request_set_uri(request, refusing_address(address).c_str());
    return FALSE;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (MESSAGE_NAVIGATION_UNJUDGED != webkit_user_message_get_name(message)) {
        return FALSE;
    }
    g_object_set_qdata(G_OBJECT(page), unjudged_quark(), GINT_TO_POINTER(1));
    return TRUE;
}

} // namespace

void watch_requests(WebKitWebPage* page, JudgedLookup lookup, gpointer data) {
    g_signal_connect_data(
        page, "send-request", G_CALLBACK(on_send_request), new Watch{lookup, data},
        [](gpointer watch, GClosure*) { delete static_cast<Watch*>(watch); }, GConnectFlags{});
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

} // namespace casement::webext
