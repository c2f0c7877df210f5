#pragma once
// Z85 text encoding of binary data (ZeroMQ RFC 32): every 4 bytes, read as a big-endian
// 32-bit number, become 5 characters of an 85-character alphabet, most significant first.

#include "casement/core/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace casement {

// Fails unless the input's length is a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// Fails unless the text's length is a multiple of 5 and every character and group is valid.
Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

} // namespace casement
