/*
 * Checks a sweep against the plainest reference there is: one CollectAvalanche and one
 * ComputeFigures per round count, on the same input sets. The reference goes into a counts object
 * of its own, mostly from inside the observer, because the sweep's counts belong to a given round
 * count only while that call lasts. The fixture tests cover ranges, rows and failures on small
 * settings; the later ones aim at the one-pass way, with its thread counts, passes, progress and
 * exceptions. The last test calls CollectAvalancheRounds directly, for arguments it must refuse.
 */
#include "core/judging/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "core/common/random.h"
#include "core/primitives/primitive_table.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/random_sets.h"

namespace avalanche {
namespace {

// Compares for exact equality, without a tolerance: both sides come from ComputeFigures on counts
// that should be identical, so even a small difference means that the counts or the parameters
// differ.
void ExpectSameFigures(const Figures& actual, const Figures& expected) {
  EXPECT_EQ(actual.T1, expected.T1);
  EXPECT_EQ(actual.T2, expected.T2);
  EXPECT_EQ(actual.T3, expected.T3);
  EXPECT_EQ(actual.T4, expected.T4);
}

// Holds one set of inputs for each test and two counts objects. The sweep writes to counts_ and
// the reference runs write to single_, so a reference run made during a sweep does not disturb the
// counts being swept.
class SweepRoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    params_ = RunSettingsFor(16, 16, 12, 3, 99);  // Rounds 99 must not matter
    Generator generator(7);
    GenerateInputSets(params_, sets_, generator);
  }

  // What a separate run at `rounds` gives.
  Figures SingleRun(Primitive primitive, int32_t rounds, AvalancheCounts& counts) const {
    // Works on a copy, so the fixture keeps its Rounds of 99 and later sweeps still start from a
    // value outside their range.
    RunSettings params = params_;
    params.Rounds = rounds;
    CollectAvalanche(params, sets_, primitive, counts);
    return ComputeFigures(params, counts);
  }

  RunSettings params_;
  InputSets sets_;
  std::unique_ptr<AvalancheCounts> counts_ = std::make_unique<AvalancheCounts>();
  std::unique_ptr<AvalancheCounts> single_ = std::make_unique<AvalancheCounts>();
};

TEST_F(SweepRoundsTest, EveryRowEqualsASeparateRun) {
  // The range starts at 2 so that a row's index and its round count differ: row 0 must be round
  // count 2 and row 4 round count 6.
  for (const Primitive primitive : {Primitive::kRc5, Primitive::kGost, Primitive::kIdea}) {
    SCOPED_TRACE(PrimitiveName(primitive));
    const auto rows = SweepRounds(params_, sets_, primitive, 2, 6, *counts_);
    ASSERT_EQ(rows.size(), 5u);
    for (size_t i = 0; i < rows.size(); ++i) {
      const int32_t rounds = 2 + static_cast<int32_t>(i);
      SCOPED_TRACE(rounds);
      EXPECT_EQ(rows[i].Rounds, rounds);
      ExpectSameFigures(rows[i].Values, SingleRun(primitive, rounds, *single_));
    }
    // The rows are not all the same run.
    EXPECT_NE(rows.front().Values.T4, rows.back().Values.T4);
    // The counts left behind are those of the last round count.
    EXPECT_TRUE(*counts_ == *single_);
  }
}

