// Host parsing: domains, IPv4 in all its numeric forms, IPv6 and opaque hosts.

#include "casement/core/url.hpp"
#include "casement/core/url_detail.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace casement::url::detail {
namespace {

// Splits on every "." and keeps empty parts, so "a..b." gives "a", "", "b", "" and an empty input
// gives one empty part; callers depend on the result never being empty when they call back().
std::vector<std::u32string_view> split_dots(std::u32string_view s) {
    std::vector<std::u32string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find(U'.', start);
        if (dot == std::u32string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// IPv4 number parser. Values saturate above 2^32 so that huge inputs stay comparable without
// overflow; anything that large is rejected by the caller anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
    // An empty part is not a number, which makes "1..2" fail in parse_ipv4 and an empty last label
    // not count in ends_in_a_number.
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    // A "0x" or "0X" prefix selects hexadecimal; a bare "0x" leaves no digits to read and yields
    // 0.
    if (input.size() >= 2 && input[0] == U'0' && (input[1] == U'x' || input[1] == U'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == U'0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char32_t c : input) {
        unsigned digit;
        if (is_ascii_digit(c))
            digit = c - U'0';
        else if (radix == 16 && is_ascii_hex(c))
            digit = (c | 0x20) - U'a' + 10;
        else
            return std::nullopt;
        // Refuses digits too large for the radix, such as 8 or 9 after an octal prefix.
        if (digit >= radix)
            return std::nullopt;
        value = value * radix + digit;
        // Capping after every digit keeps value * radix + digit far below the 64-bit limit however
        // many digits follow.
        if (value > (std::uint64_t{1} << 40))
            value = std::uint64_t{1} << 40;
    }
    return value;
}

// Decides whether a host must be read as IPv4. A single trailing empty label from a final "." is
// dropped first, so "example.1." counts while "." alone does not. The last label counts when it is
// all ASCII digits or when parse_ipv4_number accepts it.
bool ends_in_a_number(std::u32string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char32_t c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    // Reached for labels that are not plain decimal: "0x1f" parses as hexadecimal and counts, "1f"
    // fails and does not.
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::u32string_view input) {
    auto parts = split_dots(input);
    // The one trailing "." that ends_in_a_number allows is dropped here as well, so "1.2.3.4."
    // still has four parts.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return Error{"IPv4 address has too many parts"};
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n)
            return Error{"IPv4 address has a non-numeric part"};
        numbers.push_back(*n);
    }
    // Every part but the last must fit in one byte; the last one fills all the bytes that remain.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return Error{"IPv4 address part out of range"};
    // With n parts the last must be below 2^(8*(5-n)): one part may use 32 bits, four parts only
    // 8. Example "192.168.1": three parts, so the final 1 must be below 2^16.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return Error{"IPv4 address out of range"};
    std::uint64_t ipv4 = numbers.back();
    // Each earlier part lands in its own byte from the top: "192.168.1" gives 192<<24 + 168<<16 +
    // 1, which serialises as 192.168.0.1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift)
            out.push_back('.');
    }
    return out;
}

