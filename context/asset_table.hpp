#pragma once
// The application's own pages: Brotli-compressed at build time, found by a perfect-hash lookup,
// decoded on demand.

#include "casement/core/assets.hpp"
#include "casement/core/perfect_hash.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ovn {

// The page the main window opens, and the key the table holds it under.
inline constexpr std::string_view SPLASH_PAGE_PATH = "index.html";
inline constexpr std::string_view SPLASH_ASSET_KEY = "/index.html";

using StoredPages = casement::PerfectHashMap<std::span<const std::uint8_t>>;
using PageSecurityHashes = casement::PerfectHashMap<std::span<const casement::CspHash>>;

// Borrows constant data only; owns nothing, so copies and moves are free.
struct AssetTable final : casement::Assets {
    StoredPages pages;
    std::span<const casement::CspHash> global_security_hashes;
    PageSecurityHashes page_security_hashes;

    AssetTable(StoredPages pages, std::span<const casement::CspHash> global_security_hashes,
               PageSecurityHashes page_security_hashes) noexcept
        : pages(pages), global_security_hashes(global_security_hashes),
          page_security_hashes(page_security_hashes) {}

    void prepare(casement::App& app) override;
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
    all_entries() const override;
    std::vector<casement::CspHash> security_hashes(std::string_view key) const override;
};

// The table with the program's fixed contents: the loading page under SPLASH_ASSET_KEY, no
// content-security hashes. Fills in a few fields; no hashing or decoding.
AssetTable make_asset_table() noexcept;

// One complete Brotli stream decoded, or nothing when it is corrupt, truncated or followed by
// stray bytes.
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream);

} // namespace ovn