TEST_F(SweepRoundsTest, ObserverSeesEachRoundCountWithItsCounts) {
  std::vector<int32_t> seen;
  const auto rows = SweepRounds(
      params_, sets_, Primitive::kIdea, 1, 3, *counts_,
      [&](const SweepRow& row, const AvalancheCounts& counts) {
        // The comparison has to happen inside the callback, since the next round count replaces
        // the contents of counts.
        seen.push_back(row.Rounds);
        ExpectSameFigures(row.Values, SingleRun(Primitive::kIdea, row.Rounds, *single_));
        EXPECT_TRUE(counts == *single_);
      });
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(SweepRoundsTest, ASingleRoundCountIsOneRow) {
  // 128 is kMaxRounds, so this covers the accepted upper edge together with first equal to last.
  // In SweepInPasses such a range always leaves one counted round count, which goes through
  // CollectAvalanche and not through a rounds counter.
  const auto rows = SweepRounds(params_, sets_, Primitive::kGost, 128, 128, *counts_);
  ASSERT_EQ(rows.size(), 1u);
  ExpectSameFigures(rows[0].Values, SingleRun(Primitive::kGost, 128, *single_));
}

TEST_F(SweepRoundsTest, RejectsBadRangesBeforeCounting) {
  struct Range {
    int32_t first;
    int32_t last;
  };
  // Each range breaks CheckRange in its own way: 0 is below kMinRounds, 5-4 is reversed, 129 is
  // above kMaxRounds, and -2 to -1 is in order but wholly below the minimum.
  for (const Range range : {Range{0, 3}, Range{5, 4}, Range{1, 129}, Range{-2, -1}}) {
    SCOPED_TRACE(::testing::Message() << range.first << "-" << range.last);
    bool observed = false;
    EXPECT_THROW(SweepRounds(params_, sets_, Primitive::kGost, range.first, range.last, *counts_,
                             [&](const SweepRow&, const AvalancheCounts&) { observed = true; }),
                 RangeError);
    EXPECT_FALSE(observed);
  }
}

TEST_F(SweepRoundsTest, CountingFailuresTravelUp) {
  // Too few bytes in the key set for the key count.
  sets_.Keys.resize(sets_.Keys.size() - 1);
  // The range 1-2 is valid, so this RangeError comes from the counting and not from CheckRange.
  EXPECT_THROW(SweepRounds(params_, sets_, Primitive::kGost, 1, 2, *counts_), RangeError);
}

// A sweep of a primitive with a one-pass form against separate countings of
// its round counts, on several thread counts.
struct OnePassCase {
  testing::RunCase run;
  int32_t first;
  int32_t last;
};

// Names the case in the failure trace, which is the only way to tell which of the randomly drawn
// cases failed.
std::string Describe(const OnePassCase& c) {
  return c.run.Describe() + " sweep " + std::to_string(c.first) + "-" + std::to_string(c.last);
}

std::vector<OnePassCase> OnePassCases() {
  using testing::RunCase;
  // The Serpent ranges surround round count 32, past which the output stays the same. For 30-33
  // the sweep counts 30, 31 and 32, and row 33 reuses the counts of 32. For 40-50 both counted
  // ends are clamped to 32, so a single counting fills all 11 rows.
  std::vector<OnePassCase> cases = {
      {{Primitive::kIdea, 16, 16, 5, 2, 0}, 1, 128},
      {{Primitive::kGost, 16, 16, 5, 2, 0}, 1, 32},
      {{Primitive::kRc5, 21, 13, 4, 3, 0}, 127, 128},
      {{Primitive::kSkipJackTable, 8, 40, 3, 2, 0}, 2, 9},
      {{Primitive::kSkipJack2, 24, 24, 4, 2, 0}, 1, 17},
      {{Primitive::kSkipJack2, 7, 9, 4, 2, 0}, 3, 5},  // no whole output byte
      {{Primitive::kSerpentFull, 128, 256, 3, 2, 0}, 1, 40},
      {{Primitive::kSerpentFull, 100, 300, 3, 2, 0}, 30, 33},
      {{Primitive::kSerpentFull, 136, 64, 2, 2, 0}, 31, 32},
      {{Primitive::kSerpentFull, 128, 256, 2, 2, 0}, 40, 50},  // every count gives 32's output
      {{Primitive::kSerpentFull, 512, 512, 1, 1, 0}, 1, 3},
      // On 7 threads the counters of 12 round counts take more than one pass holds.
      {{Primitive::kSerpentFull, 512, 512, 7, 1, 0}, 1, 12},
  };
  // Random lengths and ranges, from a fixed seed.
  std::mt19937 random(1226);
  // The draws use the generator with a plain remainder, whose results the standard fixes, and no
  // distribution, whose results may vary between libraries. The braces in push_back also evaluate
  // the two bits() calls from left to right, so the cases are the same everywhere.
  for (int i = 0; i < 8; ++i) {
    const auto primitive = static_cast<Primitive>(random() % 6U);
    const auto bits = [&] { return static_cast<int32_t>(8 + random() % 160U); };
    const auto first = static_cast<uint32_t>(1 + random() % 128U);
    // Keeps last within 128 and the range within 20 round counts. For first = 120 the remainder is
    // taken by min(9, 20) = 9, so last is 120 to 128; for first = 128 it is taken by 1, so last is
    // 128 and the divisor is never zero.
    const auto last = static_cast<uint32_t>(first + random() % std::min(129U - first, 20U));
    cases.push_back({{primitive, bits(), bits(), 3, 2, 0},
                     static_cast<int32_t>(first),
                     static_cast<int32_t>(last)});
  }
  return cases;
}

TEST(SweepInOnePassTest, EveryRowEqualsASeparateRunOnEveryThreadCount) {
  BuildPermTable();
  const auto counts = std::make_unique<AvalancheCounts>();
  const auto single = std::make_unique<AvalancheCounts>();
  for (const OnePassCase& c : OnePassCases()) {
    SCOPED_TRACE(Describe(c));
    const RunSettings params = c.run.Params();
    const InputSets sets = testing::RandomSets(params, 77);
    // The thread count enters RoundCountBytes and so decides how many round counts fit in a pass;
    // the rows must not depend on it.
    for (const int32_t threads : {1, 2, 7}) {
      SCOPED_TRACE(threads);
      CollectOptions collect;
      collect.threads = threads;
      std::vector<int32_t> observed;
      const auto rows = SweepRounds(
          params, sets, c.run.primitive, c.first, c.last, *counts,
          [&](const SweepRow& row, const AvalancheCounts& row_counts) {
            observed.push_back(row.Rounds);
            RunSettings round_params = params;
            round_params.Rounds = row.Rounds;
            // Counts the reference with default options, whatever the thread count of the sweep.
            // After the last call single holds the counts of c.last, which the check after the
            // loop relies on.
            CollectAvalanche(round_params, sets, c.run.primitive, *single);
            EXPECT_TRUE(row_counts == *single) << "rounds " << row.Rounds;
            ExpectSameFigures(row.Values, ComputeFigures(round_params, *single));
          },
          collect);
      ASSERT_EQ(rows.size(), static_cast<size_t>(c.last - c.first + 1));
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Rounds, c.first + static_cast<int32_t>(i));
        EXPECT_EQ(observed[i], rows[i].Rounds);
      }
      // Left behind: the last round count's counts.
      EXPECT_TRUE(*counts == *single);
    }
  }
}

