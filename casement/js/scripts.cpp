/*
 * Holds the page scripts as constant views over texts included at build time, groups the three
 * page-API parts in their run order, and offers two passes over those texts: counting a
 * placeholder and filling the notification template's placeholder.
 */
#include "casement/js/scripts.hpp"

namespace casement::js {

// constexpr: every text is ready before any dynamic initialisation could read it.
// clang-format off
extern constexpr std::string_view CORE_API =
#include "core.js.inc"
    ;
extern constexpr std::string_view NOTIFICATION_API =
#include "notification_api.js.inc"
    ;
extern constexpr std::string_view OPENER_API =
#include "opener_api.js.inc"
    ;
extern constexpr std::string_view NOTIFICATION_TEMPLATE =
#include "notification.js.inc"
    ;
extern constexpr std::string_view OPENER_SCRIPT =
#include "opener.js.inc"
    ;
// clang-format on

extern constexpr std::array<std::string_view, 3> PAGE_API{CORE_API, NOTIFICATION_API, OPENER_API};

// Counts non-overlapping matches, resuming past each one: "aaaa" holds "aa" twice, "aaa" only
// once; an empty placeholder counts zero rather than matching endlessly.
std::size_t count_occurrences(std::string_view text, std::string_view placeholder) {
    std::size_t n = 0;
    for (auto at = text.find(placeholder); !placeholder.empty() && at != std::string_view::npos;
         at = text.find(placeholder, at + placeholder.size())) {
        ++n;
    }
    return n;
}

std::string fill_notification_template(std::string_view value) {
    std::string out;
    std::string_view rest = NOTIFICATION_TEMPLATE;
    // Each pass copies the text before the next placeholder, then `value`, and drops both from
    // `rest`, so a `value` that itself holds the placeholder is never replaced again; with no
    // placeholder the template comes back unchanged.
    for (auto at = rest.find(NOTIFICATION_PLATFORM_PLACEHOLDER); at != std::string_view::npos;
         at = rest.find(NOTIFICATION_PLATFORM_PLACEHOLDER)) {
        out += rest.substr(0, at);
        out += value;
        rest.remove_prefix(at + NOTIFICATION_PLATFORM_PLACEHOLDER.size());
    }
    out += rest;
    return out;
}

} // namespace casement::js
