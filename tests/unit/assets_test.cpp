/*
 * Tests the program's asset table and the framework's path-to-key rules. The table's single entry
 * is stored compressed and decoded on each lookup, and the result must equal the splash page in
 * the source tree; every other key finds nothing. TestTable wraps arbitrary stored bytes in a
 * one-entry table, which shows that a stream that does not decode completely counts as not found.
 * The last tests show that every path, through the final "/index.html" key, is served the splash
 * page.
 */
#include "casement/core/assets.hpp"
#include "context/asset_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened fails the test but still returns, as an empty vector that then
// fails the comparisons.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes splash_source() {
    return read_file(std::filesystem::path(OVN_SOURCE_DIR) / "splash" / "index.html");
}

// The first entry's stored, still compressed bytes, or empty when the table has no entries;
// callers check the size themselves.
Bytes stored_splash() {
    const auto entries = ovn::make_asset_table().all_entries();
    if (entries.empty())
        return {};
    return Bytes(entries[0].second.begin(), entries[0].second.end());
}

// A one-page table over the given stored bytes, key "/t".
struct TestTable {
    // Declared first so that it is built before entries, whose span points into it, because
    // members are initialised in declaration order.
    Bytes stored;
    std::array<casement::Displacement, 1> displacements{{{0, 0}}};
    std::array<casement::PerfectHashEntry<std::span<const std::uint8_t>>, 1> entries;
    // Built last over views of the members above, so a TestTable must stay alive while its table
    // is used.
    ovn::AssetTable table;

    // The second and third arguments give the table no global and no per-page security hashes.
    explicit TestTable(Bytes bytes)
        : stored(std::move(bytes)), entries{{{"/t", stored}}},
          table({displacements, entries, 99}, {}, {{}, {}, 99}) {}
};

TEST(AssetTable, SplashKeyDecodesToTheSourcePage) {
    const auto table = ovn::make_asset_table();
    const auto page = table.lookup(ovn::SPLASH_ASSET_KEY);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, splash_source());
    // Decoded anew each time: a second call gives the same bytes.
    EXPECT_EQ(table.lookup("/index.html"), page);
}

// Lookup is exact: a change of case, a missing, doubled or trailing slash, a kept trailing NUL
// (the view is 12 characters long) and nearby names all miss.
TEST(AssetTable, OtherKeysFindNothing) {
    const auto table = ovn::make_asset_table();
    for (const std::string_view key :
         {std::string_view("index.html"), std::string_view("/INDEX.HTML"),
          std::string_view("/Index.html"), std::string_view("/index.htm"),
          std::string_view("/index.html/"), std::string_view("//index.html"),
          std::string_view("/index.html\0", 12), std::string_view("/"), std::string_view(""),
          std::string_view("/favicon.ico")})
        EXPECT_FALSE(table.lookup(key).has_value()) << key;
}

// Pins the table's layout: one zero displacement pair, a fixed seed, and an empty page-hash map
// that reuses the pages' seed.
TEST(AssetTable, FixedContents) {
    const auto table = ovn::make_asset_table();
    ASSERT_EQ(table.pages.displacements.size(), 1u);
    EXPECT_EQ(table.pages.displacements[0].d1, 0u);
    EXPECT_EQ(table.pages.displacements[0].d2, 0u);
    EXPECT_EQ(table.pages.seed, 0xe207de9eb6020399ULL);
    EXPECT_TRUE(table.global_security_hashes.empty());
    EXPECT_TRUE(table.page_security_hashes.displacements.empty());
    EXPECT_TRUE(table.page_security_hashes.entries.empty());
    EXPECT_EQ(table.page_security_hashes.seed, table.pages.seed);
}

// Smaller than the source and decoded back to it, which shows that the entry is held compressed,
// not raw.
TEST(AssetTable, AllEntriesYieldsTheCompressedPage) {
    const auto entries = ovn::make_asset_table().all_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "/index.html");
    const Bytes stored(entries[0].second.begin(), entries[0].second.end());
    EXPECT_LT(stored.size(), splash_source().size());
    EXPECT_EQ(ovn::decode_brotli(stored), splash_source());
}

// RFC 7932 stream header: WBITS is 1 then a 3-bit n (least significant bit first), 17 + n.
TEST(AssetTable, StreamDeclaresA22BitWindow) {
    const Bytes stored = stored_splash();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0] & 1, 1);
    // For example, a first byte whose low bit is 1 and whose next three bits hold 5 gives 17 + 5 =
    // 22.
    EXPECT_EQ(17 + ((stored[0] >> 1) & 7), 22);
}

TEST(AssetTable, SecurityHashesAreEmpty) {
    const auto table = ovn::make_asset_table();
    for (const std::string_view key : {"/index.html", "index.html", "", "/x"})
        EXPECT_TRUE(table.security_hashes(key).empty()) << key;
}

