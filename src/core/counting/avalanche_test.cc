/*
 * Checks the avalanche counters by running small configurations and comparing the results with
 * rules that hold for any run, with counts worked out by hand, or with a second run over the same
 * inputs. Most tests go through one helper that derives settings, draws input sets from a seed and
 * collects the counts, so equal arguments give equal sets. Later tests cut a run's pairs into
 * slices and hold the threaded collection against the plain one-by-one order. The two tests that
 * can pick kSerpentFull call BuildPermTable before their first run.
 */
#include "core/counting/avalanche.h"

#include <gtest/gtest.h>

#include "core/testing/count_invariants.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "core/judging/figures.h"
#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {
namespace {

struct Counted {
  RunSettings params;
  InputSets sets;
  // Held through a pointer, which makes Counted movable but not copyable. A const Counted still
  // lets its counts be changed, because const does not extend through the pointer.
  std::unique_ptr<AvalancheCounts> counts = std::make_unique<AvalancheCounts>();
};

Counted Count(Primitive primitive, int32_t block_bits, int32_t key_bits, int32_t blocks,
              int32_t keys, int32_t rounds, uint32_t seed) {
  Counted run;
  run.params = RunSettingsFor(block_bits, key_bits, blocks, keys, rounds);
  Generator generator(seed);
  GenerateInputSets(run.params, run.sets, generator);
  CollectAvalanche(run.params, run.sets, primitive, *run.counts);
  return run;
}

// Takes the pair count as blocks times keys, so it suits whole runs only. Slices call
// testing::ExpectCountInvariants with their own PairCount.
void ExpectInvariants(const Counted& run) {
  testing::ExpectCountInvariants(run.params, run.params.BlockCount * run.params.KeyCount,
                                 *run.counts);
}

TEST(CollectAvalancheTest, InvariantsHoldOverRandomConfigurations) {
  BuildPermTable();
  // The fixed seed makes all 40 configurations repeatable. Each value comes from this one
  // generator in turn, so adding, dropping or reordering a draw changes every configuration after
  // it.
  Generator pick(20240601);
  for (int trial = 0; trial < 40; ++trial) {
    const auto primitive = static_cast<Primitive>(
        static_cast<int>(pick.Below(static_cast<uint32_t>(PrimitiveCount() + 1))) - 1);
    const bool serpent = primitive == Primitive::kSerpentFull;
    // Widths run from 8 to 512 bits, or for kSerpentFull to 200 block bits and 264 key bits. They
    // need not be multiples of 8, so partial last bytes turn up too.
    const auto block_bits = static_cast<int32_t>(8 + pick.Below(serpent ? 193 : 505));
    const auto key_bits = static_cast<int32_t>(8 + pick.Below(serpent ? 257 : 505));
    const auto blocks = static_cast<int32_t>(1 + pick.Below(3));
    const auto keys = static_cast<int32_t>(1 + pick.Below(3));
    // 0 to 39 rounds, so a run without any rounds is covered as well.
    const auto rounds = static_cast<int32_t>(pick.Below(40));
    SCOPED_TRACE(::testing::Message()
                 << PrimitiveName(primitive) << " B=" << block_bits << " K=" << key_bits << " "
                 << blocks << "x" << keys << " rounds " << rounds);
    ExpectInvariants(Count(primitive, block_bits, key_bits, blocks, keys, rounds, pick.NextWord()));
  }
}

TEST(CollectAvalancheTest, OnePairGivesOneDistancePerColumn) {
  const Counted run = Count(Primitive::kGost, 16, 16, 1, 1, 4, 3);
  // 16 block bits and 16 key bits make 32 columns. A column's distances run from 0 to 16 changed
  // output bits, hence 17 rows.
  for (int32_t c = 1; c <= 32; ++c) {
    int ones = 0;
    for (int32_t d = 0; d <= 16; ++d) {
      const int32_t value = run.counts->DistCounts.At(d, c);
      // Checked cell by cell, since the sum alone would also accept a 2 and a -1 in the same
      // column.
      ASSERT_TRUE(value == 0 || value == 1);
      ones += value;
    }
    EXPECT_EQ(ones, 1) << c;
  }
}

TEST(CollectAvalancheTest, BitsPastSixteenPassThroughSixteenBitPrimitives) {
  const Counted run = Count(Primitive::kRc5, 32, 32, 3, 2, 2, 4);
  // 3 blocks times 2 keys: the number of trials behind every column.
  const int32_t n = 6;
  for (int32_t k = 17; k <= 32; ++k) {
    // Flipping block bit k above 16 changes output bit k in all 6 trials and nothing else, so the
    // distance is 1 each time.
    EXPECT_EQ(run.counts->FlipCounts.At(k, k), n);
    EXPECT_EQ(run.counts->DistCounts.At(1, k), n);
    // Columns 33 to 64 flip key bits. Key bits 17 to 32 have no effect on the output, so all 6
    // trials land in distance 0.
    EXPECT_EQ(run.counts->DistCounts.At(0, 32 + k), n);
    for (int32_t r = 1; r <= 32; ++r) {
      if (r != k) {
        EXPECT_EQ(run.counts->FlipCounts.At(r, k), 0);
      }
      EXPECT_EQ(run.counts->FlipCounts.At(r, 32 + k), 0);
    }
  }
  ExpectInvariants(run);
}

TEST(CollectAvalancheTest, PartialLastByteIsFlippedButNotCompared) {
  // 12 block bits hold one whole byte, so output bits 1 to 8 are compared. 2 blocks times 2 keys
  // give 4 trials per column.
  const Counted run = Count(Primitive::kNone, 12, 8, 2, 2, 1, 5);
  for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(run.counts->FlipCounts.At(k, k), 4);
  // Block bits 9 to 12 are still flipped and their trials counted, but the change falls outside
  // the compared byte, so every distance is 0.
  for (int32_t k = 9; k <= 12; ++k) EXPECT_EQ(run.counts->DistCounts.At(0, k), 4);
  for (int32_t r = 9; r <= 12; ++r) {
    // 12 block bits plus 8 key bits give 20 columns.
    for (int32_t c = 1; c <= 20; ++c) EXPECT_EQ(run.counts->FlipCounts.At(r, c), 0);
  }
  ExpectInvariants(run);
}

TEST(CollectAvalancheTest, BytesBehindTheBlockAreZeroForEveryEncryption) {
  // An 8-bit block under a 16-bit primitive: byte 1 of every input is 0, so
  // each trial is IdeaEncrypt16((block ^ mask) << 8) against IdeaEncrypt16(block << 8),
  // whatever earlier ciphertexts left in the buffers.
  const Counted run = Count(Primitive::kIdea, 8, 16, 5, 3, 3, 6);
  AvalancheCounts expected;
  for (int32_t i = 0; i < 5; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      const uint8_t block = run.sets.Blocks[static_cast<size_t>(i)];
      // Keys lie two bytes apart, the first byte in the high half of the word.
      const auto key = static_cast<uint16_t>(run.sets.Keys[static_cast<size_t>(2 * j)] << 8 |
                                             run.sets.Keys[static_cast<size_t>(2 * j + 1)]);
      // Output byte 0 is the high half of the word, and with an 8-bit block it is the only byte
      // compared.
      const auto out_high = [](uint16_t word) { return static_cast<uint8_t>(word >> 8); };
      const uint8_t reference = out_high(IdeaEncrypt16(static_cast<uint16_t>(block << 8), key, 3));
      for (int32_t c = 1; c <= 24; ++c) {
        uint8_t trial;
        if (c <= 8) {
          const auto flipped = static_cast<uint16_t>((block ^ (1 << (c - 1))) << 8);
          trial = out_high(IdeaEncrypt16(flipped, key, 3));
        } else {
          // Column 9 gives key_bit 0 and flips 0x100, the lowest bit of byte 0; column 17 gives
          // key_bit 8 and flips 0x01, the lowest bit of byte 1.
          const int key_bit = c - 9;  // bit numbering: byte 0 holds key bits 1..8
          const auto flipped_key =
              static_cast<uint16_t>(key ^ (key_bit < 8 ? 0x100 << key_bit : 1 << (key_bit - 8)));
          trial = out_high(IdeaEncrypt16(static_cast<uint16_t>(block << 8), flipped_key, 3));
        }
        const auto diff = static_cast<uint8_t>(reference ^ trial);
        for (int32_t r = 1; r <= 8; ++r) {
          if ((diff >> (r - 1)) & 1) expected.FlipCounts.Increment(r, c);
        }
        // Trials that change nothing count too, in row 0, so each column's distances add up to the
        // 15 pairs.
        expected.DistCounts.Increment(__builtin_popcount(diff), c);
      }
    }
  }
  EXPECT_TRUE(*run.counts == expected);
}

