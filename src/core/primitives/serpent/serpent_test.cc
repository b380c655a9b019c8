#include "core/primitives/serpent/serpent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "core/primitives/serpent/serpent_steps.h"
#include "core/testing/hex.h"

namespace avalanche {
namespace {

using testing::FromHex;
using testing::ToHex;

SerpentBlock BlockFromHex(std::string_view hex) {
  const auto bytes = FromHex(hex);
  SerpentBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

struct KnownAnswer {
  const char* key;  // 32 bytes
  const char* block;
  int rounds;
  const char* expected;
};

constexpr const char* kZeroKey = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* kCountingKey =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kOneKey = "0100000000000000000000000000000000000000000000000000000000000000";
constexpr const char* kZeroBlock = "00000000000000000000000000000000";
constexpr const char* kOneBlock = "01000000000000000000000000000000";
constexpr const char* kCountingBlock = "000102030405060708090a0b0c0d0e0f";

constexpr KnownAnswer kKnownAnswers[] = {
    {kZeroKey, kZeroBlock, 1, "605c43cb4df20f2916124a580aff6297"},
    {kZeroKey, kZeroBlock, 2, "75d20581145856eeb36d98c3dcff9b96"},
    {kZeroKey, kZeroBlock, 8, "7e93e333758a51d99d13d98545c67a9f"},
    {kZeroKey, kZeroBlock, 31, "b52b705babff2365455b869e121fde58"},
    {kZeroKey, kZeroBlock, 32, "7d5f44a0592a629f9844217851a5fba9"},
    {kZeroKey, kZeroBlock, 33, "7d5f44a0592a629f9844217851a5fba9"},
    {kZeroKey, kZeroBlock, 128, "7d5f44a0592a629f9844217851a5fba9"},
    {kZeroKey, kZeroBlock, 255, "7d5f44a0592a629f9844217851a5fba9"},
    {kZeroKey, kOneBlock, 32, "1fb29f8359d075be92190478d9acc371"},
    {kOneKey, kZeroBlock, 32, "9bc32e7d9d840cfc3e0fbd036a28a582"},
    {kCountingKey, kCountingBlock, 1, "d9fed4326294168e58e453c8152139eb"},
    {kCountingKey, kCountingBlock, 32, "6aaa413bbff7d109e7d8aefd24dce17d"},
    {kCountingKey, kCountingBlock, 0, "000102030405060708090a0b0c0d0e0f"},
};

TEST(SerpentTest, KnownAnswersThroughTheWorkBuffers) {
  for (const auto& c : kKnownAnswers) {
    TWorkBuf key{};
    TWorkBuf block{};
    const auto key_bytes = FromHex(c.key);
    const auto block_bytes = FromHex(c.block);
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    std::copy(block_bytes.begin(), block_bytes.end(), block.begin());
    // Bytes past those the primitive uses must neither matter nor change.
    std::fill(key.begin() + 32, key.end(), uint8_t{0xEE});
    std::fill(block.begin() + 16, block.end(), uint8_t{0xDD});
    const TWorkBuf key_before = key;

    SerpentSetKey(key);
    SerpentEncrypt(block, static_cast<uint8_t>(c.rounds));
    EXPECT_EQ(ToHex(block.data(), 16), c.expected) << c.key << " " << c.block << " " << c.rounds;
    EXPECT_TRUE(std::all_of(block.begin() + 16, block.end(), [](uint8_t b) { return b == 0xDD; }));
    EXPECT_EQ(key, key_before);
  }
}

TEST(SerpentTest, RoundThirtyTwoAddsTheLastTwoRoundKeys) {
  SerpentKey key{};
  std::iota(key.begin(), key.end(), uint8_t{0});
  const SerpentSubKeys sub_keys = SerpentKeySchedule(key);
  SerpentBlock after31 = BlockFromHex(kCountingBlock);
  SerpentEncrypt(sub_keys, after31, 31);
  SerpentBlock expected;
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
  EXPECT_EQ(out[0], 0x38);
  EXPECT_EQ(out[1], 0x83);
  serpent::SBoxLayer(7, SerpentBlock{}, out);
  EXPECT_EQ(ToHex(out), "11111111111111111111111111111111");
  for (const auto& row : serpent::SBox) {
    auto sorted = row;
    std::sort(sorted.begin(), sorted.end());
    for (uint8_t v = 0; v < 16; ++v) EXPECT_EQ(sorted[v], v);
  }
}

TEST(SerpentStepsTest, LinearTransformOfTheLowestBit) {
  SerpentBlock out;
  serpent::LinearTransform(BlockFromHex(kOneBlock), out);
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
