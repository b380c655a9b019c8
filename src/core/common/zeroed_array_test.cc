#include "core/common/zeroed_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/common/errors.h"

namespace avalanche {
namespace {

// Sizes on both sides of each way of getting the memory: calloc, 4 KiB pages,
// 2 MiB pages, and 2 MiB pages that the size does not fill.
constexpr size_t kSizes[] = {
    1,
    4095,
    (size_t{256} << 10) - 1,
    size_t{256} << 10,
    (size_t{1} << 20) - 1,
    size_t{1} << 20,
    (size_t{2} << 20) + 1,
    2'101'248,
    (size_t{4} << 20) + 4096,
};

uint8_t Pattern(size_t array, size_t i) {
  return static_cast<uint8_t>(array * 31 + i % 251 + 1);
}

TEST(ZeroedArrayTest, StartsZeroAndHoldsWhatIsWrittenBesideOtherArrays) {
  // Many arrays alive at once, then every other one released: an array that
  // gave back more than it had would take a neighbour's pages (or the
  // program's) with it.
  std::vector<ZeroedArray<uint8_t>> arrays;
  for (int round = 0; round < 3; ++round) {
    for (const size_t size : kSizes) arrays.emplace_back(size);
  }
  for (int round = 0; round < 16; ++round) arrays.emplace_back(2'101'248);
  for (size_t a = 0; a < arrays.size(); ++a) {
    ASSERT_TRUE(std::all_of(arrays[a].begin(), arrays[a].end(), [](uint8_t b) { return b == 0; }))
        << arrays[a].size();
    for (size_t i = 0; i < arrays[a].size(); ++i) arrays[a][i] = Pattern(a, i);
  }
  for (size_t a = 0; a < arrays.size(); a += 2) arrays[a] = ZeroedArray<uint8_t>();
  for (size_t a = 1; a < arrays.size(); a += 2) {
    for (size_t i = 0; i < arrays[a].size(); ++i) {
      ASSERT_EQ(arrays[a][i], Pattern(a, i)) << arrays[a].size() << " at " << i;
    }
  }
}

TEST(ZeroedArrayTest, ElementsAndMoves) {
  ZeroedArray<uint32_t> counts(600'000);
  EXPECT_EQ(counts.size(), 600'000U);
  counts[599'999] = 7;
  ZeroedArray<uint32_t> moved(std::move(counts));
  EXPECT_EQ(counts.size(), 0U);  // NOLINT(bugprone-use-after-move): a moved-from array is empty
  EXPECT_EQ(counts.data(), nullptr);
  EXPECT_EQ(moved[599'999], 7U);
  ZeroedArray<uint32_t> other(3);
  other = std::move(moved);
  EXPECT_EQ(other.size(), 600'000U);
  EXPECT_EQ(other[599'999], 7U);
  EXPECT_EQ(ZeroedArray<uint32_t>().size(), 0U);
}

TEST(ZeroedArrayTest, SizesPastTheAddressSpaceAreOutOfMemory) {
  EXPECT_THROW(ZeroedArray<uint32_t>(SIZE_MAX / 2), OutOfMemoryError);
  EXPECT_THROW(ZeroedArray<uint8_t>(SIZE_MAX - 1), OutOfMemoryError);
  EXPECT_THROW(ZeroedArray<uint8_t>(size_t{1} << 62), OutOfMemoryError);
}

}  // namespace
}  // namespace avalanche
