#include "casement/core/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using casement::SipHash128;

// The reference key 00 01 .. 0f and messages 00 01 .. (n-1), as in the published vectors.
constexpr std::uint64_t REF_K0 = 0x0706050403020100ULL;
constexpr std::uint64_t REF_K1 = 0x0f0e0d0c0b0a0908ULL;

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> m(n);
    for (std::size_t i = 0; i < n; ++i)
        m[i] = static_cast<std::uint8_t>(i);
    return m;
}

// The 16 output bytes in emitted order (first word, then second, each little-endian).
std::string hex_bytes(const SipHash128& h) {
    std::string out;
    char buf[3];
    for (const std::uint64_t w : {h.h1, h.h2})
        for (int i = 0; i < 8; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>((w >> (8 * i)) & 0xff));
            out += buf;
        }
    return out;
}

static_assert(casement::siphash64<2, 4, std::uint8_t>(REF_K0, REF_K1, nullptr, 0) ==
                  0x726fdb47dd0e0e31ULL,
              "usable at compile time");

TEST(SipHash, ReferenceVectors24Out64) {
    const struct {
        std::size_t length;
        std::uint64_t expected;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {1, 0x74f839c593dc67fdULL},
        {8, 0x93f5f5799a932462ULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& c : cases) {
        const auto m = counting(c.length);
        EXPECT_EQ((casement::siphash64<2, 4>(REF_K0, REF_K1, m.data(), m.size())), c.expected)
            << "length " << c.length;
    }
}

TEST(SipHash, ReferenceVectors24Out128) {
    const auto empty = counting(0);
    const auto one = counting(1);
    EXPECT_EQ(hex_bytes(casement::siphash128<2, 4>(REF_K0, REF_K1, empty.data(), empty.size())),
              "a3817f04ba25a8e66df67214c7550293");
    EXPECT_EQ(hex_bytes(casement::siphash128<2, 4>(REF_K0, REF_K1, one.data(), one.size())),
              "da87c1d86b99af44347659119b22fc45");
}

// SipHash-1-3 with a zero key and 64-bit output, as computed by a widely deployed independent
// implementation (a scripting runtime's bytes hash with its hash seed fixed at zero).
TEST(SipHash, Rounds13Out64MatchesIndependentImplementation) {
    const struct {
        std::string message;
        std::uint64_t expected;
    } cases[] = {
        {"a", 4644417185603328019ULL},
        {"/index.html", 4615160932286198282ULL},
        {"hello world, siphash", static_cast<std::uint64_t>(-7597993476975452939LL)},
    };
    for (const auto& c : cases)
        EXPECT_EQ((casement::siphash64<1, 3>(0, 0, c.message.data(), c.message.size())), c.expected)
            << c.message;
    const auto m = counting(64);
    EXPECT_EQ((casement::siphash64<1, 3>(0, 0, m.data(), m.size())), 8493894268803903686ULL);
}

// SipHash-1-3-128: the 128-bit tweaks (0xee, 0xdd) are checked by the 2-4 vectors above and
// the 1-3 rounds by the 64-bit vectors; these pin the combination against a separately
// written model of the reference algorithm.
TEST(SipHash, Rounds13Out128Pinned) {
    const std::uint64_t seed = 0xe207de9eb6020399ULL;
    EXPECT_EQ(casement::siphash13_128(0, seed, std::string_view("/index.html")),
              (SipHash128{0x67e90f015ba0187fULL, 0x8e34b778be836062ULL}));
    EXPECT_EQ(casement::siphash13_128(0, seed, std::string_view()),
              (SipHash128{0x10fd2c74887d5117ULL, 0x5f63b105609ddb8dULL}));
    const auto m15 = counting(15);
    EXPECT_EQ(casement::siphash13_128(REF_K0, REF_K1, m15),
              (SipHash128{0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL}));
    const auto m64 = counting(64);
    EXPECT_EQ(casement::siphash13_128(REF_K0, REF_K1, m64),
              (SipHash128{0x36a54a4bf2de5312ULL, 0xc2666aba59a7c84eULL}));
}

TEST(SipHash, TextAndByteOverloadsAgreeOnHighBytes) {
    const std::string text = "\xff\x80/caf\xc3\xa9";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(casement::siphash13_128(1, 2, text), casement::siphash13_128(1, 2, bytes));
}

} // namespace
