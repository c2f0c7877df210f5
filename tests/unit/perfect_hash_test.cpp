#include "casement/core/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using casement::Displacement;
using casement::PerfectHashEntry;
using casement::PerfectHashMap;

TEST(PerfectHash, PartsComeFromBothHashWords) {
    const std::uint64_t seed = 0xe207de9eb6020399ULL;
    const auto h = casement::siphash13_128(0, seed, std::string_view("/index.html"));
    const auto p = casement::perfect_hash_parts("/index.html", seed);
    EXPECT_EQ(p.g, static_cast<std::uint32_t>(h.h1 >> 32));
    EXPECT_EQ(p.f1, static_cast<std::uint32_t>(h.h1 & 0xffffffffu));
    EXPECT_EQ(p.f2, static_cast<std::uint32_t>(h.h2 & 0xffffffffu));
}

// With one (0, 0) pair every key lands on the single entry, whatever the seed: the key
// comparison alone decides.
TEST(PerfectHash, SingleZeroPairComparisonDecides) {
    static constexpr Displacement d[] = {{0, 0}};
    static constexpr PerfectHashEntry<int> e[] = {{"/index.html", 7}};
    const std::string_view others[] = {
        "index.html", "/INDEX.HTML", "/index.html/", "", std::string_view("/index.html\0", 12),
        "/index.htm"};
    for (const std::uint64_t seed :
         {0ULL, 1ULL, 0xe207de9eb6020399ULL, 0xffffffffffffffffULL, 0x8000000000000000ULL}) {
        const PerfectHashMap<int> map{d, e, seed};
        ASSERT_NE(map.get("/index.html"), nullptr) << seed;
        EXPECT_EQ(*map.get("/index.html"), 7);
        for (const auto key : others)
            EXPECT_EQ(map.get(key), nullptr) << seed << " " << key;
    }
}

TEST(PerfectHash, EmptyMapsFindNothing) {
    static constexpr Displacement d[] = {{0, 0}};
    static constexpr PerfectHashEntry<int> e[] = {{"", 1}};
    EXPECT_EQ((PerfectHashMap<int>{{}, {}, 5}.get("")), nullptr);
    EXPECT_EQ((PerfectHashMap<int>{{}, e, 5}.get("")), nullptr); // no displacements
    EXPECT_EQ((PerfectHashMap<int>{d, {}, 5}.get("")), nullptr); // no entries: no division by 0
}

// The bucket is g modulo the pair count and the index is computed in wrapping 32-bit
// arithmetic; large displacements show any widening to 64 bits.
TEST(PerfectHash, IndexUsesBucketPairAndWrapsAt32Bits) {
    const std::uint64_t seed = 42;
    static constexpr Displacement pairs[] = {{0xfffffff1u, 0x89abcdefu}, {0x7654321u, 0xfedcba98u}};
    constexpr std::size_t n = 5;
    // For this key and seed, a 64-bit sum, the other pair and the right computation all give
    // different indexes.
    const std::string key = "/app.css";
    const auto h = casement::siphash13_128(0, seed, std::string_view(key));
    const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
    const Displacement d = pairs[g % 2];
    const std::uint64_t wide = std::uint64_t{static_cast<std::uint32_t>(h.h1)} * d.d1 +
                               static_cast<std::uint32_t>(h.h2) + d.d2;
    const std::size_t expected = static_cast<std::uint32_t>(wide) % n;

    for (std::size_t at = 0; at < n; ++at) {
        std::array<PerfectHashEntry<int>, n> entries{};
        for (std::size_t i = 0; i < n; ++i)
            entries[i] = {"/other", static_cast<int>(i)};
        entries[at] = {key, 100};
        const PerfectHashMap<int> map{pairs, entries, seed};
        const int* found = map.get(key);
        if (at == expected) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, 100);
        } else {
            EXPECT_EQ(found, nullptr) << "entry at " << at << " reached without probing";
        }
    }
}

} // namespace
