#pragma once
// The page a window shows in place of one that could not be shown: the address's host, the
// reason in plain words and, for a load that failed, "Try again". Made here, never from page
// input other than the address and the engine's error text, both escaped.

#include <string>
#include <string_view>

namespace casement::error_page {

enum class Failure {
    NameNotFound,   // the host's name does not resolve
    Refused,        // nothing listens at the address
    Unreachable,    // no route to the host or network
    TimedOut,       // no answer in time
    ConnectionLost, // the connection ended before the page arrived
    Certificate,    // the TLS check failed
    HttpError,      // an HTTP error status with no page in it
    Other,          // the engine's own text says what
    Stopped,        // the web process that showed the page ended; it is loaded again
};

struct PageFailure {
    Failure kind = Failure::Other;
    std::string address;    // the address that could not be shown
    int http_status = 0;    // HttpError
    std::string detail;     // Other: the engine's description
    int reload_seconds = 0; // Stopped: when it is loaded again
};

// Seconds before a page whose web process ended is loaded again, for the n-th such end in a
// row (from 1): 1 s, twice as long each time, at most a minute.
int reload_delay_seconds(int ends_in_a_row);

// Text for an HTML text node or a quoted attribute value.
std::string escape_html(std::string_view text);
// What the page names the address by: its host, or for an address without one (data:,
// about:) the address itself, shortened.
std::string host_of(std::string_view address);
// The reason in plain words.
std::string reason(const PageFailure& failure);
// The whole page, in the look of the application's loading page. `product` is the
// application's name: its first word in gold, the rest in grey, as on the loading page.
std::string render(const PageFailure& failure, std::string_view product);

} // namespace casement::error_page
