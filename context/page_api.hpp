#pragma once

#include "casement/js/scripts.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace ovn {

// The framework's page API (core, notification member, opener member), borrowed from the
// program's static data.
inline const std::optional<std::span<const std::string_view>> PAGE_API_SCRIPTS{
    std::span<const std::string_view>(casement::js::PAGE_API)};

} // namespace ovn
