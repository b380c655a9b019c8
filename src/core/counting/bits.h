// Bit numbering of byte buffers: bit n (from 1) is bit (n - 1) mod 8, counted
// from the least significant bit, of byte (n - 1) div 8.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace avalanche {

inline constexpr std::array<uint8_t, 8> BitMask = {1, 2, 4, 8, 16, 32, 64, 128};

// Inverts bit n of buffer. RangeError when n is below 1 or its byte lies
// outside buffer.
void FlipBit(std::span<uint8_t> buffer, int32_t n);

// The number of differing bits of x and y over their first nbits div 8 whole
// bytes (0 when nbits is below 8); the bits of a last partial byte are not
// looked at. RangeError when a byte lies outside either buffer.
int32_t HammingDistance(std::span<const uint8_t> x, std::span<const uint8_t> y, int32_t nbits);

}  // namespace avalanche
