#pragma once
// Internal helpers shared by the URL parser's source files: UTF-8 coding, percent-encoding and
// host parsing. Not part of the public API.

#include "casement/core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace casement::url::detail {

// Decodes UTF-8 the way the Encoding Standard does: each maximal invalid subpart becomes U+FFFD.
std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view text);
// The first `bytes` bytes of `text` or fewer, never ending inside a UTF-8 sequence.
std::string_view utf8_cut(std::string_view text, std::size_t bytes);

// The percent-encode sets, innermost first; each one contains all the ones before it.
enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

bool in_encode_set(char32_t c, EncodeSet set);
// Appends c as UTF-8, percent-encoding every byte when c is in the set.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set);
std::string percent_encode(std::u32string_view text, EncodeSet set);
std::string percent_decode(std::string_view bytes);

inline bool is_ascii_alpha(char32_t c) {
    return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
}
inline bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
inline bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || ((c | 0x20) >= U'a' && (c | 0x20) <= U'f');
}
inline bool is_ascii_alnum(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline char32_t ascii_lower(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + 0x20 : c;
}

bool is_forbidden_host_code_point(char32_t c);
bool is_forbidden_domain_code_point(char32_t c);

// Host parser: returns the serialised host ("" is the empty host). is_opaque selects the
// opaque-host parser used by non-special schemes.
Result<std::string> parse_host(std::u32string_view input, bool is_opaque);

// UTS #46 ToASCII with the settings the URL Standard uses (see url_idna.cpp).
Result<std::string> uts46_to_ascii(std::u32string_view domain, bool be_strict);

} // namespace casement::url::detail
