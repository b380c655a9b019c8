/*
 * Tests Serpent's building blocks and its final round, mostly against hex values or results put
 * together from the smaller steps. One test goes through SerpentSetKey and the shared SubKeys, so
 * it depends on the order of its calls; the others pass their keys and blocks explicitly.
 */
#include "core/primitives/serpent/serpent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "core/primitives/serpent/serpent_steps.h"
#include "core/testing/hex.h"
#include "core/testing/serpent_plain.h"

namespace avalanche {
namespace {

using testing::FromHex;
using testing::ToHex;

// The hex may give at most 16 bytes, since all of them are copied; a shorter string leaves zeros
// at the end.
SerpentBlock BlockFromHex(std::string_view hex) {
  const auto bytes = FromHex(hex);
  SerpentBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

constexpr const char* kOneBlock = "01000000000000000000000000000000";
constexpr const char* kCountingBlock = "000102030405060708090a0b0c0d0e0f";

TEST(SerpentTest, RoundThirtyTwoAddsTheLastTwoRoundKeys) {
  SerpentKey key{};
  std::iota(key.begin(), key.end(), uint8_t{0});
  const SerpentSubKeys sub_keys = SerpentKeySchedule(key);
  SerpentBlock after31 = BlockFromHex(kCountingBlock);
  SerpentEncrypt(sub_keys, after31, 31);
  SerpentBlock expected;
  // Rebuilds round 32 from the 31-round state: key 31, S-box row 7, key 32, and no linear
  // transformation.
  serpent::XorBlock(after31, sub_keys[31], expected);
  serpent::SBoxLayer(7, expected, expected);
  serpent::XorBlock(expected, sub_keys[32], expected);
  SerpentBlock after32 = BlockFromHex(kCountingBlock);
  SerpentEncrypt(sub_keys, after32, 32);
  EXPECT_EQ(after32, expected);
}

TEST(SerpentTest, ZeroRoundsStillRebuildTheRoundKeys) {
  TWorkBuf key{};
  key[0] = 1;
  SerpentSetKey(key);
  TWorkBuf block{};
  block[3] = 0x42;
  const TWorkBuf before = block;
  // A second, different key makes round keys left over from the first one show up in the last
  // check.
  key[0] = 2;
  SerpentSetKey(key);
  SerpentEncrypt(block, 0);
  EXPECT_EQ(block, before);
  SerpentKey raw{};
  raw[0] = 2;
  EXPECT_EQ(SubKeys, SerpentKeySchedule(raw));
}

TEST(SerpentStepsTest, SBoxLayerWorksOnConsecutiveNibbles) {
  SerpentBlock out;
  serpent::SBoxLayer(0, BlockFromHex("01100000000000000000000000000000"), out);
  // The low nibble comes first: 0x01 holds 1 then 0, which row 0 maps to 8 and 3, giving 0x38.
  EXPECT_EQ(out[0], 0x38);
  EXPECT_EQ(out[1], 0x83);
  serpent::SBoxLayer(7, SerpentBlock{}, out);
  EXPECT_EQ(ToHex(out), "11111111111111111111111111111111");
  // Each row must be a permutation, so sorted it reads 0 to 15.
  for (const auto& row : serpent::SBox) {
    auto sorted = row;
    std::sort(sorted.begin(), sorted.end());
    for (uint8_t v = 0; v < 16; ++v) EXPECT_EQ(sorted[v], v);
  }
}

TEST(SerpentStepsTest, LinearTransformOfTheLowestBit) {
  SerpentBlock out;
  serpent::LinearTransform(BlockFromHex(kOneBlock), out);
  // In words: X0 = 0x100C0000, X1 = 0x00004000, X2 = 0x00002800 and X3 = 0x00800000, each written
  // low byte first.
  EXPECT_EQ(ToHex(out), "00000c10004000000028000000008000");
}

TEST(SerpentStepsTest, BitPermutationMovesBitsAsTheInitialPermutation) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"02000000000000000000000000000000", "10000000000000000000000000000000"},  // bit 1 -> 4
      {"00000000010000000000000000000000", "02000000000000000000000000000000"},  // bit 32 -> 1
      {"01000000000000000000000000000080", "01000000000000000000000000000080"},  // 0, 127 stay
  };
  for (const auto& c : cases) {
    SerpentBlock out;
    serpent::BitPermutation(BlockFromHex(c.in), out);
    EXPECT_EQ(ToHex(out), c.out) << c.in;
  }
  // Every single bit goes where 4b + a = 32a + b says.
  for (unsigned a = 0; a < 4; ++a) {
    for (unsigned b = 0; b < 32; ++b) {
      SerpentBlock in{};
      const unsigned from = 32 * a + b;
      // For a = 2 and b = 5, bit 69 (byte 8, bit 5) moves to bit 22 (byte 2, bit 6).
      const unsigned to = 4 * b + a;
      in[from / 8] = static_cast<uint8_t>(1U << (from % 8));
      SerpentBlock expected{};
      expected[to / 8] = static_cast<uint8_t>(1U << (to % 8));
      SerpentBlock out;
      serpent::BitPermutation(in, out);
      EXPECT_EQ(out, expected) << from;
    }
  }
}

}  // namespace
}  // namespace avalanche
