// The fixed work buffer every block and key is copied into before it is
// changed or encrypted: 65 bytes, enough for the longest block or key
// (512 bits) with one byte to spare.
#pragma once

#include <array>
#include <cstdint>

namespace avalanche {

using TWorkBuf = std::array<uint8_t, 65>;

}  // namespace avalanche
