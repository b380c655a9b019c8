// The statistics of the bit independence criterion against direct
// computations on small hand-made counts (the tails themselves are tested
// with the verdicts).
#include "core/judging/bic.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/common/errors.h"
#include "core/counting/avalanche.h"
#include "core/testing/random_sets.h"
#include "core/text/verdict_lines.h"

namespace avalanche {
namespace {

// Counts of `pairs` pairs over 16 columns (8 block and 8 key bits) in which
// every trial changed `distance` bits; the flip counts are left to the test.
std::unique_ptr<AvalancheCounts> CountsOfPairs(int pairs, int32_t distance) {
  auto counts = std::make_unique<AvalancheCounts>();
  // Columns are 1-based here. The choice of distance does not affect N, because BicPairCount adds
  // up all the rows.
  for (int32_t c = 1; c <= 16; ++c) {
    for (int i = 0; i < pairs; ++i) counts->DistCounts.Increment(distance, c);
  }
  return counts;
}

TEST(BicTest, CorrelationIsThePhiCoefficientAndUndefinedAtAConstantBit) {
  // The expected r is (n ab - a b) / sqrt(a (n - a) b (n - b)); the row 10, 3, 7, 1 gives (10 -
  // 21) / sqrt(3 * 7 * 7 * 3) = -11/21.
  const struct {
    int64_t n, a, b, ab;
    double r;
  } cases[] = {
      {10, 5, 5, 5, 1.0},
      {10, 5, 5, 0, -1.0},
      {10, 5, 4, 2, 0.0},
      {10, 5, 5, 4, 0.6},  // (40 - 25) / 25
      {10, 3, 7, 1, -11.0 / 21.0},
      // Products near 2^62: (N ab - a b) / sqrt(a (N - a) b (N - b)).
      {2147483647, 1073741824, 1073741823, 536870912,
       static_cast<double>(
           (2147483647.0L * 536870912.0L - 1073741824.0L * 1073741823.0L) /
           std::sqrt(1073741824.0L * 1073741823.0L * 1073741823.0L * 1073741824.0L))},
  };
  // The tolerance is 1e-15 at r = 0 and grows to 2e-15 at |r| = 1, a few units in the last place
  // of a double.
  for (const auto& c : cases) {
    EXPECT_NEAR(ChangeCorrelation(c.n, c.a, c.b, c.ab), c.r, 1e-15 * (1 + std::abs(c.r)))
        << c.n << " " << c.a << " " << c.b << " " << c.ab;
  }
  // One indicator that is never set, then one that is set in all 10 observations.
  EXPECT_TRUE(std::isnan(ChangeCorrelation(10, 0, 5, 0)));
  EXPECT_TRUE(std::isnan(ChangeCorrelation(10, 5, 10, 5)));
  // More joint changes than either bit has alone, then a marginal count above n.
  EXPECT_THROW(ChangeCorrelation(10, 5, 5, 6), RangeError);
  EXPECT_THROW(ChangeCorrelation(10, 11, 5, 5), RangeError);
  EXPECT_THROW(ChangeCorrelation(10, 6, 6, 1), RangeError);  // 11 pairs with a change
}

// 8 block bits, 8 key bits (16 columns, 8 compared bits), 10 pairs; only
// output bits 1..3 of column 1 and 1..2 of column 9 ever change.
TEST(BicTest, ClassesTakeTheirColumnsWorstCorrelationAndChiSquareSum) {
  const RunSettings params = RunSettingsFor(8, 8, 10, 1, 1);
  // Ten trials in each column make N = 10, so each r^2 below is weighted by 9.
  const auto counts = CountsOfPairs(10, 2);
  BicCounts bic;
  bic.Reset(16, 8);
  // Takes the column first, whereas FlipCounts takes the row first.
  const auto set = [&](int32_t column, int32_t row, int times) {
    for (int i = 0; i < times; ++i) counts->FlipCounts.Increment(row, column);
  };
  set(1, 1, 5);
  set(1, 2, 5);
  set(1, 3, 4);
  // Column() is 0-based, unlike set. Within it the pairs run (1,2), (1,3) .. (1,8), then (2,3),
  // which puts (2,3) at index 7.
  bic.Column(0)[0] = 5;  // (1,2): r = 1
  bic.Column(0)[1] = 2;  // (1,3): r = 0
  // Bits 2 and 3 changed 5 and 4 times, 4 times together: 10 * 4 - 5 * 4 = 20 over the root of 5 *
  // 5 * 4 * 6 = 600.
  bic.Column(0)[7] = 4;  // (2,3): r = 20 / sqrt(600)
  set(9, 1, 3);
  set(9, 2, 7);
  // Index 8 is column 9, the first key column.
  bic.Column(8)[0] = 1;  // (1,2): r = -11/21

  const BicStatistics s = ComputeBic(params, *counts, bic);
  EXPECT_EQ(s.block.triples, 3);
  // 8 columns of 28 bit pairs make 224 triples; all but three contain a bit that never changed.
  EXPECT_EQ(s.block.undefined, 8 * 28 - 3);
  EXPECT_DOUBLE_EQ(s.block.worst_abs_r, 1);
  EXPECT_EQ(s.block.worst_column, 1);
  EXPECT_EQ(s.block.worst_j, 1);
  EXPECT_EQ(s.block.worst_k, 2);
  // With one degree of freedom the upper tail at x is erfc(sqrt(x / 2)).
  const double p_one = std::erfc(std::sqrt(4.5));  // (N - 1) r^2 = 9
  EXPECT_NEAR(s.block.worst.value, p_one, 1e-15);
  // The chance that the smallest of three independent p-values is at most p_one.
  EXPECT_NEAR(s.block.worst_corrected.value, 1 - std::pow(1 - p_one, 3), 1e-15);
  // The squares of r = 1, 0 and 20 / sqrt(600), times N - 1, add up to 15.
  const double block_sum = 9 * (1 + 0 + 400.0 / 600.0);
  EXPECT_NEAR(s.block.chi_square, block_sum, 1e-12);
  const double x = block_sum;
  // The closed form of the upper tail for three degrees of freedom, one for each defined triple.
  EXPECT_NEAR(s.block.chi_square_p.value,
              std::erfc(std::sqrt(x / 2)) + std::sqrt(2 * x / std::numbers::pi) * std::exp(-x / 2),
              1e-15);

  EXPECT_EQ(s.key.triples, 1);
  EXPECT_EQ(s.key.undefined, 8 * 28 - 1);
  // The correlation itself is negative; the statistics keep its absolute value.
  EXPECT_NEAR(s.key.worst_abs_r, 11.0 / 21.0, 1e-15);
  EXPECT_EQ(s.key.worst_column, 9);
  const double key_sum = 9 * 121.0 / 441.0;
  EXPECT_NEAR(s.key.chi_square, key_sum, 1e-12);
  EXPECT_NEAR(s.key.worst.value, std::erfc(std::sqrt(key_sum / 2)), 1e-15);
  // With a single triple the correction changes nothing and the sum has one degree of freedom, so
  // the three p-values coincide.
  EXPECT_NEAR(s.key.worst_corrected.value, s.key.worst.value, 1e-15);
  EXPECT_NEAR(s.key.chi_square_p.value, s.key.worst.value, 1e-15);

  // The columns agree with params, but 16 compared bits do not fit its 8, so the bit count alone
  // must cause the error.
  BicCounts other;
  other.Reset(16, 16);
  EXPECT_THROW(ComputeBic(params, *counts, other), RangeError);
}

TEST(BicTest, AClassWithoutDefinedTriplesReportsNothing) {
  const RunSettings params = RunSettingsFor(8, 8, 4, 1, 1);
  // Four trials that changed nothing: N is 4 and the flip counts stay 0, so no correlation is
  // defined.
  const auto counts = CountsOfPairs(4, 0);
  BicCounts bic;
  bic.Reset(16, 8);
  const BicStatistics s = ComputeBic(params, *counts, bic);
  EXPECT_EQ(s.block.triples, 0);
  EXPECT_EQ(s.block.undefined, 8 * 28);
  EXPECT_EQ(s.block.worst_column, 0);
  // ComputeBic skips the tails of a class without triples, which leaves the default p-value of 1.
  EXPECT_EQ(s.block.worst_corrected.value, 1);
  EXPECT_EQ(s.key.chi_square_p.value, 1);
}

// Independent output bits over few pairs: the sum over some 129,000 triples
// stays within its spread. Taken as N r^2, its mean of N / (N - 1) per triple
// would put it 13 standard deviations too high.
TEST(BicTest, ChiSquareSumOfIndependentBitsFitsItsDistributionAtFewPairs) {
  const RunSettings params = RunSettingsFor(64, 64, 20, 1, 1);
  constexpr int32_t kBits = 64;
  constexpr int32_t kColumns = 128;
  auto counts = std::make_unique<AvalancheCounts>();
  BicCounts bic;
  bic.Reset(kColumns, kBits);
  // The standard fixes this generator's sequence, so a given seed yields the same counts on every
  // run.
  std::mt19937_64 random(2024);
  for (int32_t c = 1; c <= kColumns; ++c) {
    const auto pairs = bic.Column(c - 1);
    for (int pair = 0; pair < 20; ++pair) {
      // One draw is one trial: bit j of it says whether output bit j + 1 changed.
      const uint64_t changed = random();
      // Every trial is entered once, even one with no change, so that the column's N comes out as
      // 20.
      counts->DistCounts.Increment(std::popcount(changed), c);
      size_t index = 0;
      for (int32_t j = 0; j < kBits; ++j) {
        const bool bit_j = (changed >> j & 1) != 0;
        if (bit_j) counts->FlipCounts.Increment(j + 1, c);
        // index moves on for every pair, changed or not, to keep step with the order in which
        // ForEachChangeCorrelation reads the column.
        for (int32_t k = j + 1; k < kBits; ++k, ++index) {
          if (bit_j && (changed >> k & 1) != 0) ++pairs[index];
        }
      }
    }
  }
  const BicStatistics s = ComputeBic(params, *counts, bic);
  for (const BicClassStatistics* of : {&s.block, &s.key}) {
    // 64 columns of 2016 pairs give 129,024 triples. A bit is constant over 20 trials with
    // probability 2^-19, so hardly any drop out.
    ASSERT_GT(of->triples, 120000);
    // Chi-square with d degrees of freedom has mean d and variance 2d, so z is the distance from
    // the mean in standard deviations, about 508 here.
    const double z = (of->chi_square - static_cast<double>(of->triples)) /
                     std::sqrt(2.0 * static_cast<double>(of->triples));
    EXPECT_LT(std::abs(z), 5) << of->chi_square << " over " << of->triples;
    // z bounds the sum on both sides; the upper tail only catches one that is too large.
    EXPECT_GT(of->chi_square_p.value, 1e-6);
  }
}

// The tests of the criterion join a verdict's classes and its correction.
TEST(BicTest, ItsTestsCountInTheClassesCorrectionAndLines) {
  const auto p_of = [](double p) { return PValue::FromLog(std::log(p)); };
  Verdict verdict;
  verdict.alpha = 1e-3;
  verdict.pairs = 10;
  verdict.block.first_column = 1;
  verdict.key.input_class = InputClass::kKeyBits;
  verdict.key.first_column = 9;
  for (ClassVerdict* of : {&verdict.block, &verdict.key}) {
    // Each class starts with one test whose p = 0.01 lies above alpha, so only the added tests can
    // make it distinguishable.
    of->tests[static_cast<size_t>(VerdictTest::kSacChiSquare)] = {
        .made = true, .statistic = 1, .degrees_of_freedom = 8, .p = p_of(0.01)};
    ConcludeClass(*of, verdict.alpha);
  }
  ASSERT_FALSE(verdict.block.distinguishable);

  BicStatistics s;
  // Figures chosen by hand: AddBicTests copies them and does not work them out again from one
  // another.
  s.block = {.triples = 3,
             .undefined = 221,
             .worst_abs_r = 1,
             .worst_column = 2,
             .worst_j = 1,
             .worst_k = 2,
             .worst = p_of(1e-6),
             .worst_corrected = p_of(3e-6),
             .chi_square = 16.5,
             .chi_square_p = p_of(0.5)};
  s.key.undefined = 224;  // no triple: its tests are not made
  AddBicTests(s, verdict);

  const ClassVerdict& block = verdict.block;
  EXPECT_TRUE(block.bic.counted);
  // The strict avalanche test already present and the two added ones.
  EXPECT_EQ(block.tests_made, 3);
  // The smallest p-value, 3e-6, times the three tests made. The tolerance is tight enough to tell
  // this product from 1 - (1 - p)^3, which is about 2.7e-11 lower.
  EXPECT_NEAR(block.p.value, 9e-6, 1e-18);
  EXPECT_TRUE(block.distinguishable);
  EXPECT_TRUE(block.Test(VerdictTest::kBicWorstR).made);
  EXPECT_EQ(block.Test(VerdictTest::kBicWorstR).statistic, 1);
  EXPECT_EQ(block.Test(VerdictTest::kBicChiSquare).degrees_of_freedom, 3);
  EXPECT_EQ(block.bic.worst_input_bit, 2);
  EXPECT_EQ(block.bic.undefined, 221);

  const ClassVerdict& key = verdict.key;
  // Counted but without a test made, which is how a class with no varying pair differs from one
  // where the criterion was not counted.
  EXPECT_TRUE(key.bic.counted);
  EXPECT_FALSE(key.Test(VerdictTest::kBicWorstR).made);
  EXPECT_FALSE(key.Test(VerdictTest::kBicChiSquare).made);
  // Only the earlier test remains, so the correction leaves its 0.01 as it was.
  EXPECT_EQ(key.tests_made, 1);
  EXPECT_NEAR(key.p.value, 0.01, 1e-15);
  EXPECT_FALSE(key.distinguishable);

  // The comma is the decimal separator, hence 16,5 and 0,5 in the expected lines.
  const std::vector<std::string> lines = VerdictLines(verdict, ',');
  const auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // The line shows the p-value corrected for the triples, 3E-6, not the single one of 1E-6.
  EXPECT_TRUE(
      has("  BIC worst |r| - 1 for output bits 1 and 2 with block bit 2, p = 3E-6 over 3 "
          "triples"));
  EXPECT_TRUE(has("  BIC chi-square - 16,5 with 3 degrees of freedom, p = 0,5"));
  // These come from the key class, as both tests of the block class were made.
  EXPECT_TRUE(has("  BIC worst |r| - not made: no pair of output bits varies"));
  EXPECT_TRUE(has("  BIC chi-square - not made: no pair of output bits varies"));
}

#if defined(__linux__)
// The columns are worked out on every core the process may use: one
// processor (the test thread's affinity, which the count of usable
// processors follows) gives the same doubles and the same worst triple.
TEST(BicTest, AnyNumberOfProcessorsGivesTheSameStatistics) {
  // Large enough for ComputeBic to want many workers; a small run would use one in both cases and
  // compare nothing.
  const RunSettings params = RunSettingsFor(128, 256, 20, 2, 2);
  const InputSets sets = testing::RandomSets(params, 21);
  auto counts = std::make_unique<AvalancheCounts>();
  BicCounts bic;
  CollectOptions options;
  options.bic = &bic;
  CollectAvalanche(params, sets, Primitive::kSerpentFull, *counts, options);
  const BicStatistics every_core = ComputeBic(params, *counts, bic);

  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor the thread may already use, since processor 0 can be outside its
  // mask.
  for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const BicStatistics one_core = ComputeBic(params, *counts, bic);
  // Restored before the comparisons, so that tests run later on this thread get their processors
  // back.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);

  for (const auto& [a, b] :
       {std::pair{&every_core.block, &one_core.block}, std::pair{&every_core.key, &one_core.key}}) {
    // Keeps the equalities below from passing on empty statistics.
    EXPECT_GT(a->triples, 0);
    EXPECT_EQ(a->triples, b->triples);
    EXPECT_EQ(a->undefined, b->undefined);
    // Exact equality of doubles, which relies on the sums being put together in column order.
    EXPECT_EQ(a->chi_square, b->chi_square);
    EXPECT_EQ(a->worst_abs_r, b->worst_abs_r);
    EXPECT_EQ(a->worst_column, b->worst_column);
    EXPECT_EQ(a->worst_j, b->worst_j);
    EXPECT_EQ(a->worst_k, b->worst_k);
  }
}
#endif

}  // namespace
}  // namespace avalanche