// Reads the text between the brackets into eight 16-bit pieces and returns the bracketed canonical
// form. compress holds the piece index just after "::"; pieces read after it are moved to the end
// of the array once the input is consumed.
Result<std::string> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // at() returns 0 past the end, so lookahead needs no bounds checks; 0 equals none of the
    // characters tested for.
    const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0; };
    const auto eof = [&] { return p >= input.size(); };
    const Error bad{"invalid IPv6 address"};

    // A leading ":" must be the start of "::"; ":1::" fails here.
    if (at(p) == U':') {
        if (at(p + 1) != U':')
            return bad;
        p += 2;
        compress = ++piece;
    }
    while (!eof()) {
        // More pieces than the address holds, counting the slot "::" takes, fail here.
        if (piece == 8)
            return bad;
        // Reached only at the second ":" of "::", because a piece's own trailing ":" is consumed
        // below; a second "::" in one address fails.
        if (at(p) == U':') {
            if (compress)
                return bad;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // One piece takes at most four hex digits; a fifth falls through to the final else branch
        // and fails.
        while (length < 4 && !eof() && is_ascii_hex(at(p))) {
            const char32_t c = at(p);
            value = value * 16 + (is_ascii_digit(c) ? c - U'0' : (c | 0x20) - U'a' + 10);
            ++p;
            ++length;
        }
        // A "." after digits starts an embedded IPv4 address: the digits are reread as decimal,
        // and two pieces must still be free, so piece may be at most 6.
        if (at(p) == U'.' && !eof()) {
            if (length == 0)
                return bad;
            p -= length;
            if (piece > 6)
                return bad;
            int numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == U'.' && numbers_seen < 4)
                        ++p;
                    else
                        return bad;
                }
                // Every dotted part needs a digit, so "1..2" or a trailing "." fails.
                if (eof() || !is_ascii_digit(at(p)))
                    return bad;
                // "0" alone is allowed but a zero followed by more digits ("01") is refused, and
                // each part must stay at most 255.
                while (!eof() && is_ascii_digit(at(p))) {
                    const unsigned number = at(p) - U'0';
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return bad;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return bad;
                    ++p;
                }
                // Two dotted parts fill one piece, high byte first: "192.168" gives 0xC0A8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return bad;
            // The dotted form must end the address; break skips the store below because its pieces
            // are already written.
            break;
        } else if (!eof() && at(p) == U':') {
            // A single ":" separates pieces; one at the very end, as in "1:", fails.
            ++p;
            if (eof())
                return bad;
        } else if (!eof()) {
            return bad;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces read after "::" to the end. Example "1::2": address holds 1, 0, 2 with
    // compress 2 and piece 3, so one swap moves the 2 to index 7 and leaves zeros between.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad;
    }

    // Serialise, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> zero_start;
    // Starting best_len at 1 means a lone zero piece is never compressed, and the strict > keeps
    // the first of equally long runs.
    std::size_t best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_len) {
            best_len = j - i;
            zero_start = i;
        }
        i = j;
    }
    std::string out = "[";
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        // A run at index 0 needs "::" because no earlier piece wrote a colon; elsewhere the
        // previous piece already wrote one. Jumping to the run's end also covers a run reaching
        // index 7, giving "[1::]".
        if (zero_start && i == *zero_start) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        bool started = false;
        // Leading zero nibbles are dropped, but shift 0 always writes, so a zero piece prints "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            if (nibble || started || shift == 0) {
                out.push_back(hex[nibble]);
                started = true;
            }
        }
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Opaque hosts keep their text: only forbidden code points are refused and the rest is
// percent-encoded with the C0 control set.
Result<std::string> parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input)
        if (is_forbidden_host_code_point(c))
            return Error{"host contains a forbidden code point"};
    return percent_encode(input, EncodeSet::c0_control);
}

} // namespace

// Bracketed input is tried as IPv6 before is_opaque is looked at, so opaque hosts take that path
// too. Domains are then percent-decoded, mapped to ASCII with UTS 46, checked for forbidden code
// points and finally read as IPv4 when the last label is numeric.
Result<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == U'[') {
        if (input.back() != U']' || input.size() < 2)
            return Error{"unterminated IPv6 address"};
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque)
        return parse_opaque_host(input);
    if (input.empty())
        return Error{"empty host"};
    // Plain ASCII without "%" comes out of the decoding steps unchanged.
    const bool plain =
        std::all_of(input.begin(), input.end(), [](char32_t c) { return c < 0x80 && c != U'%'; });
    std::u32string decoded;
    // Decoding goes through UTF-8 bytes because escapes stand for bytes: "%C3%A9" ends up as the
    // single code point U+00E9.
    if (!plain)
        decoded = utf8_decode(percent_decode(utf8_encode(input)));
    auto ascii = uts46_to_ascii(plain ? input : std::u32string_view(decoded), false);
    if (!ascii)
        return ascii;
    // Widened back to code points so the shared code-point predicates and ends_in_a_number can
    // read it.
    const std::u32string wide(ascii->begin(), ascii->end());
    for (char32_t c : wide)
        if (is_forbidden_domain_code_point(c))
            return Error{"host contains a forbidden code point"};
    if (ends_in_a_number(wide))
        return parse_ipv4(wide);
    return ascii;
}

} // namespace casement::url::detail

namespace casement::url {

// Decodes UTF-8 and applies ToASCII; be_strict turns on the hyphen and DNS length checks that host
// parsing leaves off.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    return detail::uts46_to_ascii(detail::utf8_decode(domain), be_strict);
}

} // namespace casement::url