TEST(CollectAvalancheTest, SecondRunOverwritesEveryCount) {
  Counted run = Count(Primitive::kSkipJackTable, 64, 64, 2, 2, 3, 7);
  // The first run fills 128 columns over 4 pairs, this one only 24 columns over 2. Anything left
  // in the other columns or in rows above 16 makes the comparison fail.
  const Counted shorter = Count(Primitive::kSkipJackTable, 16, 8, 2, 1, 3, 8);
  CollectAvalanche(shorter.params, shorter.sets, Primitive::kSkipJackTable, *run.counts);
  EXPECT_TRUE(*run.counts == *shorter.counts);
}

TEST(CollectAvalancheTest, CountsWrittenAnywhereBeforeARunAreCleared) {
  const Counted expected = Count(Primitive::kRc5, 16, 16, 3, 2, 2, 5);
  Counted run = Count(Primitive::kRc5, 16, 16, 3, 2, 2, 5);
  for (const int32_t row : {0, 5, 17, 300, 512}) {
    // Row counts columns from 0, so index 1023 is column 1024 of At. Both this and column 1000 lie
    // far outside the run's 32 columns, where counting alone would never overwrite them.
    run.counts->FlipCounts.Row(row)[1023] = 7;
    run.counts->DistCounts.Increment(row, 1000);
  }
  CollectAvalanche(run.params, run.sets, Primitive::kRc5, *run.counts);
  EXPECT_TRUE(*run.counts == *expected.counts);
}

