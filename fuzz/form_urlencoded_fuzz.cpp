// application/x-www-form-urlencoded parsing.
//
// Input: the whole body. Names and values come out as UTF-8 whatever the bytes were (bad
// sequences become U+FFFD), and never longer than three bytes per input byte.

#include "casement/core/url.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Checks strict UTF-8 and returns true on empty input; lead bytes C0, C1 and F5 to FF never start
// a valid sequence.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs bytes i through i+n, so i+n must be below the size: with size 2, i 0
        // and n 1, index 1 exists.
        if (i + n >= s.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (t & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800, so it is overlong; two-byte overlongs are already
        // refused by the C2 lower bound.
        const bool overlong = (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000);
        // Surrogates are refused, and so is F4 90 80 80, which decodes to 0x110000.
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = ovn::fuzz::as_text(data, size);
    const auto pairs = casement::url::parse_form_urlencoded(input);
    std::size_t total = 0;
    for (const auto& [name, value] : pairs) {
        ovn::fuzz::check(is_utf8(name), "names are UTF-8", name);
        ovn::fuzz::check(is_utf8(value), "values are UTF-8", value);
        total += name.size() + value.size();
    }
    // The bound holds for the sum over all pairs: a lone byte FF becomes U+FFFD, three bytes.
    ovn::fuzz::check(total <= 3 * size, "output stays within three bytes per input byte");
    return 0;
}
