// UTF-8 coding and percent-encoding for the URL parser, and the one UTF-8 check.

#include "casement/core/url.hpp"
#include "casement/core/url_detail.hpp"
#include "casement/core/utf8.hpp"

namespace casement::url::detail {

// Walks the bytes with a small state machine: a lead byte sets how many continuation bytes are
// needed and the first payload bits, and each accepted continuation shifts six more bits into cp;
// for example C3 A9 gives 0x03 << 6 | 0x29 = U+00E9.
std::u32string utf8_decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t cp = 0;
    int needed = 0;
    int seen = 0;
    // Allowed range for the next continuation byte; only the first one after E0, ED, F0 or F4 is
    // narrowed, which rules out overlong forms, surrogates and values past U+10FFFF before any
    // bits are kept.
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (b < 0x80) {
                out.push_back(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0)
                    lower = 0xA0;
                if (b == 0xED)
                    upper = 0x9F;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0)
                    lower = 0x90;
                if (b == 0xF4)
                    upper = 0x8F;
                needed = 3;
                cp = b & 0x07;
            } else {
                // C0, C1, F5 to FF and stray continuation bytes each become one U+FFFD on their
                // own.
                out.push_back(0xFFFD);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte that broke the sequence starts over on its own.
            cp = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(0xFFFD);
            // Stepping back makes the loop read the offending byte again as a possible lead; i is
            // at least 1 here because a lead byte came first. E0 80 thus yields two U+FFFD: 80 is
            // below the narrowed lower bound A0, then fails again as a lead.
            --i;
            continue;
        }
        // The narrowed bounds hold only for the second byte of a sequence, so they are widened
        // again once it is accepted.
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            out.push_back(cp);
            cp = 0;
            needed = seen = 0;
        }
    }
    // A sequence cut off by the end of the input adds a single U+FFFD, however many bytes it
    // lacked.
    if (needed != 0)
        out.push_back(0xFFFD);
    return out;
}

void utf8_append(std::string& out, char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD; // lone surrogates are not scalar values
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        utf8_append(out, 0xFFFD);
    }
}

std::string utf8_encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        utf8_append(out, c);
    return out;
}

std::string_view utf8_cut(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    // When the cut point falls on a continuation byte it moves back to that character's lead. For
    // "aé" (61 C3 A9), a cut at 2 sees A9 and returns "a".
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) {
        --bytes; // a continuation byte: the character began before it
    }
    return text.substr(0, bytes);
}

// Every code point outside printable ASCII is in all sets. After that, each set's own extra
// characters are tested in turn, and the function returns false as soon as it reaches the set that
// was asked for; later tests only apply to larger sets.
bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E)
        return true;
    if (set == EncodeSet::c0_control)
        return false;
    if (set == EncodeSet::fragment)
        return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    // query and everything built on it
    if (c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>')
        return true;
    // The query set stops here; the special-query set adds only the apostrophe.
    switch (set) {
    case EncodeSet::query:
        return false;
    case EncodeSet::special_query:
        return c == U'\'';
    default:
        break;
    }
    if (c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}')
        return true;
    if (set == EncodeSet::path)
        return false;
    // The range '[' to '^' covers [, backslash, ] and ^.
    if (c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' || (c >= U'[' && c <= U'^') ||
        c == U'|')
        return true;
    if (set == EncodeSet::userinfo)
        return false;
    if ((c >= U'$' && c <= U'&') || c == U'+' || c == U',')
        return true;
    if (set == EncodeSet::component)
        return false;
    return c == U'!' || (c >= U'\'' && c <= U')') || c == U'~';
}

void percent_encode_append(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        // Reaching here means c is printable ASCII, because in_encode_set is true for everything
        // else, so one byte holds it.
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string bytes;
    utf8_append(bytes, c);
    for (unsigned char b : bytes) {
        out.push_back('%');
        // Each UTF-8 byte becomes "%" and two upper-case hex digits, so U+00E9 becomes "%C3%A9".
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
}

std::string percent_encode(std::u32string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        percent_encode_append(out, c, set);
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 turns 'A' to 'F' into 'a' to 'f'; other characters that the OR changes
    // still fail the range check below and give -1.
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Escapes that are malformed, such as "%zz", a lone "%" or "%4" at the end, are copied as
        // they stand, while "%41" becomes "A".
        if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
            hex_value(bytes[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    // A domain also rules out the C0 controls, '%' and DEL, on top of every forbidden host code
    // point.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

} // namespace casement::url::detail

namespace casement::url {

std::optional<std::string> percent_decode_strict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // hi is read only when two characters follow the '%', and lo only when hi is a hex digit,
        // so a negative lo covers every malformed case, such as "%" or "%4g".
        const int hi = i + 2 < text.size() ? detail::hex_value(text[i + 1]) : -1;
        const int lo = hi >= 0 ? detail::hex_value(text[i + 2]) : -1;
        if (lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

} // namespace casement::url

namespace casement {

// The lead byte's bit pattern gives the length. Length alone does not prove validity, so the
// decoded value is checked afterwards for overlong forms, surrogates and values past U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last continuation byte, so it must lie inside the text.
        if (i + extra >= text.size()) {
            return false; // truncated sequence
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t MIN_FOR_LENGTH[] = {0, 0x80, 0x800, 0x10000};
        // MIN_FOR_LENGTH is indexed by the number of continuation bytes. C0 80 decodes to 0, below
        // 0x80, and ED A0 80 decodes to U+D800, a surrogate; both return false.
        if (cp < MIN_FOR_LENGTH[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace casement
