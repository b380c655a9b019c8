/*
 * Checks bit numbering, range errors and whole-byte counting at the edges of buffers of several
 * sizes, the 65-byte TWorkBuf among them.
 */
#include "core/counting/bits.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/common/errors.h"
#include "core/common/work_buf.h"

namespace avalanche {
namespace {

TEST(FlipBitTest, NumbersBitsFromOneWithinBytesFromTheLowestBit) {
  // For n = 12, m is 11: byte 1, bit 3, mask 8. n = 520 is the top bit of the last byte.
  const struct {
    int32_t n;
    size_t byte;
    uint8_t mask;
  } cases[] = {{1, 0, 1}, {8, 0, 128}, {9, 1, 1}, {12, 1, 8}, {520, 64, 128}};
  for (const auto& c : cases) {
    TWorkBuf buffer{};
    FlipBit(buffer, c.n);
    TWorkBuf expected{};
    expected[c.byte] = c.mask;
    EXPECT_EQ(buffer, expected) << c.n;
    FlipBit(buffer, c.n);
    EXPECT_EQ(buffer, TWorkBuf{}) << c.n;
  }
}

TEST(FlipBitTest, BitsOutsideTheBufferAreRangeErrors) {
  TWorkBuf buffer{};
  EXPECT_THROW(FlipBit(buffer, 0), RangeError);
  // Here m = -8 has remainder 0, so the byte index -1 is what throws.
  EXPECT_THROW(FlipBit(buffer, -7), RangeError);
  EXPECT_THROW(FlipBit(buffer, 521), RangeError);  // byte 65
  EXPECT_THROW(FlipBit(buffer, INT32_MAX), RangeError);
  // n - 1 does not fit in 32 bits, so the subtraction throws before any range check.
  EXPECT_THROW(FlipBit(buffer, INT32_MIN), IntOverflowError);
  EXPECT_EQ(buffer, TWorkBuf{});
  std::array<uint8_t, 64> line{};  // a primitive library's buffer
  EXPECT_THROW(FlipBit(line, 513), RangeError);
  EXPECT_EQ(line, (std::array<uint8_t, 64>{}));
}

TEST(FlipBitTest, TheLastBitOfAnyBufferIsReached) {
  for (const size_t size : {size_t{1}, size_t{64}, size_t{65}, size_t{40000}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> buffer(size, 0);
    const auto last = static_cast<int32_t>(8 * size);
    FlipBit(buffer, last);
    EXPECT_EQ(buffer.back(), 128);
    EXPECT_THROW(FlipBit(buffer, last + 1), RangeError);
    std::vector<uint8_t> ones(size, 0xFF);
    // One set bit against all ones leaves 8 * size - 1 differences: for size 1, 128 ^ 255 = 127,
    // seven bits.
    EXPECT_EQ(HammingDistance(buffer, ones, last), last - 1);
    // Eight more bits add a whole byte past the end; fewer would be ignored, not rejected.
    EXPECT_THROW(HammingDistance(buffer, ones, last + 8), RangeError);
  }
}

TEST(HammingDistanceTest, CountsWholeBytesOnly) {
  TWorkBuf zeros{};
  TWorkBuf ones{};
  ones.fill(0xFF);
  // 23 div 8 is 2 bytes, hence 16; -9 div 8 is -1, so the loop does not run.
  const struct {
    int32_t nbits;
    int32_t distance;
  } cases[] = {{16, 16}, {23, 16}, {7, 0}, {8, 8}, {0, 0}, {-9, 0}, {512, 512}};
  for (const auto& c : cases)
    EXPECT_EQ(HammingDistance(zeros, ones, c.nbits), c.distance) << c.nbits;
  TWorkBuf some{};
  some[0] = 0b1011'0001;
  some[2] = 0x0F;
  EXPECT_EQ(HammingDistance(zeros, some, 24), 8);
  EXPECT_EQ(HammingDistance(some, some, 24), 0);
  // 528 bits are 66 bytes, one more than either buffer holds.
  EXPECT_THROW(HammingDistance(zeros, ones, 528), RangeError);
  const std::array<uint8_t, 2> two{};
  EXPECT_THROW(HammingDistance(zeros, two, 24), RangeError) << "past the shorter buffer";
  EXPECT_THROW(HammingDistance(two, zeros, 24), RangeError);
}

}  // namespace
}  // namespace avalanche
