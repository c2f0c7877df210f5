#pragma once
// WHATWG URL Standard: parser, serialiser and component setters.

#include "casement/core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace casement::url {

// A parsed URL record. Text fields are UTF-8, already percent-encoded as the standard says.
class Url {
public:
    // Scheme, lower case, without ":".
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // Serialised host (domain in ASCII, IPv4 dotted, IPv6 in brackets), absent for no host.
    const std::optional<std::string>& host() const { return host_; }
    // Explicit port; absent when none or the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    bool has_opaque_path() const { return opaque_path_; }
    // Serialised path ("/a/b", or the opaque path text).
    std::string path() const;
    // Query and fragment without "?" / "#"; absent when there is none.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool is_special() const;
    // The full serialisation.
    std::string href() const;
    // ASCII serialisation of the origin ("null" for opaque origins).
    std::string origin() const;

    // The URL API's getters.
    std::string protocol() const;  // "https:"
    std::string host_port() const; // host[:port]
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const; // "" or "?q"
    std::string hash() const;   // "" or "#f"

    // The URL API's setters (state-override parsing); they leave the record unchanged
    // where the standard says so.
    void set_href(std::string_view value); // no-op on failure
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class Parser;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::vector<std::string> path_segments_; // or one element holding the opaque path
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The basic URL parser. Never throws; invalid input gives an Error with a short reason.
Result<Url> parse(std::string_view input, const Url* base = nullptr);
Result<Url> parse(std::string_view input, std::string_view base);

// Host parsing / domain to ASCII (UTS #46, as the URL standard sets it up).
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// application/x-www-form-urlencoded parsing: name/value pairs in order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decodes `text` strictly: nothing when an escape is malformed ("%zz", a "%" that
// ends the text), where the standard's decoding would keep it as it stands.
std::optional<std::string> percent_decode_strict(std::string_view text);

// Default port of a special scheme, if any.
std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace casement::url
