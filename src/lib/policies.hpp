#pragma once
// The shell's window policies as pure functions over parsed addresses, the hand-over budget
// (told the time, never reading a clock) and the main window's identity texts: no engine, no
// side effects, so every case is testable from a table.

#include "casement/core/url.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovn {

inline constexpr std::string_view TRADING_PATH = "/trading";
inline constexpr std::string_view POPOUT_QUERY_KEY = "popout";

// https on CLUB_DOMAIN or any subdomain of it; exact bytes of the parsed host.
bool is_club_url(const casement::url::Url& url);

// Whether an address may load as the top document of the shell's windows. Pure: what
// happens to a refused address (the hand-over to the system) is a step of its own. Text
// the URL parser rejects is refused.
bool navigation_allowed(std::string_view address);
bool navigation_allowed(const casement::url::Url& url);

// Whether a form-urlencoded query holds the key POPOUT_QUERY_KEY (value ignored).
bool has_popout_key(const std::optional<std::string>& query);

// Whether a new-window request asks for a trading pop-out window.
bool is_popout_request(const casement::url::Url& url);

// Pop-out windows open at once, at most. Each holds a web view of its own (400 of them held
// about 1 GB); a trader's desk needs a handful.
inline constexpr std::size_t MAX_OPEN_POPOUTS = 10;

// Who asks for a new window, as far as the engine tells.
struct NewWindowRequest {
    bool club_requester = false; // the requesting document is a club page
    bool user_gesture = false;
    std::size_t open_popouts = 0;
};

enum class NewWindowVerdict {
    Popout,         // build a pop-out window for it
    HandOver,       // hand the address to the system (then refuse)
    Refuse,         // refuse, and hand nothing over
    TooManyPopouts, // a pop-out it would be, but MAX_OPEN_POPOUTS are open: refuse
};

// A document that is not a club page gets nothing, pop-out or hand-over, without a user
// gesture; a pop-out beyond MAX_OPEN_POPOUTS is refused.
NewWindowVerdict new_window_verdict(const casement::url::Url& url, const NewWindowRequest& request);

// How many addresses the program hands to the system: HANDOFF_BURST at once, then one more
// each HANDOFF_INTERVAL. One click needs one; a page that asks for hundreds a second (which
// would start as many programs) gets a trickle that the user can see and close.
inline constexpr double HANDOFF_BURST = 4;
inline constexpr std::chrono::milliseconds HANDOFF_INTERVAL{1000};

// Used on the main thread only, where both window handlers run.
class HandOffBudget {
public:
    // Takes one hand-off from the budget at `now`; false when none is left.
    bool take(std::chrono::steady_clock::time_point now);

private:
    double left_ = HANDOFF_BURST;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

} // namespace ovn
