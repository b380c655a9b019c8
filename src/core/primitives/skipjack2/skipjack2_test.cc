/*
 * Checks the table build against a slow model that draws and erases, and the encryption against
 * SkipJackEncrypt16 and one round worked out from the tables. Tests that read PermTable build it
 * first, so they don't depend on the order in which tests run.
 */
#include "core/primitives/skipjack2/skipjack2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "core/primitives/f_table.h"
#include "core/primitives/simple/simple_primitives.h"

namespace avalanche {
namespace {

TEST(PermTableTest, EveryRowIsAPermutationAndTheBuildIsRepeatable) {
  auto first = std::make_unique<TPermTable>();
  auto second = std::make_unique<TPermTable>();
  Generator a(kPermTableSeed);
  Generator b(kPermTableSeed);
  BuildPermTable(*first, a);
  BuildPermTable(*second, b);
  EXPECT_EQ(*first, *second);
  // Equal generators show that both builds also left off at the same point, so later draws agree
  // too.
  EXPECT_EQ(a, b);
  int identity_rows = 0;
  for (const auto& row : *first) {
    auto sorted = row;
    std::sort(sorted.begin(), sorted.end());
    // A row that sorts to 0..255 holds each byte exactly once.
    for (int v = 0; v < 256; ++v) ASSERT_EQ(sorted[static_cast<size_t>(v)], v);
    // The identity is the only permutation already in order, so this counts rows the build left
    // unshuffled.
    identity_rows += std::is_sorted(row.begin(), row.end()) ? 1 : 0;
  }
  EXPECT_EQ(identity_rows, 0);
  EXPECT_NE((*first)[0], (*first)[1]);
}

TEST(PermTableTest, EachEntryIsTheDrawnOneOfTheValuesLeftInOrder) {
  for (const uint32_t seed : {kPermTableSeed, 0U, 0xFFFFFFFFU}) {
    auto table = std::make_unique<TPermTable>();
    Generator generator(seed);
    BuildPermTable(*table, generator);
    Generator draws(seed);
    for (size_t r = 0; r < 256; ++r) {
      std::vector<uint8_t> left(256);
      std::iota(left.begin(), left.end(), uint8_t{0});
      for (size_t c = 0; c < 256; ++c) {
        // The bound falls from 256 to 1 along a row. Drawing 5 twice at the start takes 5 and then
        // 6, since erasing 5 moves 6 into its place. The last column draws too, though only one
        // value is left, and the generator comparison below counts that draw.
        const auto d = static_cast<ptrdiff_t>(draws.Below(static_cast<uint32_t>(left.size())));
        ASSERT_EQ((*table)[r][c], left[static_cast<size_t>(d)])
            << "seed " << seed << " row " << r << " column " << c;
        left.erase(left.begin() + d);
      }
    }
    EXPECT_EQ(generator, draws);
  }
}

TEST(PermTableTest, ProgramTableComesFromTheFixedSeed) {
  BuildPermTable();
  auto expected = std::make_unique<TPermTable>();
  Generator generator(kPermTableSeed);
  BuildPermTable(*expected, generator);
  EXPECT_EQ(PermTable, *expected);
  // The program-wide generator continues where the build stopped.
  EXPECT_EQ(GlobalGenerator(), generator);
}

TEST(SkipJack2Test, AdditiveTableGivesSkipJackTable) {
  auto additive = std::make_unique<TPermTable>();
  for (unsigned k = 0; k < 256; ++k) {
    // Row k adds k modulo 256, the cast dropping the carry: k = 255 and x = 2 give 1.
    for (unsigned x = 0; x < 256; ++x) (*additive)[k][x] = static_cast<uint8_t>(x + k);
  }
  Generator generator(11);
  for (int i = 0; i < 2000; ++i) {
    const auto block = static_cast<uint16_t>(generator.Below(65536));
    const auto key = static_cast<uint16_t>(generator.Below(65536));
    const auto rounds = static_cast<uint8_t>(generator.Below(256));
    ASSERT_EQ(SkipJack2Encrypt16(*additive, block, key, rounds),
              SkipJackEncrypt16(block, key, rounds));
  }
}

TEST(SkipJack2Test, RoundUsesTheRowsOfBothKeyHalves) {
  BuildPermTable();
  EXPECT_EQ(SkipJack2Encrypt16(0xBEEF, 0x1234, 0), 0xBEEF);
  const uint8_t h = 0x12, l = 0x34, kh = 0x56, kl = 0x78;
  const auto step_a = static_cast<uint8_t>(FTable[PermTable[kh][l]] ^ h);
  const auto step_b = static_cast<uint8_t>(FTable[PermTable[kl][step_a]] ^ l);
  // The halves change places: step_b, computed from step_a, becomes the high byte.
  EXPECT_EQ(SkipJack2Encrypt16(0x1234, 0x5678, 1), step_b << 8 | step_a);
}

}  // namespace
}  // namespace avalanche
