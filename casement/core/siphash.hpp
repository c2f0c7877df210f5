#pragma once
// Keyed SipHash with a choice of compression (C) and finalisation (D) rounds, 64- or 128-bit
// output. The asset table's perfect hash uses SipHash-1-3 with the 128-bit output.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace casement {

// The two output words in the order the reference algorithm emits them.
struct SipHash128 {
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
    friend constexpr bool operator==(const SipHash128&, const SipHash128&) = default;
};

namespace siphash_detail {

struct State {
    std::uint64_t v0, v1, v2, v3;

    constexpr void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    template <int C> constexpr void compress(std::uint64_t m) noexcept {
        v3 ^= m;
        for (int i = 0; i < C; ++i)
            round();
        v0 ^= m;
    }

    template <int D> constexpr std::uint64_t finish() noexcept {
        for (int i = 0; i < D; ++i)
            round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// Runs the compression over all bytes (final block included) and returns the state ready
// for finalisation. Byte is char or unsigned char; blocks are read little-endian.
template <int C, class Byte>
constexpr State absorb(std::uint64_t k0, std::uint64_t k1, const Byte* data, std::size_t size,
                       bool wide) noexcept {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    if (wide)
        s.v1 ^= 0xee;
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i]));
    };
    const std::size_t whole = size - size % 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < 8; ++i)
            m |= byte(at + i) << (8 * i);
        s.compress<C>(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
    for (std::size_t i = 0; i < size % 8; ++i)
        last |= byte(whole + i) << (8 * i);
    s.compress<C>(last);
    return s;
}

} // namespace siphash_detail

template <int C, int D, class Byte>
constexpr std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, const Byte* data,
                                  std::size_t size) noexcept {
    siphash_detail::State s = siphash_detail::absorb<C>(k0, k1, data, size, false);
    s.v2 ^= 0xff;
    return s.finish<D>();
}

template <int C, int D, class Byte>
constexpr SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, const Byte* data,
                                std::size_t size) noexcept {
    siphash_detail::State s = siphash_detail::absorb<C>(k0, k1, data, size, true);
    s.v2 ^= 0xee;
    SipHash128 out;
    out.h1 = s.finish<D>();
    s.v1 ^= 0xdd;
    out.h2 = s.finish<D>();
    return out;
}

// SipHash-1-3, 128-bit output, over the bytes exactly as given.
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> bytes) noexcept;

} // namespace casement
