#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace ovn {

inline constexpr std::optional<std::span<const std::string_view>> PAGE_API_SCRIPTS = std::nullopt;

} // namespace ovn
