/*
 * Non-template entry points that run SipHash-1-3 with 128-bit output over a string_view or a byte
 * span.
 */
#include "casement/core/siphash.hpp"

namespace casement {

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
    return siphash128<1, 3>(k0, k1, bytes.data(), bytes.size());
}

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> bytes) noexcept {
    return siphash128<1, 3>(k0, k1, bytes.data(), bytes.size());
}

} // namespace casement
