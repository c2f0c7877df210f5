#pragma once
// Hash-and-displace perfect-hash map over constant data. A build step lays out the
// displacements and entries so that every key's computed index is its own entry; a lookup is
// one SipHash, one index computation and one key comparison, with no probing.

#include "casement/core/siphash.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace casement {

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

template <class V> struct PerfectHashEntry {
    std::string_view key;
    V value;
};

// The three 32-bit parts of a key's hash: g picks the bucket, f1 and f2 feed the index.
struct PerfectHashParts {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

inline PerfectHashParts perfect_hash_parts(std::string_view key, std::uint64_t seed) noexcept {
    const SipHash128 h = siphash13_128(0, seed, key);
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

// Unsigned 32-bit wrapping arithmetic, as the generator computes it.
constexpr std::uint32_t perfect_hash_displace(const PerfectHashParts& p,
                                              const Displacement& d) noexcept {
    return p.f1 * d.d1 + p.f2 + d.d2;
}

template <class V> struct PerfectHashMap {
    std::span<const Displacement> displacements;
    std::span<const PerfectHashEntry<V>> entries;
    std::uint64_t seed = 0;

    // The entry for key, or nullptr. The key's bytes are hashed exactly as given.
    const PerfectHashEntry<V>* find(std::string_view key) const noexcept {
        if (displacements.empty() || entries.empty())
            return nullptr;
        const PerfectHashParts p = perfect_hash_parts(key, seed);
        const Displacement& d = displacements[p.g % displacements.size()];
        const std::size_t index = perfect_hash_displace(p, d) % entries.size();
        const PerfectHashEntry<V>& entry = entries[index];
        return entry.key == key ? &entry : nullptr;
    }

    const V* get(std::string_view key) const noexcept {
        const auto* entry = find(key);
        return entry ? &entry->value : nullptr;
    }
};

} // namespace casement
