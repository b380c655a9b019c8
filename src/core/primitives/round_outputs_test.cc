// The one-pass forms of the primitives for round sweeps against their own
// encryption, round count by round count.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/common/cpu.h"
#include "core/common/errors.h"
#include "core/primitives/primitive_table.h"
#include "core/primitives/serpent/serpent_fast.h"
#include "core/primitives/serpent/serpent_rounds.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {
namespace {

TWorkBuf RandomBuffer(std::mt19937& random) {
  TWorkBuf buffer;
  for (auto& byte : buffer) byte = static_cast<uint8_t>(random() & 0xFFU);
  return buffer;
}

// Ranges within 0..128 with the edges among them, then random ones.
std::vector<std::pair<uint8_t, uint8_t>> Ranges(std::mt19937& random) {
  std::vector<std::pair<uint8_t, uint8_t>> ranges = {
      {0, 128}, {1, 128}, {0, 0}, {128, 128}, {1, 1}, {30, 34}, {31, 32}, {32, 33}, {33, 40}};
  for (int i = 0; i < 20; ++i) {
    const auto first = static_cast<uint8_t>(random() % 129U);
    // The modulus shrinks as first grows, so last stays within first .. 128: first 100 leaves 0 to
    // 28 to add, and first 128 leaves a modulus of 1, hence last 128.
    const auto last = static_cast<uint8_t>(first + random() % (129U - first));
    ranges.emplace_back(first, last);
  }
  return ranges;
}

// Takes the entry's own encryption, run afresh for each count, as the reference for the single
// pass. Whole buffers are compared, so the bytes behind the block must be carried into each output
// too.
TEST(RoundOutputsTest, EveryRoundCountIsTheEncryptionOfThatCount) {
  BuildPermTable();
  std::mt19937 random(20261226);
  for (const BuiltInPrimitive& entry : BuiltInPrimitives()) {
    SCOPED_TRACE(std::string(entry.name));
    // The one-block form and the fast one come together or not at all.
    ASSERT_EQ(entry.encrypt_each_round != nullptr,
              entry.fast_forms == FastForms::kSerpent || entry.word16.each_round != nullptr);
    if (entry.encrypt_each_round == nullptr) continue;
    for (const auto& [first, last] : Ranges(random)) {
      SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(last));
      const TWorkBuf block = RandomBuffer(random);
      const TWorkBuf key = RandomBuffer(random);
      std::vector<TWorkBuf> outputs(static_cast<size_t>(last - first + 1));
      entry.encrypt_each_round(block, key, first, last, outputs);
      for (int rounds = first; rounds <= last; ++rounds) {
        TWorkBuf expected = block;
        entry.encrypt(expected, key, static_cast<uint8_t>(rounds));
        ASSERT_EQ(outputs[static_cast<size_t>(rounds - first)], expected) << "rounds " << rounds;
      }
    }
  }
}

TEST(RoundOutputsTest, RefusesBackwardRangesAndShortOutputs) {
  for (const BuiltInPrimitive& entry : BuiltInPrimitives()) {
    SCOPED_TRACE(std::string(entry.name));
    if (entry.encrypt_each_round == nullptr) continue;
    const TWorkBuf buffer{};
    // Three outputs are on offer: 5 to 4 runs backward, 1 to 4 would need four, and 2 to 4 fits
    // exactly.
    std::vector<TWorkBuf> outputs(3);
    EXPECT_THROW(entry.encrypt_each_round(buffer, buffer, 5, 4, outputs), RangeError);
    EXPECT_THROW(entry.encrypt_each_round(buffer, buffer, 1, 4, outputs), RangeError);
    EXPECT_NO_THROW(entry.encrypt_each_round(buffer, buffer, 2, 4, outputs));
  }
}

