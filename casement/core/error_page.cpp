/*
 * Builds the self-contained HTML page shown when a page fails to load or stops. render puts it
 * together from a fixed head and a few parts. host_of gives the displayed host or a shortened
 * address, reason gives the explanation for each Failure kind, and escape_html covers every piece
 * of outside text. reload_delay_seconds gives the back-off that a stopped page's message reports
 * through reload_seconds.
 */
#include "casement/core/error_page.hpp"

#include "casement/core/url.hpp"
#include "casement/core/url_detail.hpp"

#include <algorithm>

namespace casement::error_page {

namespace {

// Addresses that yield no host are shown in full only up to this many bytes.
constexpr std::size_t MAX_SHOWN_ADDRESS = 80;

// Unlisted codes give an empty phrase, and reason then shows the bare number.
std::string_view status_phrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return {};
    }
}

// The loading page's colours and type (splash/index.html): black, light text, the gold of
// the brand, grey capitals. No resource is fetched and no script but the button's runs.
constexpr std::string_view HEAD = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="color-scheme" content="dark">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<style>
html, body { margin: 0; height: 100%; background: #000; overflow: hidden; }
body { font-family: Inter, "Segoe UI", system-ui, -apple-system, sans-serif; -webkit-font-smoothing: antialiased; }
.ovn-error { position: fixed; inset: 0; display: grid; place-items: center; background: #000; color: #e6ebe9; }
.ovn-error-in { display: grid; justify-items: center; gap: 18px; max-width: 560px; padding: 0 24px; text-align: center; transform: translateY(-4vh); }
.ovn-error-brand { display: flex; align-items: baseline; gap: 12px; white-space: nowrap; }
.ovn-error-brand b { color: #f2bf4b; font-size: 34px; font-weight: 900; letter-spacing: 0.08em; }
.ovn-error-brand span { color: #8c95a1; font-size: 15px; font-weight: 800; letter-spacing: 0.22em; text-transform: uppercase; }
h1 { margin: 6px 0 0; font-size: 20px; font-weight: 700; }
.ovn-error-host { margin: 0; color: #f2bf4b; font-size: 15px; font-weight: 700; overflow-wrap: anywhere; }
.ovn-error-reason { margin: 0; color: rgba(230, 235, 233, 0.72); font-size: 15px; line-height: 1.5; overflow-wrap: anywhere; }
button { margin-top: 8px; padding: 9px 26px; border: 1px solid #f2bf4b; border-radius: 4px; background: transparent; color: #f2bf4b; font: inherit; font-size: 13px; font-weight: 700; letter-spacing: 0.06em; cursor: pointer; }
button:hover, button:focus-visible { background: rgba(242, 191, 75, 0.12); outline: none; }
</style>
)";

} // namespace

// Doubles from 1 second once for each end after the first, capped at 60. So 1 end gives 1, 2 gives
// 2, 3 gives 4 and 7 gives 60 (64 capped). Zero or negative counts give 1.
int reload_delay_seconds(int ends_in_a_row) {
    constexpr int FIRST = 1;
    constexpr int MOST = 60;
    int delay = FIRST;
    for (int n = 1; n < ends_in_a_row && delay < MOST; ++n) {
        delay *= 2;
    }
    return std::min(delay, MOST);
}

// Both quote kinds are escaped so the result can go inside an attribute value as well as in text;
// render relies on this for data-address.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A parsed address with a host shows only the hostname. Otherwise up to MAX_SHOWN_ADDRESS bytes
// are shown as they are, and longer text is shortened with utf8_cut and given an ellipsis.
std::string host_of(std::string_view address) {
    if (const auto parsed = url::parse(address); parsed && !parsed->hostname().empty()) {
        return parsed->hostname();
    }
    if (address.size() <= MAX_SHOWN_ADDRESS) {
        return std::string(address);
    }
    return std::string(url::detail::utf8_cut(address, MAX_SHOWN_ADDRESS)) + "…";
}

// Other, and any kind the switch does not return for, falls through to the generic text, which
// adds detail when there is any. For example, HttpError with 404 reads "(HTTP 404 Not Found)" and
// with 418 just "(HTTP 418)".
std::string reason(const PageFailure& failure) {
    switch (failure.kind) {
    case Failure::NameNotFound:
        return "The site's name could not be found. Check your internet connection.";
    case Failure::Refused:
        return "The site refused the connection. It may be down or restarting.";
    case Failure::Unreachable:
        return "The site cannot be reached from this computer. Check your internet connection.";
    case Failure::TimedOut:
        return "The site took too long to answer.";
    case Failure::ConnectionLost:
        return "The connection to the site was closed before the page arrived.";
    case Failure::Certificate:
        return "The site's security certificate is not trusted, so its identity could not be "
               "verified. The page was not opened, to keep your connection safe.";
    case Failure::HttpError: {
        std::string text =
            "The site answered with an error (HTTP " + std::to_string(failure.http_status);
        if (const auto phrase = status_phrase(failure.http_status); !phrase.empty()) {
            text.append(" ").append(phrase);
        }
        return text + ") and sent no page.";
    }
    case Failure::Stopped:
        return "The page stopped working. It is loaded again in " +
               std::to_string(failure.reload_seconds) +
               (failure.reload_seconds == 1 ? " second." : " seconds.");
    case Failure::Other:
        break;
    }
    if (failure.detail.empty()) {
        return "The page could not be loaded.";
    }
    return "The page could not be loaded: " + failure.detail;
}

// The product name is split at its first space: "Alpha Beta Gamma" gives a bold "Alpha" and the
// small caps "Beta Gamma". A name with no space leaves the second part empty. Every piece taken
// from the failure or the product is escaped before it goes in.
std::string render(const PageFailure& failure, std::string_view product) {
    const auto space = product.find(' ');
    const std::string_view first = product.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : product.substr(space + 1);
    const bool stopped = failure.kind == Failure::Stopped;
    const std::string host = escape_html(host_of(failure.address));

    std::string page(HEAD);
    page += "<title>" + host + "</title>\n</head>\n<body>\n";
    page += R"(<div class="ovn-error" role="alert">)";
    page += R"(<div class="ovn-error-in">)";
    page += R"(<div class="ovn-error-brand"><b>)" + escape_html(first) + "</b><span>" +
            escape_html(rest) + "</span></div>\n";
    page += stopped ? "<h1>This page stopped</h1>\n" : "<h1>This page could not be opened</h1>\n";
    page += R"(<p class="ovn-error-host">)" + host + "</p>\n";
    page += R"(<p class="ovn-error-reason">)" + escape_html(reason(failure)) + "</p>\n";
    // A stopped page gets no button, since its message already says it will be loaded again.
    if (!stopped) {
        // The page itself is at about:blank: the address to try again goes with the button.
        page += R"(<button type="button" autofocus data-address=")" + escape_html(failure.address) +
                R"html(" onclick="location.replace(this.dataset.address)">Try again</button>)html"
                "\n";
    }
    page += "</div></div>\n</body>\n</html>\n";
    return page;
}

} // namespace casement::error_page
