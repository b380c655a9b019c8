/*
 * Checks the search for repeated units, the choice of trials to judge and the counting of those
 * trials, mostly against slow references built straight from the definitions. The inputs come from
 * fixed seeds, so a failure can be repeated, and copies of earlier units are planted in them so
 * that there is something to leave out. SetBits gives a unit a plain value that the references
 * compare, first for units and then, through TrialOf, for whole trials. The counting reference
 * asks the choice itself which trials are judged, so its results mean something only while the
 * tests of the choice pass.
 */
#include "core/counting/distinct_trials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/counting/bits.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche {
namespace {

// A unit as the numbers of its set bits below `bits`, the way the repeats
// are told apart.
std::vector<int32_t> SetBits(const std::vector<uint8_t>& units, int32_t unit, int32_t bits) {
  // Bit b is bit b % 8, from the lowest, of byte b / 8: with 12 bits a unit takes 2 bytes, and bit
  // 9 is the second lowest of its second byte. The 4 bits past the twelfth are not read, so units
  // that differ only there come out equal.
  const int32_t bytes = (bits + 7) / 8;
  std::vector<int32_t> set;
  for (int32_t b = 0; b < bits; ++b) {
    if ((unsigned{units[static_cast<size_t>(unit * bytes + b / 8)]} >> (b % 8)) & 1U)
      set.push_back(b);
  }
  // The numbers are in ascending order. The callers rely on this when they compare two units as
  // vectors and when they search for a bit by lower_bound.
  return set;
}

// The repeats by comparing every two units.
UnitRepeats RepeatsByComparing(const std::vector<uint8_t>& units, int32_t count, int32_t bits) {
  UnitRepeats found;
  // One list for each bit, present even when empty, since the test compares the whole nested
  // vector with the one found.
  found.later_neighbours.resize(static_cast<size_t>(bits));
  std::vector<std::vector<int32_t>> values;
  for (int32_t n = 0; n < count; ++n) values.push_back(SetBits(units, n, bits));
  for (int32_t n = 0; n < count; ++n) {
    bool repeat = false;
    for (int32_t m = 0; m < n && !repeat; ++m)
      repeat = values[static_cast<size_t>(m)] == values[static_cast<size_t>(n)];
    if (repeat) {
      found.repeats.push_back(n);
      // A repeat is entered in no neighbour list, even if an earlier unit is one bit from it. This
      // keeps the two kinds of left-out units apart, so that none is counted as left out twice.
      continue;
    }
    for (int32_t b = 0; b < bits; ++b) {
      std::vector<int32_t> flipped = values[static_cast<size_t>(n)];
      // Inverts bit b in the sorted list: {1, 4} becomes {1} for bit 4 and {1, 2, 4} for bit 2.
      // Inserting at the place found keeps the order that the comparison below needs.
      const auto at = std::lower_bound(flipped.begin(), flipped.end(), b);
      if (at != flipped.end() && *at == b) {
        flipped.erase(at);
      } else {
        flipped.insert(at, b);
      }
      bool earlier = false;
      // Earlier repeats are compared too. That changes nothing, as their value is also that of a
      // still earlier unit that is no repeat.
      for (int32_t m = 0; m < n && !earlier; ++m)
        earlier = values[static_cast<size_t>(m)] == flipped;
      if (earlier) found.later_neighbours[static_cast<size_t>(b)].push_back(n);
    }
  }
  return found;
}

// count random units of `bits` bits, then copies of some of them, some with
// one bit inverted, some with only the bits past `bits` changed, and with
// `shared` units that share their high half, so that large groups form.
std::vector<uint8_t> UnitsWithRepeats(int32_t count, int32_t bits, int32_t shared, uint32_t seed) {
  const int32_t bytes = (bits + 7) / 8;
  std::mt19937 random(seed);
  std::vector<uint8_t> units(static_cast<size_t>(count * bytes));
  for (auto& byte : units) byte = static_cast<uint8_t>(random());
  // Gives an iterator to the first byte of unit n, so the steps below can write to the units in
  // place.
  const auto unit = [&](int32_t n) { return units.begin() + n * bytes; };
  // Unit 0 is the model, so the group has `shared` members with it included; 0 or 1 makes no
  // group. This runs before the copies are planted, which may then overwrite some members.
  for (int32_t n = 1; n < shared && n < count; ++n) {
    // The same bits from bits / 2 on as unit 0, the low bits their own.
    for (int32_t b = bits / 2; b < 8 * bytes; ++b) {
      const auto byte = static_cast<size_t>(b / 8);
      const auto mask = static_cast<uint8_t>(1U << (b % 8));
      // Takes the one bit under the mask from unit 0 and keeps the other seven. Going bit by bit
      // lets the shared half begin inside a byte, as at 21 bits, where it begins at bit 10.
      unit(n)[static_cast<ptrdiff_t>(byte)] =
          static_cast<uint8_t>((unit(n)[static_cast<ptrdiff_t>(byte)] & ~mask) |
                               (unit(0)[static_cast<ptrdiff_t>(byte)] & mask));
    }
  }
  // Every third unit of the second half is overwritten: of 300 units these are 150, 153 and so on
  // to 297, 50 in all. Starting at 1 or later leaves an earlier unit to copy and keeps the modulus
  // below from being zero; a single unit stays as it is.
  for (int32_t n = std::max(1, count / 2); n < count; n += 3) {
    const auto from = static_cast<int32_t>(random() % static_cast<uint32_t>(n));
    std::copy_n(unit(from), bytes, unit(n));
    // Kind 0 leaves an exact copy. Kind 1 makes a unit one bit apart from its source, and kind 2
    // changes only the highest bit of the last byte, which lies past `bits` when they don't fill
    // the byte, so the unit must still count as a repeat. With whole bytes there is no such bit,
    // and kind 2 is a plain copy.
    const auto kind = random() % 3;
    if (kind == 1) {
      // FlipBit numbers bits from 1, hence the 1 added to a remainder that runs from 0 to bits -
      // 1.
      FlipBit(std::span<uint8_t>(&*unit(n), static_cast<size_t>(bytes)),
              static_cast<int32_t>(random() % static_cast<uint32_t>(bits)) + 1);
    } else if (kind == 2 && bits % 8 != 0) {
      unit(n)[bytes - 1] ^= static_cast<uint8_t>(0x80U);
    }
  }
  return units;
}

// Compares both lists exactly, order included, with those of the pairwise search, over widths on
// both sides of the change of method and widths that don't fill their last byte. At 8 bits, 300
// units have only 256 possible values, so at least 44 are repeats whatever the random bytes are.
TEST(FindUnitRepeatsTest, AgreesWithComparingEveryTwoUnits) {
  struct Case {
    int32_t count, bits, shared;
  };
  // Up to 20 bits a table of values, above that sorting by halves; the
  // shared high halves make groups past the size compared pairwise.
  const Case cases[] = {{1, 8, 0},    {300, 8, 0},   {200, 12, 0},   {400, 16, 0},
                        {300, 20, 0}, {300, 21, 40}, {300, 24, 0},   {300, 33, 60},
                        {200, 64, 0}, {300, 64, 80}, {200, 128, 30}, {150, 512, 20}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const std::vector<uint8_t> units = UnitsWithRepeats(c.count, c.bits, c.shared, seed++);
    const UnitRepeats found = FindUnitRepeats(units.data(), c.count, c.bits);
    const UnitRepeats expected = RepeatsByComparing(units, c.count, c.bits);
    SCOPED_TRACE(testing::Message() << c.count << " units of " << c.bits << " bits");
    EXPECT_EQ(found.repeats, expected.repeats);
    EXPECT_EQ(found.later_neighbours, expected.later_neighbours);
    // With two units or more at least one copy is planted, and it is either a repeat or the later
    // neighbour of its source. A single unit has nothing before it to repeat.
    if (c.count > 1) {
      EXPECT_FALSE(found.None());
    }
  }
}

TEST(FindUnitRepeatsTest, UnitsApartInEveryBitAreAllFound) {
  // Unit 0 and then unit 0 with each bit inverted in turn: every later unit
  // is the later neighbour of unit 0 in its own bit, and units of a large
  // group (all of them share both halves but one bit) are found by lookup.
  for (const int32_t bits : {16, 40, 128}) {
    const int32_t bytes = (bits + 7) / 8;
    std::vector<uint8_t> units(static_cast<size_t>((bits + 1) * bytes), 0x5A);
    // Unit b differs from unit 0 in the bit numbered b from 1, which is bit b - 1 in the 0-based
    // lists. Two of these later units differ from each other in two bits, so unit 0 is the only
    // neighbour each has, and the list of bit 0 is just {1}.
    for (int32_t b = 1; b <= bits; ++b) {
      FlipBit(std::span<uint8_t>(units.data() + b * bytes, static_cast<size_t>(bytes)), b);
    }
    const UnitRepeats found = FindUnitRepeats(units.data(), bits + 1, bits);
    EXPECT_TRUE(found.repeats.empty());
    for (int32_t b = 0; b < bits; ++b) {
      EXPECT_EQ(found.later_neighbours[static_cast<size_t>(b)], std::vector<int32_t>{b + 1})
          << bits << " bits, bit " << b;
    }
  }
}

// Among 1000 random units of 128 bits a chance repeat or neighbour is practically impossible, and
// the fixed seed makes the outcome the same in every run. The two calls that must throw lie just
// outside the allowed 1 to 512 bits.
TEST(FindUnitRepeatsTest, DistinctUnitsHaveNone) {
  std::vector<uint8_t> units(16 * 1000);
  std::mt19937 random(7);
  for (auto& byte : units) byte = static_cast<uint8_t>(random());
  EXPECT_TRUE(FindUnitRepeats(units.data(), 1000, 128).None());
  EXPECT_THROW(FindUnitRepeats(units.data(), 10, 0), RangeError);
  EXPECT_THROW(FindUnitRepeats(units.data(), 10, 513), RangeError);
}

RunSettings Params(int32_t block_bits, int32_t key_bits, int32_t blocks, int32_t keys) {
  return RunSettingsFor(block_bits, key_bits, blocks, keys, 4);
}

// Sets whose blocks and keys repeat: random bytes, then copies of earlier
// units and of them with one bit inverted.
InputSets RepeatingSets(const RunSettings& params, uint32_t seed) {
  InputSets sets;
  // The keys get a seed of their own. With the same seed and equal widths, as at 16/16 bits, keys
  // and blocks would be filled from the same random bytes.
  sets.Blocks = UnitsWithRepeats(params.BlockCount, params.BlockBits, 0, seed);
  sets.Keys = UnitsWithRepeats(params.KeyCount, params.KeyBits, 0, seed + 100);
  return sets;
}

// A trial as the unordered pair of (block, key) inputs it compares, each
// input as its set bits.
using Input = std::pair<std::vector<int32_t>, std::vector<int32_t>>;
// Two trials are the same when they compare the same two inputs, whichever is the inverted one.
// Blocks {0} and {0, 1} in column 2 under one key both give the pair of those two blocks, so a
// std::set keeps them once.
std::pair<Input, Input> TrialOf(const RunSettings& params, const InputSets& sets, int32_t column,
                                int32_t block, int32_t key) {
  Input a{SetBits(sets.Blocks, block, params.BlockBits), SetBits(sets.Keys, key, params.KeyBits)};
  Input b = a;
  const auto flip = [](std::vector<int32_t>& bits, int32_t bit) {
    const auto at = std::lower_bound(bits.begin(), bits.end(), bit);
    if (at != bits.end() && *at == bit) {
      bits.erase(at);
    } else {
      bits.insert(at, bit);
    }
  };
  // Columns count from 1, block bits first and key bits after them, while set bits count from 0.
  // With 8-bit blocks column 8 inverts block bit 7 and column 9 key bit 0.
  if (column <= params.BlockBits) {
    flip(b.first, column - 1);
  } else {
    flip(b.second, column - params.BlockBits - 1);
  }
  // Putting the smaller input first makes the pair independent of which side was inverted. The two
  // are never equal, since they differ in one bit.
  return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Lists the trials of each column as pairs of inputs and holds the choice to them. For blocks 0,
// 1, 1, 3 the third is a repeat; column 1 also loses block 1 and column 2 loses block 3, so both
// keep two, while column 3 could keep three. D is then 2, and column 3 judges only the blocks 0
// and 1.
TEST(DistinctTrialsTest, JudgesTheFewestDistinctTrialsOfAClassInEveryColumnOnce) {
  struct Case {
    int32_t block_bits, key_bits, blocks, keys;
  };
  const Case cases[] = {
      {8, 8, 60, 7}, {16, 16, 200, 5}, {12, 10, 90, 9}, {24, 16, 70, 6}, {64, 32, 50, 4}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
    const RunSettings params = Params(c.block_bits, c.key_bits, c.blocks, c.keys);
    const InputSets sets = RepeatingSets(params, seed++);
    const DistinctTrials choice = DistinctTrials::Choose(params, sets);
    SCOPED_TRACE(testing::Message() << c.block_bits << "/" << c.key_bits);
    EXPECT_FALSE(choice.JudgesEveryTrial());
    const int32_t columns = params.BlockBits + params.KeyBits;
    int64_t fewest_block = INT64_MAX;
    int64_t fewest_key = INT64_MAX;
    int64_t distinct_block = 0;
    int64_t distinct_key = 0;
    for (int32_t column = 1; column <= columns; ++column) {
      // The first set holds every different trial of the column and the second only the judged
      // ones. An insertion into the second that fails means that one comparison would be judged
      // twice.
      std::set<std::pair<Input, Input>> distinct;
      std::set<std::pair<Input, Input>> judged;
      for (int32_t block = 0; block < params.BlockCount; ++block) {
        for (int32_t key = 0; key < params.KeyCount; ++key) {
          const auto trial = TrialOf(params, sets, column, block, key);
          distinct.insert(trial);
          if (choice.Judged(column, block, key)) {
            EXPECT_TRUE(judged.insert(trial).second)
                << "a judged trial repeats in column " << column;
          }
        }
      }
      // Block and key columns keep separate minimums and sums, because each class has its own
      // number of judged trials.
      const bool block_column = column <= params.BlockBits;
      const auto size = static_cast<int64_t>(distinct.size());
      (block_column ? fewest_block : fewest_key) =
          std::min(block_column ? fewest_block : fewest_key, size);
      (block_column ? distinct_block : distinct_key) += size;
      EXPECT_EQ(static_cast<int64_t>(judged.size()),
                block_column ? choice.BlockTrials() : choice.KeyTrials())
          << "column " << column;
      EXPECT_EQ(choice.JudgedIn(column, 0, int64_t{params.BlockCount} * params.KeyCount),
                static_cast<int64_t>(judged.size()));
      // Parts of the pairs, as shards count them: within one block, across
      // several, from and to a block's edge.
      const int64_t pairs = int64_t{params.BlockCount} * params.KeyCount;
      for (const auto& [first, end] : {std::pair<int64_t, int64_t>{1, 2},
                                       {params.KeyCount - 1, 3 * params.KeyCount + 1},
                                       {params.KeyCount, pairs - params.KeyCount},
                                       {pairs / 3, pairs}}) {
        int64_t in_range = 0;
        // Pairs run through all keys of a block before the next block. With 7 keys the second
        // range is 6 to 21: the last key of block 0, the blocks 1 and 2 whole, and the first key
        // of block 3.
        for (int64_t pair = first; pair < end; ++pair) {
          in_range += choice.Judged(column, static_cast<int32_t>(pair / params.KeyCount),
                                    static_cast<int32_t>(pair % params.KeyCount))
                          ? 1
                          : 0;
        }
        EXPECT_EQ(choice.JudgedIn(column, first, end), in_range)
            << "column " << column << ", pairs " << first << " to " << end;
      }
    }
    // The column with the fewest different trials sets the number for its class, so nothing is
    // given up beyond what equal columns require. The sums over all columns, in contrast, count
    // trials that are distinct but not judged as well.
    EXPECT_EQ(choice.BlockTrials(), fewest_block);
    EXPECT_EQ(choice.KeyTrials(), fewest_key);
    EXPECT_EQ(choice.DistinctBlockTrials(), distinct_block);
    EXPECT_EQ(choice.DistinctKeyTrials(), distinct_key);
  }
}

TEST(DistinctTrialsTest, SetsWithoutRepeatsJudgeEveryTrial) {
  const RunSettings params = Params(128, 256, 30, 4);
  InputSets sets;
  std::mt19937 random(3);
  sets.Blocks.resize(30 * 16);
  sets.Keys.resize(4 * 32);
  for (auto& byte : sets.Blocks) byte = static_cast<uint8_t>(random());
  for (auto& byte : sets.Keys) byte = static_cast<uint8_t>(random());
  const DistinctTrials choice = DistinctTrials::Choose(params, sets);
  EXPECT_TRUE(choice.JudgesEveryTrial());
  // 30 blocks under 4 keys are 120 trials in each column, and nothing is left out. The totals
  // multiply this by the 128 block columns and the 256 key columns.
  EXPECT_EQ(choice.BlockTrials(), 120);
  EXPECT_EQ(choice.KeyTrials(), 120);
  EXPECT_EQ(choice.DistinctBlockTrials(), 120 * 128);
  EXPECT_EQ(choice.DistinctKeyTrials(), 120 * 256);
  // Leaves bytes for three keys while the settings still count four, which must be refused.
  sets.Keys.resize(3 * 32);
  EXPECT_THROW(DistinctTrials::Choose(params, sets), RangeError);
}

// The counts of the judged trials, one trial at a time.
AvalancheCounts CountJudgedOneByOne(const RunSettings& params, const InputSets& sets,
                                    const DistinctTrials& choice, Primitive primitive,
                                    BicCounts* bic) {
  AvalancheCounts counts;
  // The pair counts must be sized before the first trial is added, and are sized even if no trial
  // in the range is judged.
  if (bic != nullptr) bic->Reset(params.BlockBits + params.KeyBits, ComparedBits(params));
  const auto rounds = static_cast<uint8_t>(params.Rounds);
  for (int64_t pair = params.FirstPair; pair < EndPairOf(params); ++pair) {
    const auto block = static_cast<int32_t>(pair / params.KeyCount);
    const auto key = static_cast<int32_t>(pair % params.KeyCount);
    TWorkBuf plain{};
    TWorkBuf key_bytes{};
    std::copy_n(sets.Blocks.begin() + block * params.BlockBytes, params.BlockBytes, plain.begin());
    std::copy_n(sets.Keys.begin() + key * params.KeyBytes, params.KeyBytes, key_bytes.begin());
    // Encryption works in place, so it is done on a copy: the plain block is needed again for each
    // column. One reference serves all columns of the pair.
    TWorkBuf reference = plain;
    EncryptBlock(primitive, reference, key_bytes, rounds);
    for (int32_t column = 1; column <= params.BlockBits + params.KeyBits; ++column) {
      if (!choice.Judged(column, block, key)) continue;
      // Each column starts from fresh copies, as otherwise the bits inverted for earlier columns
      // would stay inverted.
      TWorkBuf trial = plain;
      TWorkBuf trial_key = key_bytes;
      FlipBit(column <= params.BlockBits ? trial : trial_key,
              column <= params.BlockBits ? column : column - params.BlockBits);
      EncryptBlock(primitive, trial, trial_key, rounds);
      CountTrial(reference, trial, params.BlockBits, column, counts, bic);
    }
  }
  return counts;
}

TEST(CountJudgedTrialsTest, GivesTheCountsOfTheJudgedTrialsAloneWhateverItEncryptsAgain) {
  const BlockEncryptor encrypt = [](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
    EncryptBlock(Primitive::kGost, block, key, rounds);
  };
  struct Case {
    const char* what;
    bool all_blocks_equal;  // most trials are left out: the judged ones are counted afresh
    int64_t first, end;     // the pair range; end -1 for all
  };
  const Case cases[] = {{"few left out", false, 0, -1},
                        {"most left out", true, 0, -1},
                        // Windows of pairs counted on several workers.
                        {"many pairs, few left out", false, 0, 20000},
                        {"a shard, few left out", false, 37, 411},
                        {"a shard, most left out", true, 5, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With 5 keys, 4000 blocks give exactly the 20000 pairs of the large case, and 100 blocks give
    // 500 pairs for the others.
    RunSettings params = Params(16, 16, c.end > 1000 ? 4000 : 100, 5);
    InputSets sets = RepeatingSets(params, 5);
    // Blocks are two bytes here, so every block becomes a copy of block 0 and only block 0 can be
    // judged. Its pairs are 0 to 4, so the shard that starts at pair 5 holds no judged trial, and
    // the counts must come out right with nothing to count.
    if (c.all_blocks_equal) {
      for (size_t i = 2; i < sets.Blocks.size(); ++i) sets.Blocks[i] = sets.Blocks[i % 2];
    }
    // The choice is made before the range is narrowed, and covers the whole run in every case.
    const DistinctTrials choice = DistinctTrials::Choose(params, sets);
    params.FirstPair = c.first;
    params.EndPair = c.end;
    AvalancheCounts all;
    BicCounts all_bic;
    // The counts of all trials in the range, left out or not, which CountJudgedTrials takes as its
    // starting point.
    CollectAvalancheOneByOne(params, sets, Primitive::kGost, all, &all_bic);
    AvalancheCounts judged;
    BicCounts judged_bic;
    CountJudgedTrials(params, sets, choice, encrypt, all, &all_bic, judged, &judged_bic);
    BicCounts expected_bic;
    EXPECT_EQ(judged, CountJudgedOneByOne(params, sets, choice, Primitive::kGost, &expected_bic));
    EXPECT_EQ(judged_bic, expected_bic);
    AvalancheCounts without_bic;
    // Leaving out the pair counts must not change the other counts.
    CountJudgedTrials(params, sets, choice, encrypt, all, nullptr, without_bic, nullptr);
    EXPECT_EQ(without_bic, judged);
  }
}

TEST(CountJudgedTrialsTest, TheShardsOfARunAddUpToTheRun) {
  const BlockEncryptor encrypt = [](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
    EncryptBlock(Primitive::kRc5, block, key, rounds);
  };
  RunSettings params = Params(16, 16, 60, 4);
  const InputSets sets = RepeatingSets(params, 9);
  const DistinctTrials choice = DistinctTrials::Choose(params, sets);
  // All parts use the one choice made for the whole run. If each part chose from its own pairs,
  // the parts could judge different trials than the run and no longer add up to it.
  const auto judged_of = [&](int64_t first, int64_t end) {
    RunSettings part = params;
    part.FirstPair = first;
    part.EndPair = end;
    AvalancheCounts all;
    CollectAvalancheOneByOne(part, sets, Primitive::kRc5, all);
    AvalancheCounts judged;
    CountJudgedTrials(part, sets, choice, encrypt, all, nullptr, judged, nullptr);
    return judged;
  };
  const AvalancheCounts whole = judged_of(0, 240);
  // 60 blocks under 4 keys are 240 pairs. The cut at 77 falls inside block 19, whose pairs are 76
  // to 79, so the parts also have to share a block correctly.
  const AvalancheCounts a = judged_of(0, 77);
  const AvalancheCounts b = judged_of(77, 240);
  // Checks 17 cells of DistCounts and 16 of FlipCounts in each of the 32 columns. ASSERT stops at
  // the first difference, where EXPECT could report up to 1056 of them.
  for (int32_t column = 1; column <= 32; ++column) {
    for (int32_t row = 0; row <= 16; ++row) {
      ASSERT_EQ(whole.DistCounts.At(row, column),
                a.DistCounts.At(row, column) + b.DistCounts.At(row, column));
      if (row > 0) {
        ASSERT_EQ(whole.FlipCounts.At(row, column),
                  a.FlipCounts.At(row, column) + b.FlipCounts.At(row, column));
      }
    }
  }
}

}  // namespace
}  // namespace avalanche