TEST(SweepInOnePassTest, ThePortableCodeCountsTheSame) {
  const auto counts = std::make_unique<AvalancheCounts>();
  const auto single = std::make_unique<AvalancheCounts>();
  for (const Primitive primitive : {Primitive::kSerpentFull, Primitive::kGost}) {
    SCOPED_TRACE(PrimitiveName(primitive));
    const RunSettings params = RunSettingsFor(primitive == Primitive::kGost ? 16 : 128,
                                              primitive == Primitive::kGost ? 16 : 256, 3, 2, 0);
    const InputSets sets = testing::RandomSets(params, 8);
    CollectOptions portable;
    // Makes SweepInPasses choose Isa::kPortable instead of BestIsa(). The reference in the
    // observer keeps the default options, so the portable results are held against those.
    portable.use_simd = false;
    SweepRounds(
        params, sets, primitive, 1, 33, *counts,
        [&](const SweepRow& row, const AvalancheCounts& row_counts) {
          RunSettings round_params = params;
          round_params.Rounds = row.Rounds;
          CollectAvalanche(round_params, sets, primitive, *single);
          EXPECT_TRUE(row_counts == *single) << "rounds " << row.Rounds;
        },
        portable);
  }
}

TEST(SweepInOnePassTest, ProgressCoversEveryRoundCountOfThePairs) {
  for (const Primitive primitive : {Primitive::kSerpentFull, Primitive::kRc5}) {
    SCOPED_TRACE(PrimitiveName(primitive));
    const RunSettings params = RunSettingsFor(primitive == Primitive::kRc5 ? 16 : 128,
                                              primitive == Primitive::kRc5 ? 16 : 256, 40, 5, 0);
    const InputSets sets = testing::RandomSets(params, 9);
    const auto counts = std::make_unique<AvalancheCounts>();
    // A non-null collect.bic rules out the one-pass way in SweepRounds. The two turns therefore
    // cover both progress scalings: the one in SweepInPasses and the one in WithSweepProgress.
    for (const bool bic : {false, true}) {
      SCOPED_TRACE(bic);
      BicCounts pair_counts;
      CollectOptions collect;
      collect.bic = bic ? &pair_counts : nullptr;
      collect.progress_interval = std::chrono::milliseconds(0);
      std::vector<std::pair<int64_t, int64_t>> reports;
      collect.progress = [&](int64_t done, int64_t total) { reports.emplace_back(done, total); };
      SweepRounds(params, sets, primitive, 3, 6, *counts, {}, collect);
      ASSERT_FALSE(reports.empty());
      // Round counts 3 to 6 are 4, and 40 blocks with 5 keys are 200 pairs, so the total is 800.
      // Counting one by one, the last report is 3 * 200 + 200; in a single pass it is 200 * 4.
      const int64_t total = 4 * 200;
      EXPECT_EQ(reports.back(), std::make_pair(total, total));
      for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, total);
        // Progress must not fall back when the sweep moves on to the next round count or pass.
        if (i > 0) {
          EXPECT_GE(reports[i].first, reports[i - 1].first);
        }
      }
    }
  }
}