TEST(CollectAvalancheTest, RoundsMustFitAByteAtTheFirstEncryption) {
  Counted run = Count(Primitive::kGost, 16, 16, 1, 1, 1, 9);
  run.params.Rounds = 256;
  EXPECT_THROW(CollectAvalanche(run.params, run.sets, Primitive::kGost, *run.counts), RangeError);
  run.params.Rounds = -1;
  EXPECT_THROW(CollectAvalanche(run.params, run.sets, Primitive::kGost, *run.counts), RangeError);
  run.params.Rounds = 0;
  run.params.BlockCount = 0;  // no pair: nothing is encrypted, nothing fails
  CollectAvalanche(run.params, run.sets, Primitive::kGost, *run.counts);
  // A run without pairs still has to leave every counter at zero.
  EXPECT_TRUE(*run.counts == AvalancheCounts{});
}

TEST(CollectAvalancheTest, SetsShorterThanTheCountsAreRangeErrors) {
  Counted run = Count(Primitive::kGost, 16, 16, 2, 2, 1, 10);
  // The sets hold two keys of 2 bytes each; a third would need bytes 4 and 5, past the end of
  // Keys.
  run.params.KeyCount = 3;
  EXPECT_THROW(CollectAvalanche(run.params, run.sets, Primitive::kGost, *run.counts), RangeError);
}

TEST(CounterMatrixTest, IndexesAreChecked) {
  CounterMatrix matrix;
  // Rows go from 0 to 512, as a distance can be 0, and columns from 1 to 1024. These two cells are
  // opposite corners, and the throwing calls below step just outside.
  matrix.Increment(512, 1024);
  matrix.Increment(0, 1);
  EXPECT_EQ(matrix.At(512, 1024), 1);
  EXPECT_EQ(matrix.At(0, 1), 1);
  EXPECT_THROW(matrix.At(513, 1), RangeError);
  EXPECT_THROW(matrix.At(0, 0), RangeError);
  EXPECT_THROW(matrix.Increment(-1, 5), RangeError);
  EXPECT_THROW(matrix.Increment(1, 1025), RangeError);
}