// Pins same_output_from from both sides: one round fewer must give another output, and the sampled
// larger counts must give the same one. A limit set too low would make a sweep skip counts that
// still differ.
TEST(RoundOutputsTest, SerpentGivesOneOutputFromThirtyTwoRoundsOn) {
  const BuiltInPrimitive& serpent = BuiltInPrimitiveOf(Primitive::kSerpentFull);
  EXPECT_EQ(serpent.same_output_from, serpent::kSameOutputFrom);
  std::mt19937 random(5);
  const TWorkBuf block = RandomBuffer(random);
  const TWorkBuf key = RandomBuffer(random);
  TWorkBuf at_same = block;
  serpent.encrypt(at_same, key, static_cast<uint8_t>(serpent.same_output_from));
  TWorkBuf before = block;
  serpent.encrypt(before, key, static_cast<uint8_t>(serpent.same_output_from - 1));
  EXPECT_NE(at_same, before);
  for (const int rounds : {33, 64, 128, 255}) {
    TWorkBuf later = block;
    serpent.encrypt(later, key, static_cast<uint8_t>(rounds));
    EXPECT_EQ(later, at_same) << rounds;
  }
  // The others keep the default 256, above their 128 rounds, so no sweep of theirs is cut short.
  for (const BuiltInPrimitive& entry : BuiltInPrimitives()) {
    if (&entry != &serpent) {
      EXPECT_GT(entry.same_output_from, entry.max_rounds) << entry.name;
    }
  }
}