TEST(SweepInOnePassTest, AMissingUnitFailsAsTheFirstRoundCountsCountingDoes) {
  for (const Primitive primitive : {Primitive::kSerpentFull, Primitive::kIdea}) {
    SCOPED_TRACE(PrimitiveName(primitive));
    const RunSettings params = RunSettingsFor(primitive == Primitive::kIdea ? 16 : 128,
                                              primitive == Primitive::kIdea ? 16 : 256, 6, 3, 0);
    InputSets sets = testing::RandomSets(params, 10);
    sets.Blocks.resize(sets.Blocks.size() - 1);  // the last block cut short
    const auto counts = std::make_unique<AvalancheCounts>();
    const auto single = std::make_unique<AvalancheCounts>();
    RunSettings first = params;
    first.Rounds = 2;
    // The reference run fails too, but leaves in single what it counted before the short block.
    // The sweep must leave the same partial counts of round count 2, its first.
    EXPECT_THROW(CollectAvalanche(first, sets, primitive, *single), RangeError);
    bool observed = false;
    EXPECT_THROW(SweepRounds(params, sets, primitive, 2, 5, *counts,
                             [&](const SweepRow&, const AvalancheCounts&) { observed = true; }),
                 RangeError);
    EXPECT_FALSE(observed);
    EXPECT_TRUE(*counts == *single);
    // The whole blocks before the short one, each with every key.
    int32_t pairs = 0;
    // Each counted pair adds one entry to column 1, at the row of its distance, so the column's
    // sum is the number of pairs: 5 whole blocks with 3 keys give 15 of the 18.
    for (int32_t d = 0; d <= CounterMatrix::kLastRow; ++d) pairs += single->DistCounts.At(d, 1);
    EXPECT_EQ(pairs, 5 * 3);
  }
}

TEST(SweepInOnePassTest, WhatTheObserverThrowsTravelsUpWithItsRoundCountsCounts) {
  const RunSettings params = RunSettingsFor(16, 16, 5, 2, 0);
  const InputSets sets = testing::RandomSets(params, 11);
  const auto counts = std::make_unique<AvalancheCounts>();
  const auto single = std::make_unique<AvalancheCounts>();
  std::vector<int32_t> observed;
  EXPECT_THROW(SweepRounds(params, sets, Primitive::kGost, 1, 6, *counts,
                           [&](const SweepRow& row, const AvalancheCounts&) {
                             // Recorded before the throw, so 3 belongs to the expected list, while
                             // 4 to 6 must not be observed.
                             observed.push_back(row.Rounds);
                             if (row.Rounds == 3) throw IntOverflowError();
                           }),
               IntOverflowError);
  EXPECT_EQ(observed, (std::vector<int32_t>{1, 2, 3}));
  RunSettings third = params;
  third.Rounds = 3;
  CollectAvalanche(third, sets, Primitive::kGost, *single);
  // In one pass the later round counts may already have been counted when the observer throws, yet
  // counts must hold those of round count 3.
  EXPECT_TRUE(*counts == *single);
}

TEST(CollectAvalancheRoundsTest, RefusesWhatItDoesNotCount) {
  const RunSettings params = RunSettingsFor(16, 16, 2, 1, 0);
  const InputSets sets = testing::RandomSets(params, 12);
  const auto counts = std::make_unique<AvalancheCounts>();
  // Covers round counts 1 to 2, which matches the count of 2 passed in the calls below that are
  // refused for another reason.
  const RoundsCounterFactory make = [&] {
    return MakeRoundsCounter(params, Primitive::kGost, Isa::kPortable, 1, 2);
  };
  // Stands in for the callback per round count and fails the test if it is ever called, so a
  // refusal has to come before any result is delivered.
  const auto none = [](int32_t) { ADD_FAILURE() << "nothing is to be counted"; };
  EXPECT_THROW(CollectAvalancheRounds(params, sets, 0, make, *counts, {}, none), RangeError);
  EXPECT_THROW(CollectAvalancheRounds(params, sets, 257, make, *counts, {}, none), RangeError);
  BicCounts bic;
  CollectOptions with_bic;
  // The count of 2 is acceptable here, so the pair counts alone cause the refusal; SweepRounds
  // checks collect.bic beforehand and takes the other way.
  with_bic.bic = &bic;
  EXPECT_THROW(CollectAvalancheRounds(params, sets, 2, make, *counts, with_bic, none), RangeError);
  RunSettings too_long = params;
  // One bit more than the 512 used in the sweep cases. The byte length is raised along with it, as
  // 513 bits need 65 bytes, so the two fields agree.
  too_long.BlockBits = 513;
  too_long.BlockBytes = 65;
  EXPECT_THROW(CollectAvalancheRounds(too_long, sets, 2, make, *counts, {}, none), RangeError);
}

}  // namespace
}  // namespace avalanche
