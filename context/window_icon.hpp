#pragma once
// The default window icon: the 32 px image of the application's icon set, decoded at build
// time (tools/gen_window_icon) from icons/32x32.png into constant data.

#include "casement/core/context.hpp"

#include <cstdint>

namespace ovn {

inline constexpr std::uint32_t WINDOW_ICON_SIZE = 32;

// 32 x 32 straight RGBA, rows top to bottom; the pixels live in static storage for the whole
// process, so every window and the tray may borrow them.
extern const casement::Image DEFAULT_WINDOW_ICON;

} // namespace ovn
