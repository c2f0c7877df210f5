#pragma once
// The framework's page scripts, embedded at build time from casement/js/*.js.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace casement::js {

// The page API: the global object and its groups (core.js).
extern const std::string_view CORE_API;
// The notification member of the page API (notification_api.js).
extern const std::string_view NOTIFICATION_API;
// The opener member of the page API (opener_api.js).
extern const std::string_view OPENER_API;
// The three, in the order they run in every page.
extern const std::array<std::string_view, 3> PAGE_API;

// The notification plugin's page script, with one NOTIFICATION_PLATFORM_PLACEHOLDER to fill
// with "true" or "false" (notification.js).
extern const std::string_view NOTIFICATION_TEMPLATE;
inline constexpr std::string_view NOTIFICATION_PLATFORM_PLACEHOLDER = "__TEMPLATE_windows__";
// The notification script with every placeholder replaced by `value` ("true" or "false").
std::string fill_notification_template(std::string_view value);
// How often `placeholder` stands in `text` (the template holds it exactly once).
std::size_t count_occurrences(std::string_view text, std::string_view placeholder);

// The link opener's click script (opener.js).
extern const std::string_view OPENER_SCRIPT;

} // namespace casement::js