// Rows are written through Increment and Row; clearing and copying have to
// reach every row so written, however they were written.
TEST(CounterMatrixTest, ClearingAndCopyingReachEveryWrittenRow) {
  CounterMatrix matrix;
  matrix.Increment(3, 1);
  matrix.Row(400)[9] = 5;
  // Clears from the given row on: 401 spares row 400, while 4 below clears it and spares row 3.
  matrix.ClearFrom(401);
  EXPECT_EQ(matrix.At(400, 10), 5);
  matrix.ClearFrom(4);
  EXPECT_EQ(matrix.At(400, 10), 0);
  EXPECT_EQ(matrix.At(3, 1), 1);
  EXPECT_THROW(matrix.ClearFrom(514), RangeError);

  CounterMatrix wide;
  wide.Row(512)[0] = 2;
  wide.Increment(100, 7);
  // Rows 100 and 512 were written in the target but not in the source, so assignment has to zero
  // them, not just copy the source's rows.
  wide = matrix;  // fewer rows in use than the target had
  EXPECT_TRUE(wide == matrix);
  EXPECT_EQ(wide.At(512, 1), 0);
  CounterMatrix copy(wide);
  // Clearing the copy must not reach the matrix it was made from.
  copy.Clear();
  EXPECT_TRUE(copy == CounterMatrix());
  EXPECT_EQ(wide.At(3, 1), 1);
}

TEST(EncryptionCountTest, PairsTimesInputBitsPlusTwo) {
  const RunSettings params = RunSettingsFor(128, 256, 1000, 10, 1);
  // 128 block bits plus 256 key bits plus 2 make 386 encryptions for each of the 1000 times 10
  // pairs.
  EXPECT_EQ(EncryptionCount(params), int64_t{10000} * 386);
}

// Cell-wise a + b of every counter.
void AddCounts(const AvalancheCounts& from, AvalancheCounts& into) {
  for (int32_t row = 0; row <= CounterMatrix::kLastRow; ++row) {
    const auto flips = from.FlipCounts.Row(row);
    const auto distances = from.DistCounts.Row(row);
    const auto flips_into = into.FlipCounts.Row(row);
    const auto distances_into = into.DistCounts.Row(row);
    for (size_t c = 0; c < flips.size(); ++c) {
      flips_into[c] += flips[c];
      distances_into[c] += distances[c];
    }
  }
}

// The target must already have the source's shape: the inner loop runs over the source's length
// and does not check the target's. A source with no columns adds nothing.
void AddPairCounts(const BicCounts& from, BicCounts& into) {
  for (int32_t c = 0; c < from.Columns(); ++c) {
    const auto counts = from.Column(c);
    const auto counts_into = into.Column(c);
    for (size_t i = 0; i < counts.size(); ++i) counts_into[i] += counts[i];
  }
}

