/*
 * Declares the SemVer record and parse_semver. Defaulted equality compares every field, build
 * metadata included.
 */
#pragma once
// Semantic Versioning 2.0.0.

#include "casement/core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace casement {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release; // identifiers between "-" and "+"
    std::vector<std::string> build;       // identifiers after "+"
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

Result<SemVer> parse_semver(std::string_view text);

} // namespace casement
