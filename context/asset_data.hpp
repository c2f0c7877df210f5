#pragma once
// The page table that gen_assets writes at build time (compressed pages, perfect-hash layout).

#include "casement/core/perfect_hash.hpp"

#include <cstdint>
#include <span>

namespace ovn::detail {

casement::PerfectHashMap<std::span<const std::uint8_t>> generated_pages() noexcept;

} // namespace ovn::detail
