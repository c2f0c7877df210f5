#pragma once
// The framework's plugins: the nine core command groups that every application has, and the
// notification and link-opener plugins that a program registers.

#include "casement/core/app.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace casement::gtk {

// "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window", sharing
// one table of what pages made (native objects, callbacks) and one of event listeners, both
// let go of with their documents.
std::vector<Plugin> core_plugins(AppImpl& app);

// "notification": desktop notifications through the application's notification service;
// `page_script` is the plugin's filled page script.
Plugin notification_plugin(std::string page_script);

// "opener": addresses and files handed to the system's default handlers; `page_script` is the
// link opener's click script.
Plugin opener_plugin(std::string page_script);

// Hands an address to the system's default handler for it (the default browser for web
// addresses), naming no program. What the opener's open_url does.
Result<Ok> open_with_default_handler(std::string_view address);
// The same for the application's own hand-overs, whose outcome nobody waits for: only an
// address in the link opener's URL scope goes; a refusal or failure is said once a run on
// the standard error stream.
Result<Ok> open_with_default_handler(const App& app, std::string_view address);
// Whether the link opener's URL scope, as its manifest declares it, holds the address.
bool in_opener_scope(const App& app, const url::Url& address);

} // namespace casement::gtk