// Serpent's passes on lanes, on every instruction set, against EncryptOne.
class SerpentPassesTest : public ::testing::TestWithParam<Isa> {
 protected:
  // A skip in SetUp keeps the test body from running, so no unsupported instruction is executed.
  void SetUp() override {
    if (!IsaSupported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  }
};

serpent::LaneBlocks RandomLanes(std::mt19937& random) {
  serpent::LaneBlocks lanes;
  for (auto& word : lanes.words) {
    for (auto& lane : word) lane = static_cast<uint32_t>(random());
  }
  return lanes;
}

// Gathers one lane's block from its four words, lowest byte first: a word 0x0d0c0b0a becomes the
// bytes 0a 0b 0c 0d.
SerpentBlock LaneBlock(const serpent::LaneBlocks& lanes, size_t lane) {
  SerpentBlock block;
  for (size_t a = 0; a < 4; ++a) {
    for (size_t b = 0; b < 4; ++b)
      block[4 * a + b] = static_cast<uint8_t>(lanes.words[a][lane] >> (8 * b));
  }
  return block;
}

SerpentKey RandomKey(std::mt19937& random) {
  SerpentKey key;
  for (auto& byte : key) byte = static_cast<uint8_t>(random() & 0xFFU);
  return key;
}

// Expands the key on the portable path whichever Isa is under test, so that the keys, like the
// EncryptOne results, do not depend on the instruction set being checked.
SerpentSubKeys SubKeysOf(const SerpentKey& key) {
  serpent::Prekeys prekeys;
  SerpentSubKeys sub_keys;
  serpent::KeySchedule(Isa::kPortable, key, serpent::kRoundKeyCount, prekeys, sub_keys);
  return sub_keys;
}

// Takes groups (of `keys` sub keys) pass by pass to every count 0..128,
// checking each lane against EncryptOne at each count.
template <typename Keys, typename KeyOfLane>
void ExpectEveryCount(Isa isa, const Keys& keys, std::vector<serpent::LaneBlocks> groups,
                      KeyOfLane key_of_lane) {
  // groups advances in place, so the starting blocks are kept for EncryptOne to encrypt from
  // scratch.
  const std::vector<serpent::LaneBlocks> plain = groups;
  int passes = 0;
  for (int rounds = 0; rounds <= 128; ++rounds) {
    if (rounds <= serpent::kPasses) {
      // Adds the passes since the last count: rounds 0 asks for the empty range 0 to 0, rounds 1
      // for 0 to 1, rounds 2 for 1 to 2. Restarting from 0 would apply passes twice.
      serpent::EncryptPasses(isa, keys, std::span(groups), passes, rounds);
      passes = rounds;
    } else if (rounds == serpent::kPasses + 1) {
      // Runs once, on the state after kPasses passes; later counts leave groups alone, so this one
      // result must match EncryptOne up to 128 rounds.
      serpent::FinishLanes(isa, keys, std::span(groups));
    }
    for (size_t g = 0; g < groups.size(); ++g) {
      for (size_t lane = 0; lane < serpent::kLanes; ++lane) {
        SerpentBlock expected = LaneBlock(plain[g], lane);
        serpent::EncryptOne(Isa::kPortable, key_of_lane(g, lane), expected,
                            static_cast<uint8_t>(rounds));
        ASSERT_EQ(LaneBlock(groups[g], lane), expected)
            << "rounds " << rounds << " group " << g << " lane " << lane;
      }
    }
  }
}

TEST_P(SerpentPassesTest, SharedKeysGiveEveryRoundCount) {
  std::mt19937 random(11);
  for (const size_t group_count : {1U, 2U, 3U}) {
    SCOPED_TRACE(group_count);
    const SerpentSubKeys keys = SubKeysOf(RandomKey(random));
    std::vector<serpent::LaneBlocks> groups;
    for (size_t g = 0; g < group_count; ++g) groups.push_back(RandomLanes(random));
    ExpectEveryCount(GetParam(), keys, groups, [&](size_t, size_t) { return keys; });
  }
}

// Gives each lane a key of its own, held twice: as bytes in keys for EncryptOne, and as words by
// round, word and lane in lane_keys for the passes. A mix-up of lanes or groups then shows as a
// wrong block.
TEST_P(SerpentPassesTest, LaneKeysGiveEveryRoundCount) {
  std::mt19937 random(12);
  for (const size_t group_count : {1U, 2U, 3U}) {
    SCOPED_TRACE(group_count);
    std::vector<std::vector<SerpentSubKeys>> keys(group_count);
    std::vector<serpent::LaneSubKeys> lane_keys(group_count);
    std::vector<serpent::LaneBlocks> groups;
    for (size_t g = 0; g < group_count; ++g) {
      groups.push_back(RandomLanes(random));
      for (size_t lane = 0; lane < serpent::kLanes; ++lane) {
        keys[g].push_back(SubKeysOf(RandomKey(random)));
        for (size_t r = 0; r < serpent::kRoundKeyCount; ++r) {
          for (size_t a = 0; a < 4; ++a) {
            uint32_t word = 0;
            // Packs lowest byte first, matching LaneBlock: 01 02 03 04 gives 0x04030201. The byte
            // is widened to unsigned before the shift, since a promoted int shifted by 24 could
            // reach the sign bit.
            for (size_t b = 0; b < 4; ++b) word |= uint32_t{keys[g][lane][r][4 * a + b]} << (8 * b);
            lane_keys[g].words[r][a][lane] = word;
          }
        }
      }
    }
    ExpectEveryCount(GetParam(), std::span<const serpent::LaneSubKeys>(lane_keys), groups,
                     [&](size_t g, size_t lane) { return keys[g][lane]; });
  }
}

TEST_P(SerpentPassesTest, RefusesPassesOutsideTheEncryption) {
  const SerpentSubKeys keys{};
  std::array<serpent::LaneBlocks, 1> groups{};
  EXPECT_THROW(serpent::EncryptPasses(GetParam(), keys, groups, 0, serpent::kPasses + 1),
               RangeError);
  EXPECT_THROW(serpent::EncryptPasses(GetParam(), keys, groups, 3, 2), RangeError);
  EXPECT_THROW(serpent::EncryptPasses(GetParam(), keys, groups, -1, 2), RangeError);
  // The range 0 to 1 is valid here, so the refusal comes from two key groups meeting one block
  // group.
  const std::array<serpent::LaneSubKeys, 2> two{};
  EXPECT_THROW(
      serpent::EncryptPasses(GetParam(), std::span<const serpent::LaneSubKeys>(two), groups, 0, 1),
      RangeError);
}

// Puts the instruction set's name in each test's name in place of a number.
INSTANTIATE_TEST_SUITE_P(EveryIsa, SerpentPassesTest, ::testing::ValuesIn(kEveryIsa),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(IsaName(param_info.param));
                         });

}  // namespace
}  // namespace avalanche