// The global hashes come first, then the page's own; a page without its own entry gets only the
// two global ones, and hashes are kept apart from pages.
TEST(AssetTable, SecurityHashesGlobalThenPageOwn) {
    static constexpr casement::CspHash global[] = {{"sha256", "g1"}, {"sha256", "g2"}};
    static constexpr casement::CspHash own[] = {{"sha384", "p1"}};
    static constexpr casement::Displacement d[] = {{0, 0}};
    static constexpr casement::PerfectHashEntry<std::span<const casement::CspHash>> e[] = {
        {"/a.html", own}};
    const ovn::AssetTable table({}, global, {d, e, 3});
    const auto a = table.security_hashes("/a.html");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].value, "g1");
    EXPECT_EQ(a[1].value, "g2");
    EXPECT_EQ(a[2].value, "p1");
    EXPECT_EQ(table.security_hashes("/b.html").size(), 2u);
    EXPECT_FALSE(table.lookup("/a.html").has_value()); // no pages at all
}

// The untouched stream is checked first, so each failure below comes from the change made to it.
TEST(AssetTable, UndecodableStreamsFindNothing) {
    const Bytes good = stored_splash();
    ASSERT_GT(good.size(), 64u);
    EXPECT_EQ(TestTable(good).table.lookup("/t"), splash_source());

    Bytes truncated(good.begin(), good.end() - 1);
    Bytes half(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes corrupt = good;
    corrupt[0] = 0x11; // header: WBITS escape to the large-window form, invalid here
    Bytes flipped = good;
    for (std::size_t i = 8; i < flipped.size(); i += 7)
        flipped[i] ^= 0xa5;

    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"truncated by one byte", truncated}, {"cut in half", half},
        {"trailing byte", trailing},          {"bad header", corrupt},
        {"flipped bytes", flipped},           {"empty", {}},
        {"garbage", Bytes(300, 0xff)},
    };
    // Each case builds a fresh table; lookup reports nothing, never partial bytes.
    for (const auto& c : cases)
        EXPECT_FALSE(TestTable(c.bytes).table.lookup("/t").has_value()) << c.name;
}

TEST(AssetTable, EmptyStreamDecodesToNothingButIsFound) {
    // The shortest complete stream: 16-bit window, last and empty meta-block.
    const auto page = TestTable(Bytes{0x06}).table.lookup("/t");
    // Found, with an empty body, unlike the empty input above, which is not found: a valid empty
    // stream and no stream differ.
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->empty());
}

// Candidates in order: the path with a leading slash and no trailing one, then with ".html", then
// its "index.html", and finally the root "/index.html".
TEST(AssetKeys, CandidateOrder) {
    EXPECT_EQ(casement::asset_keys_for_path("/a/b/"),
              (std::vector<std::string>{"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}));
    EXPECT_EQ(casement::asset_keys_for_path("x"),
              (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));
    EXPECT_EQ(casement::asset_keys_for_path("index.html").front(), "/index.html");
}

// The page served for a path as the framework serves it: the first of its keys found.
std::optional<Bytes> served(const ovn::AssetTable& table, const std::vector<std::string>& keys) {
    // The first key that decodes wins, so later keys are tried only when the earlier ones find
    // nothing.
    for (const auto& key : keys)
        if (auto page = table.lookup(key))
            return page;
    return std::nullopt;
}

// Served through the framework, every path of the own origin ends on the loading page.
TEST(AssetKeys, EveryPathResolvesToTheSplashPage) {
    const auto table = ovn::make_asset_table();
    const Bytes source = splash_source();
    // Each of these misses every specific key, so the final "/index.html" candidate serves them;
    // "/INDEX.HTML" lands there through that fallback, not through any folding of case.
    for (const std::string_view path :
         {"index.html", "/index.html", "/", "", "/x", "/a/b/", "//", "/x.html", "/INDEX.HTML"}) {
        const auto page = served(table, casement::asset_keys_for_path(path));
        ASSERT_TRUE(page.has_value()) << path;
        EXPECT_EQ(*page, source) << path;
    }
}

// Paths as requests carry them: decoded first; one that does not decode is no error but a
// path like any other that finds nothing, and so ends on the loading page too.
TEST(AssetKeys, RequestPathsDecodeOrFallBack) {
    EXPECT_EQ(casement::asset_keys_for_request_path("/a%20b/"),
              (std::vector<std::string>{"/a b", "/a b.html", "/a b/index.html", "/index.html"}));
    EXPECT_EQ(casement::asset_keys_for_request_path("/%69ndex.html").front(), "/index.html");
    const auto table = ovn::make_asset_table();
    const Bytes source = splash_source();
    // Bad or cut-off escapes, encoded NULs, high bytes and encoded dot segments all still reach
    // the fallback key.
    for (const std::string_view path : {"/%zz", "/100%", "/%", "/%4", "/a%2", "/%00", "/x%00.html",
                                        "/%FF%FE", "/%2e%2e/index.html"}) {
        const auto page = served(table, casement::asset_keys_for_request_path(path));
        ASSERT_TRUE(page.has_value()) << path;
        EXPECT_EQ(*page, source) << path;
    }
}

} // namespace
