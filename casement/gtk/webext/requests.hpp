#pragma once
// The web-process extension's request hook: a window's refused top-level navigation is
// stopped before its request leaves (casement/core/navigation.hpp says what is judged).

#include <webkit2/webkit-web-extension.h>

#include <optional>

namespace casement::webext {

// Whether the application described the page and, if so, whether its window has a navigation
// handler; nullopt for a page not described (yet).
using JudgedLookup = std::optional<bool> (*)(WebKitWebPage* page, gpointer data);

// Judges the page's requests from now on. A page the application has not described is judged
// too (fail closed): its first request may go before any description could. The application says
// so of the one kind of view it leaves unjudged, the engine's own pop-up
// (MESSAGE_NAVIGATION_UNJUDGED).
void watch_requests(WebKitWebPage* page, JudgedLookup lookup, gpointer data);

} // namespace casement::webext
