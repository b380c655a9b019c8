/*
 * Checks the fast schedules and encryptions against the plain form, once for each instruction set
 * in kEveryIsa that the processor supports. Inputs come from generators with fixed seeds, so a
 * failure repeats on the next run. Helpers move blocks and round keys in and out of lanes with
 * byte shifts of their own instead of the library's LoadWord. Buffers are filled with marker bytes
 * where a test must show that nothing beyond the requested part is written. A last test, not tied
 * to an instruction set, covers the public Serpent entries and their work buffers.
 */
#include "core/primitives/serpent/serpent_fast.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/common/errors.h"
#include "core/testing/serpent_plain.h"

namespace avalanche::serpent {
namespace {

// Draws one generator value per byte and keeps its low eight bits, so the order of calls in a test
// decides which data each one gets.
template <size_t N>
std::array<uint8_t, N> RandomBytes(std::mt19937& random) {
  std::array<uint8_t, N> bytes;
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random() & 0xFFU);
  return bytes;
}

// Turns a block into text, high digit first, so that a failed comparison prints readable hex.
std::string Hex(const SerpentBlock& block) {
  std::string text;
  for (const uint8_t byte : block) {
    text += "0123456789abcdef"[byte >> 4U];
    text += "0123456789abcdef"[byte & 0x0FU];
  }
  return text;
}

SerpentBlock FromLane(const LaneBlocks& blocks, size_t lane) {
  SerpentBlock block;
  for (size_t a = 0; a < 4; ++a) {
    for (size_t i = 0; i < 4; ++i) {
      // Byte i of a word is its bits 8i to 8i + 7, whatever the byte order of the host.
      block[4 * a + i] = static_cast<uint8_t>(blocks.words[a][lane] >> (8 * i));
    }
  }
  return block;
}

void ToLane(const SerpentBlock& block, size_t lane, LaneBlocks& blocks) {
  for (size_t a = 0; a < 4; ++a) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) word |= uint32_t{block[4 * a + i]} << (8 * i);
    blocks.words[a][lane] = word;
  }
}

void ToLane(const SerpentSubKeys& keys, size_t lane, LaneSubKeys& lanes) {
  for (size_t r = 0; r < keys.size(); ++r) {
    // A round key has the shape of a block, so lane 0 of a scratch LaneBlocks does the conversion;
    // its other lanes stay unset and are not read.
    LaneBlocks words;
    ToLane(keys[r], 0, words);
    for (size_t a = 0; a < 4; ++a) lanes.words[r][a][lane] = words.words[a][0];
  }
}

// Goes the opposite way to the ToLane overload for round keys, again through lane 0 of a scratch
// group.
SerpentBlock LaneRoundKey(const LaneSubKeys& lanes, size_t r, size_t lane) {
  LaneBlocks words;
  for (size_t a = 0; a < 4; ++a) words.words[a][0] = lanes.words[r][a][lane];
  return FromLane(words, 0);
}

class SerpentFastTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so kernels the processor cannot execute
    // are not called.
    if (!IsaSupported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  }
  Isa isa() const { return GetParam(); }
  // GoogleTest builds a new fixture for each test, so every test starts from the same seed no
  // matter which others ran before it.
  std::mt19937 random_{20240611};
};

TEST_P(SerpentFastTest, KeyScheduleGivesThePlainRoundKeysAndWritesNoMore) {
  for (int trial = 0; trial < 40; ++trial) {
    const SerpentKey key = RandomBytes<32>(random_);
    const SerpentSubKeys plain = PlainKeySchedule(key);
    // Covers the empty schedule, small counts and the values around the full 33 round keys.
    for (const int n : {0, 1, 2, 7, 31, 32, 33}) {
      Prekeys prekeys;
      // The marker fill shows any write past word 4n - 1; with n = 0 the whole array must keep it.
      // Prekeys below that limit are not compared directly, only through the round keys made from
      // them.
      prekeys.fill(0xA5A5A5A5U);
      SerpentSubKeys fast;
      for (auto& round_key : fast) round_key.fill(0xA5);
      KeySchedule(isa(), key, n, prekeys, fast);
      for (size_t i = static_cast<size_t>(4 * n); i < prekeys.size(); ++i) {
        EXPECT_EQ(prekeys[i], 0xA5A5A5A5U) << "n " << n << " prekey " << i;
      }
      for (size_t r = 0; r < fast.size(); ++r) {
        if (static_cast<int>(r) < n) {
          EXPECT_EQ(Hex(fast[r]), Hex(plain[r])) << "n " << n << " r " << r;
        } else {
          // Round keys from n on must still hold the marker in all 16 bytes.
          SerpentBlock untouched;
          untouched.fill(0xA5);
          EXPECT_EQ(fast[r], untouched) << "n " << n << " r " << r;
        }
      }
    }
  }
}