// Slices that follow one another through a run's pairs count, between them,
// what the whole run counts: a slice may start and end inside a block's
// keys, and the plain order counts the same slice alike.
TEST(CollectAvalancheTest, SlicesOfThePairOrderAddUpToTheWholeRun) {
  BuildPermTable();
  struct Case {
    Primitive primitive;
    int32_t block_bits, key_bits, blocks, keys;
    std::vector<int64_t> bounds;  // slice i is bounds[i] up to bounds[i + 1]
  };
  // Each list of bounds starts at 0 and ends at blocks times keys. With 3 keys, bound 7 falls
  // after the first key of the third block; the repeated 3 in the last case makes an empty slice.
  const Case cases[] = {
      {Primitive::kGost, 16, 16, 5, 3, {0, 15}},
      {Primitive::kGost, 16, 16, 5, 3, {0, 7, 15}},
      {Primitive::kRc5, 24, 40, 4, 3, {0, 1, 5, 6, 12}},
      {Primitive::kSerpentFull, 128, 256, 3, 2, {0, 2, 3, 6}},
      {Primitive::kIdea, 16, 16, 1, 7, {0, 3, 3, 7}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << PrimitiveName(test.primitive) << " " << test.blocks << "x"
                                      << test.keys << ", " << test.bounds.size() - 1 << " slices");
    const RunSettings params =
        RunSettingsFor(test.block_bits, test.key_bits, test.blocks, test.keys, 3);
    Generator generator(7);
    InputSets sets;
    GenerateInputSets(params, sets, generator);
    AvalancheCounts whole;
    BicCounts whole_bic;
    CollectOptions with_bic;
    with_bic.bic = &whole_bic;
    CollectAvalanche(params, sets, test.primitive, whole, with_bic);

    AvalancheCounts summed;
    BicCounts summed_bic;
    // Gives the sum the whole run's shape with zero counts. It has to follow the whole run, which
    // sets that shape.
    summed_bic.Reset(whole_bic.Columns(), whole_bic.ComparedBits());
    for (size_t i = 0; i + 1 < test.bounds.size(); ++i) {
      // Block and key counts stay those of the whole run; only the window of pairs moves, over the
      // same sets.
      RunSettings slice = params;
      slice.FirstPair = test.bounds[i];
      slice.EndPair = test.bounds[i + 1];
      EXPECT_EQ(PairCount(slice), test.bounds[i + 1] - test.bounds[i]);
      AvalancheCounts part;
      BicCounts part_bic;
      CollectOptions options;
      options.bic = &part_bic;
      // The whole run keeps the default thread setting, so the sums also show that the thread
      // count does not alter the counts.
      options.threads = 2;
      CollectAvalanche(slice, sets, test.primitive, part, options);
      AvalancheCounts plain;
      BicCounts plain_bic;
      CollectAvalancheOneByOne(slice, sets, test.primitive, plain, &plain_bic);
      EXPECT_TRUE(plain == part);
      EXPECT_TRUE(plain_bic == part_bic);
      if (slice.EndPair > slice.FirstPair) {
        testing::ExpectCountInvariants(slice, PairCount(slice), part);
      }
      AddCounts(part, summed);
      AddPairCounts(part_bic, summed_bic);
    }
    EXPECT_TRUE(summed == whole);
    EXPECT_TRUE(summed_bic == whole_bic);
  }
}

TEST(CollectAvalancheTest, SlicePastTheRunsPairsIsARangeError) {
  const RunSettings params = RunSettingsFor(16, 16, 2, 3, 2);
  Generator generator(1);
  InputSets sets;
  GenerateInputSets(params, sets, generator);
  // The run has 2 times 3, so 6 pairs. The slices end one past them, end before they start, and
  // start below 0.
  for (const auto& [first, end] : {std::pair<int64_t, int64_t>{0, 7}, {4, 3}, {-1, 2}}) {
    RunSettings slice = params;
    slice.FirstPair = first;
    slice.EndPair = end;
    AvalancheCounts counts;
    EXPECT_THROW(CollectAvalanche(slice, sets, Primitive::kGost, counts), RangeError);
    EXPECT_THROW(CollectAvalancheOneByOne(slice, sets, Primitive::kGost, counts), RangeError);
  }
}

// A slice ends before a block the sets lack: the plain order's failure lies
// past it, so it counts; one that reaches the block fails as the whole run
// does, with the pairs before it counted.
TEST(CollectAvalancheTest, SliceFailsOnlyWhereItReachesAMissingBlock) {
  const RunSettings params = RunSettingsFor(16, 16, 3, 2, 2);
  Generator generator(1);
  InputSets sets;
  GenerateInputSets(params, sets, generator);
  sets.Blocks.resize(4);  // blocks 1 and 2 of 3
  RunSettings before = params;
  // Pairs go block by block: with 2 keys, pairs 1 to 3 are the first block's second key and both
  // keys of the second block.
  before.FirstPair = 1;
  before.EndPair = 4;
  AvalancheCounts counts;
  CollectAvalanche(before, sets, Primitive::kGost, counts);
  testing::ExpectCountInvariants(before, 3, counts);
  RunSettings reaching = params;
  // Pair 3 still uses the second block; pair 4 is the first to need the missing third one.
  reaching.FirstPair = 3;
  reaching.EndPair = 6;
  EXPECT_THROW(CollectAvalanche(reaching, sets, Primitive::kGost, counts), RangeError);
  RunSettings counted = params;
  counted.FirstPair = 3;
  counted.EndPair = 4;
  AvalancheCounts expected;
  CollectAvalanche(counted, sets, Primitive::kGost, expected);
  // Equal to pair 3 alone: the failed run cleared the 3 pairs counted earlier and kept what it
  // counted before throwing.
  EXPECT_TRUE(counts == expected);
}

}  // namespace
}  // namespace avalanche
