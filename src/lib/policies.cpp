#include "src/lib/policies.hpp"

#include "casement/core/context.hpp"
#include "context/identity.hpp"
#include "src/lib/shell.hpp"

#include <algorithm>

namespace ovn {

bool is_club_url(const casement::url::Url& url) {
    if (url.scheme() != "https" || !url.host()) {
        return false;
    }
    const std::string_view host = *url.host();
    if (host == CLUB_DOMAIN) {
        return true;
    }
    // A subdomain: the host ends in "." + CLUB_DOMAIN (so "evilovnguild.com" is not one).
    return host.size() > CLUB_DOMAIN.size() && host.ends_with(CLUB_DOMAIN) &&
           host[host.size() - CLUB_DOMAIN.size() - 1] == '.';
}

bool navigation_allowed(std::string_view address) {
    const auto url = casement::url::parse(address);
    return url && navigation_allowed(*url);
}

bool navigation_allowed(const casement::url::Url& url) {
    if (is_club_url(url)) {
        return true;
    }
    const std::string_view scheme = url.scheme();
    if (scheme == "blob") {
        // A blob document is its maker's: only one that a club page made may look like the
        // app (WebKitGTK 2.50 shows any other site's blob: page in the window otherwise).
        const auto inner = casement::url::parse(url.path());
        return inner && is_club_url(*inner);
    }
    if (scheme == "about") {
        // about:blank takes the origin of whoever navigates to it, so a frame of another site
        // could write its own page into the window. about:srcdoc is a frame's document.
        return url.path() == "srcdoc";
    }
    if (scheme == "data" || scheme == casement::LOCAL_PAGES_SCHEME) {
        return true;
    }
    // The application's own pages, whatever scheme or port reaches the local host name.
    return url.host() && *url.host() == casement::LOCAL_PAGES_HOST;
}

bool has_popout_key(const std::optional<std::string>& query) {
    if (!query) {
        return false;
    }
    for (const auto& [key, value] : casement::url::parse_form_urlencoded(*query)) {
        if (key == POPOUT_QUERY_KEY) {
            return true;
        }
    }
    return false;
}

bool is_popout_request(const casement::url::Url& url) {
    return is_club_url(url) && url.path() == TRADING_PATH && has_popout_key(url.query());
}

NewWindowVerdict new_window_verdict(const casement::url::Url& url,
                                    const NewWindowRequest& request) {
    if (!request.club_requester && !request.user_gesture) {
        return NewWindowVerdict::Refuse;
    }
    if (!is_popout_request(url)) {
        return NewWindowVerdict::HandOver;
    }
    return request.open_popouts < MAX_OPEN_POPOUTS ? NewWindowVerdict::Popout
                                                   : NewWindowVerdict::TooManyPopouts;
}

bool HandOffBudget::take(std::chrono::steady_clock::time_point now) {
    if (last_) {
        const std::chrono::duration<double> since = now - *last_;
        const double earned =
            since.count() / std::chrono::duration<double>(HANDOFF_INTERVAL).count();
        left_ = std::min(HANDOFF_BURST, left_ + std::max(0.0, earned));
    }
    last_ = now;
    if (left_ < 1) {
        return false;
    }
    left_ -= 1;
    return true;
}

// The main window's identity texts, filled from their formats.

std::string fill_format(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 2, "{}") == 0 && next != values.end()) {
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string main_user_agent() {
    return fill_format(USER_AGENT_FORMAT, {PLATFORM_TOKEN, APP_VERSION});
}

std::string desktop_marker_script() {
    return fill_format(DESKTOP_MARKER_SCRIPT, {APP_VERSION, START_URL});
}

} // namespace ovn