TEST_P(SerpentFastTest, OneBlockMatchesThePlainFormForEveryRoundCount) {
  for (int trial = 0; trial < 8; ++trial) {
    // The keys come from the plain schedule, so a mismatch below points at the encryption and not
    // at the fast key schedule.
    const SerpentSubKeys keys = PlainKeySchedule(RandomBytes<32>(random_));
    // Goes through every value a uint8_t can hold, including 0, the change of form between 31 and
    // 32, and the counts above 32.
    for (int rounds = 0; rounds <= 255; ++rounds) {
      const SerpentBlock input = RandomBytes<16>(random_);
      SerpentBlock plain = input;
      PlainEncrypt(keys, plain, static_cast<uint8_t>(rounds));
      SerpentBlock fast = input;
      EncryptOne(isa(), keys, fast, static_cast<uint8_t>(rounds));
      ASSERT_EQ(Hex(fast), Hex(plain)) << "rounds " << rounds;
    }
  }
}

TEST_P(SerpentFastTest, LaneGroupsUnderSharedOrOwnKeysMatchThePlainForm) {
  // Single groups, pairs of groups and (AVX-512) eight groups at a time run
  // through different code, and so does a lone group left after them.
  constexpr std::array<size_t, 6> kGroupCounts = {1, 2, 3, 8, 9, 11};
  for (int rounds = 0; rounds <= 255; ++rounds) {
    const auto r8 = static_cast<uint8_t>(rounds);
    // Cycles through the group counts as rounds grows: 0 rounds run with 1 group, 32 with 3 and 33
    // with 8. Each group count therefore meets many round counts without testing every pair.
    const size_t group_count = kGroupCounts[static_cast<size_t>(rounds) % kGroupCounts.size()];
    const SerpentSubKeys shared = PlainKeySchedule(RandomBytes<32>(random_));
    std::vector<std::array<SerpentSubKeys, kLanes>> own(group_count);
    std::vector<std::array<SerpentBlock, kLanes>> inputs(group_count);
    std::vector<LaneSubKeys> own_keys(group_count);
    std::vector<LaneBlocks> under_shared(group_count);
    for (size_t g = 0; g < group_count; ++g) {
      for (size_t lane = 0; lane < kLanes; ++lane) {
        // Every lane of every group gets a key of its own, so a kernel that mixed up lanes or
        // groups would give a wrong block.
        own[g][lane] = PlainKeySchedule(RandomBytes<32>(random_));
        ToLane(own[g][lane], lane, own_keys[g]);
        inputs[g][lane] = RandomBytes<16>(random_);
        ToLane(inputs[g][lane], lane, under_shared[g]);
      }
    }
    // Copied before the first call, because EncryptLanes overwrites its groups and both runs must
    // start from the same inputs.
    std::vector<LaneBlocks> under_own = under_shared;
    EncryptLanes(isa(), shared, under_shared, r8);
    EncryptLanes(isa(), own_keys, under_own, r8);
    for (size_t g = 0; g < group_count; ++g) {
      for (size_t lane = 0; lane < kLanes; ++lane) {
        SerpentBlock expect_shared = inputs[g][lane];
        PlainEncrypt(shared, expect_shared, r8);
        SerpentBlock expect_own = inputs[g][lane];
        PlainEncrypt(own[g][lane], expect_own, r8);
        ASSERT_EQ(Hex(FromLane(under_shared[g], lane)), Hex(expect_shared))
            << "rounds " << rounds << " group " << g << " lane " << lane;
        ASSERT_EQ(Hex(FromLane(under_own[g], lane)), Hex(expect_own))
            << "rounds " << rounds << " group " << g << " lane " << lane;
      }
    }
  }
}

TEST_P(SerpentFastTest, FlippedKeysGetThePlainScheduleOfTheFlippedKey) {
  for (int trial = 0; trial < 3; ++trial) {
    const SerpentKey key = RandomBytes<32>(random_);
    Prekeys prekeys;
    SerpentSubKeys own_fast;
    KeySchedule(isa(), key, kRoundKeyCount, prekeys, own_fast);
    FlipBase base;
    // The base is prepared once per key and then serves every start bit below.
    PrepareFlipBase(prekeys, kRoundKeyCount, base);
    const SerpentSubKeys own = PlainKeySchedule(key);
    // Every bit once, and a start near the end whose last lanes run past it.
    for (int first = 0; first <= kKeyBits; first += kLanes) {
      // The loop goes one step past the last full group. At first = 256 the start becomes 253, so
      // lanes 0 to 2 flip bits 253 to 255 and lanes 3 to 7 lie past the key.
      const int start = first == kKeyBits ? kKeyBits - 3 : first;
      LaneSubKeys lanes;
      FlippedKeyRoundKeys(isa(), base, start, kRoundKeyCount, lanes);
      for (int lane = 0; lane < kLanes; ++lane) {
        const int bit = start + lane;
        SerpentKey flipped = key;
        if (bit < kKeyBits)
          flipped[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1U << (bit % 8));
        // A lane past the key must receive the unflipped key's schedule, which is own.
        const SerpentSubKeys expected = bit < kKeyBits ? PlainKeySchedule(flipped) : own;
        for (size_t r = 0; r < kRoundKeyCount; ++r) {
          ASSERT_EQ(Hex(LaneRoundKey(lanes, r, static_cast<size_t>(lane))), Hex(expected[r]))
              << "bit " << bit << " round key " << r;
        }
      }
    }
  }
}

