#pragma once
// The shell's window policies as pure functions over parsed addresses, and the main
// window's identity texts: no engine, no side effects, so every case is testable from a table.

#include "casement/core/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ovn {

inline constexpr std::string_view TRADING_PATH = "/trading";
inline constexpr std::string_view POPOUT_QUERY_KEY = "popout";

// https on CLUB_DOMAIN or any subdomain of it; exact bytes of the parsed host.
bool is_club_url(const casement::url::Url& url);

// Whether an address may load in the shell's windows (the rest goes to the system).
bool navigation_allowed(const casement::url::Url& url);

// Whether a form-urlencoded query holds the key POPOUT_QUERY_KEY (value ignored).
bool has_popout_key(const std::optional<std::string>& query);

// Whether a new-window request asks for a trading pop-out window.
bool is_popout_request(const casement::url::Url& url);

} // namespace ovn
