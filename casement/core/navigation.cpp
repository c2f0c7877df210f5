#include "casement/core/navigation.hpp"

#include "casement/core/url_detail.hpp"

namespace casement {

namespace {

std::string_view without_fragment(std::string_view address) {
    return address.substr(0, address.find('#'));
}

} // namespace

// The request hook of WebKitGTK 2.50.x is not told which frame sends, nor whether a request
// is a navigation. A request to an https or a local address says both in its Sec-Fetch-Mode
// ("navigate") and Sec-Fetch-Dest ("document" for the main frame; "iframe", "frame", "object"
// or "embed" for frames). One to a plain http host carries no Sec-Fetch-* headers; its first
// request carries Upgrade-Insecure-Requests when it is a navigation (a subresource's does
// not), a redirected one not even that. For these the order of the engine's steps tells the
// main frame's: the page's address is set to the main frame's provisional address just before
// the main frame's request goes (about 0.2 ms before), and at a redirect it is still the
// address that redirected, while a frame's request has an address of its own. That address is
// the page's when a frame loads over plain http the very address the main frame is at, is
// going to, or was last refused at (a refused load leaves it as the page's address): such a
// frame is taken for the main frame. A main-frame request missed here is still judged at its
// response.
bool is_main_frame_navigation(const OutgoingRequest& request) {
    if (request.fetch_mode || request.fetch_destination) {
        return request.fetch_mode == "navigate" && request.fetch_destination == "document";
    }
    if (!request.page_address ||
        (!request.redirected_from && request.upgrade_insecure_requests != "1")) {
        return false;
    }
    const std::string_view sent = request.redirected_from.value_or(request.address);
    return without_fragment(sent) == without_fragment(*request.page_address);
}

std::string refusing_address(std::string_view refused) {
    return std::string(REFUSED_NAVIGATION_ADDRESS) + "?" +
           url::detail::percent_encode(url::detail::utf8_decode(refused),
                                       url::detail::EncodeSet::component);
}

std::optional<std::string> refused_address(std::string_view failed) {
    if (!failed.starts_with(REFUSED_NAVIGATION_ADDRESS)) {
        return std::nullopt;
    }
    failed.remove_prefix(REFUSED_NAVIGATION_ADDRESS.size());
    if (!failed.starts_with('?')) {
        return std::string();
    }
    failed.remove_prefix(1);
    return url::detail::percent_decode(failed);
}

bool refuses(NavigationVerdict verdict, std::string_view address) {
    const auto parsed = url::parse(address);
    return !parsed || !verdict(*parsed);
}

} // namespace casement
