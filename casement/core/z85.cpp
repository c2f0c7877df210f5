/*
 * Converts between bytes and Z85 text: each 4-byte big-endian group becomes five base-85 digits,
 * most significant first, and decoding reverses this through a byte-to-digit table built at
 * compile time. Both functions refuse lengths that are not whole groups, and decoding also refuses
 * foreign characters and groups above 32 bits.
 */
#include "casement/core/z85.hpp"

#include <array>

namespace casement {
namespace {

constexpr std::string_view ALPHABET =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(ALPHABET.size() == 85);

// Every byte outside the alphabet maps to -1, so decoding tests membership and gets the digit
// value with one lookup.
constexpr std::array<int, 256> make_digits() {
    std::array<int, 256> digits{};
    for (auto& d : digits) {
        d = -1;
    }
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        digits[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
    }
    return digits;
}
constexpr std::array<int, 256> DIGITS = make_digits();

} // namespace

Result<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) {
        return Error{"Z85 encodes whole groups of 4 bytes"};
    }
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Filled from the last slot backward, so the first character holds the highest power of
        // 85; a value of 0 gives "00000".
        for (int k = 4; k >= 0; --k) {
            group[k] = ALPHABET[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

Result<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
    if (text.size() % 5 != 0) {
        return Error{"Z85 text comes in whole groups of 5 characters"};
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        // 64 bits because five digits reach 85^5 - 1, about 4.4 billion, past 2^32 - 1, so an
        // oversized group is caught below instead of wrapping.
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            const int digit = DIGITS[static_cast<unsigned char>(text[i + k])];
            if (digit < 0) {
                return Error{"not a Z85 character"};
            }
            value = value * 85 + static_cast<std::uint64_t>(digit);
        }
        if (value > 0xFFFFFFFFu) {
            return Error{"Z85 group out of range"}; // "%%%%%" and the like overflow 32 bits
        }
        // Unpacked big-endian, mirroring the encoder's packing.
        out.push_back(static_cast<std::uint8_t>(value >> 24));
        out.push_back(static_cast<std::uint8_t>(value >> 16));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

} // namespace casement