TEST_P(SerpentFastTest, FlippedKeysFillOnlyTheRoundKeysAsked) {
  const SerpentKey key = RandomBytes<32>(random_);
  Prekeys prekeys;
  SerpentSubKeys own;
  // Only round keys 0 and 1 are scheduled and prepared, so the contents of base beyond them are
  // unset and must not matter.
  KeySchedule(isa(), key, 2, prekeys, own);
  FlipBase base;
  PrepareFlipBase(prekeys, 2, base);
  LaneSubKeys lanes;
  for (auto& round_key : lanes.words) {
    // Marks every lane word, so that a write to round key 2 or later can be seen.
    for (auto& word : round_key) word.fill(0x5A5A5A5AU);
  }
  FlippedKeyRoundKeys(isa(), base, 40, 2, lanes);
  SerpentKey flipped = key;
  // Bit 40 is bit 0 of byte 5, since 40 = 5 * 8 + 0; it belongs to lane 0 because the call starts
  // there.
  flipped[5] ^= 1U;  // bit 40
  const SerpentSubKeys expected = PlainKeySchedule(flipped);
  EXPECT_EQ(Hex(LaneRoundKey(lanes, 1, 0)), Hex(expected[1]));
  // The first word after the two requested round keys must still carry the marker.
  EXPECT_EQ(lanes.words[2][0][0], 0x5A5A5A5AU);
}

TEST_P(SerpentFastTest, RejectsBitsAndCountsOutsideTheirRanges) {
  // Zeroed only to have a defined value; the calls below are expected to throw on their arguments
  // alone.
  FlipBase base{};
  LaneSubKeys lanes;
  EXPECT_THROW(FlippedKeyRoundKeys(isa(), base, -1, 1, lanes), RangeError);
  // 256 is the first value out of range. A start of 255 is still accepted, although its lanes 1 to
  // 7 lie past the key.
  EXPECT_THROW(FlippedKeyRoundKeys(isa(), base, kKeyBits, 1, lanes), RangeError);
  EXPECT_THROW(FlippedKeyRoundKeys(isa(), base, 0, kRoundKeyCount + 1, lanes), RangeError);
  Prekeys prekeys;
  SerpentSubKeys sub_keys;
  EXPECT_THROW(KeySchedule(isa(), SerpentKey{}, kRoundKeyCount + 1, prekeys, sub_keys), RangeError);
  EXPECT_THROW(KeySchedule(isa(), SerpentKey{}, -1, prekeys, sub_keys), RangeError);
  // One key set against two groups breaks the rule that both spans have the same length.
  std::vector<LaneSubKeys> one_key_set(1);
  std::vector<LaneBlocks> two_groups(2);
  EXPECT_THROW(EncryptLanes(isa(), one_key_set, two_groups, 1), RangeError);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so IsaName has to keep to that.
INSTANTIATE_TEST_SUITE_P(EveryIsa, SerpentFastTest, ::testing::ValuesIn(kEveryIsa),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(IsaName(param_info.param));
                         });

TEST(SerpentPublicTest, ScheduleAndEncryptionMatchThePlainForm) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 50; ++trial) {
    const SerpentKey key = RandomBytes<32>(random);
    ASSERT_EQ(SerpentKeySchedule(key), PlainKeySchedule(key));
    TWorkBuf key_buffer{};
    std::copy(key.begin(), key.end(), key_buffer.begin());
    // The SerpentEncrypt call below takes no key, so the key has to be set first in each trial;
    // the check after this line reads the schedule it leaves in SubKeys.
    SerpentSetKey(key_buffer);
    ASSERT_EQ(SubKeys, PlainKeySchedule(key));
    TWorkBuf block_buffer;
    // Fills the whole buffer, not just the block, so that the bytes behind the block hold data
    // whose change would be noticed.
    for (auto& byte : block_buffer) byte = static_cast<uint8_t>(random());
    const TWorkBuf before = block_buffer;
    const auto rounds = static_cast<uint8_t>(random() % 256);
    SerpentEncrypt(block_buffer, rounds);
    SerpentBlock plain;
    std::copy_n(before.begin(), 16, plain.begin());
    PlainEncrypt(PlainKeySchedule(key), plain, rounds);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), block_buffer.begin()));
    // Only the first 16 bytes are the block; everything after them must come back as it was.
    EXPECT_TRUE(std::equal(before.begin() + 16, before.end(), block_buffer.begin() + 16));
  }
}

}  // namespace
}  // namespace avalanche::serpent
