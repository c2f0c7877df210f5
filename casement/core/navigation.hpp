#pragma once
// The verdict on a window's top-level navigations, apart from any engine.
//
// A window's navigation handler (casement/core/app.hpp) answers in the application and does
// what a refusal leads to, such as handing the address to the system. The request of a
// refused navigation must not leave the program at all, though, and only the web process sees
// it before it goes: so the program also links its verdict, a pure function of the address,
// into its web-process extension (casement_bundle_web_extension(... NAVIGATION_VERDICT lib)),
// which judges there every top-level request of every window that has a navigation handler
// (and of every page it has not been told about yet: casement/gtk/webext/requests.hpp).
// A refused request is sent to REFUSED_NAVIGATION_ADDRESS instead, with the refused address in
// its query; the load fails, and the application reads the address back from the failed load
// and asks the window's handler, so the hand-off happens there, once. The handler judges again
// at the response, as a second line for whatever the extension could not tell apart.

#include "casement/core/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace casement {

// Whether a top-level navigation to `address` may go ahead. It runs in the web process, on
// every navigation request: no side effects, no state, nothing but the address to go by.
using NavigationVerdict = bool (*)(const url::Url& address);

// The verdict the web-process extension judges by: defined by the program in the library it
// names to casement_bundle_web_extension; the framework's stand-in for programs that name
// none is null, and then only the window's handler judges, at the response. The window's
// handler must refuse at least what this refuses.
extern const NavigationVerdict WEB_EXTENSION_NAVIGATION_VERDICT;

// To the extension: the page is the engine's own pop-up, whose navigations are not judged: ().
inline constexpr std::string_view MESSAGE_NAVIGATION_UNJUDGED = "casement:navigation-unjudged";

// Where a refused navigation's request is sent instead (refusing_address): a scheme of the
// framework's own whose every request fails, so nothing leaves and the page stays.
inline constexpr std::string_view REFUSED_NAVIGATION_SCHEME = "casement-refused";
inline constexpr std::string_view REFUSED_NAVIGATION_ADDRESS = "casement-refused://navigation/";

// REFUSED_NAVIGATION_ADDRESS, "?" and the refused address, percent-encoded as a URL component.
std::string refusing_address(std::string_view refused);
// The refused address back from a failed load's address; nullopt for any other address.
std::optional<std::string> refused_address(std::string_view failed);

// What the web-process extension knows of a request as it is about to be sent.
struct OutgoingRequest {
    std::string_view address;
    // At a redirect: the address that redirected.
    std::optional<std::string_view> redirected_from;
    // The page's address as the engine has it at that moment; absent before the first load.
    std::optional<std::string_view> page_address;
    // Its headers Sec-Fetch-Mode, Sec-Fetch-Dest and Upgrade-Insecure-Requests, when present.
    std::optional<std::string_view> fetch_mode;
    std::optional<std::string_view> fetch_destination;
    std::optional<std::string_view> upgrade_insecure_requests;
};

// Whether the request is the main frame's navigation (see navigation.cpp for how, and where
// that can be wrong).
bool is_main_frame_navigation(const OutgoingRequest& request);

// Whether a main-frame navigation's request goes to an address the verdict refuses. An
// address the URL parser rejects is refused: no verdict can vouch for it.
bool refuses(NavigationVerdict verdict, std::string_view address);

} // namespace casement
