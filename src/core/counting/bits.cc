/*
 * Inverts single bits of a byte buffer and counts the bits in which two buffers differ, with each
 * byte position range-checked before it is used.
 */
#include "core/counting/bits.h"

#include "core/common/checked.h"

namespace avalanche {
namespace {

size_t ByteIndex(int32_t index, size_t buffer_size) {
  if (index < 0 || static_cast<size_t>(index) >= buffer_size) throw RangeError();
  return static_cast<size_t>(index);
}

}  // namespace

void FlipBit(std::span<uint8_t> buffer, int32_t n) {
  const int32_t m = CheckedSub(n, 1);
  const int32_t bit = m % 8;
  // Division truncates toward zero, so n = 0 gives m = -1 with byte index 0; just the negative
  // remainder shows it is out of range.
  if (bit < 0) throw RangeError();
  buffer[ByteIndex(m / 8, buffer.size())] ^= BitMask[static_cast<size_t>(bit)];
}

int32_t HammingDistance(std::span<const uint8_t> x, std::span<const uint8_t> y, int32_t nbits) {
  int32_t count = 0;
  const int32_t whole_bytes = nbits / 8;
  for (int32_t p = 0; p < whole_bytes; ++p) {
    const auto v = static_cast<uint8_t>(x[ByteIndex(p, x.size())] ^ y[ByteIndex(p, y.size())]);
    for (const uint8_t mask : BitMask) {
      if ((v & mask) != 0) count = CheckedAdd(count, 1);
    }
  }
  return count;
}

}  // namespace avalanche
