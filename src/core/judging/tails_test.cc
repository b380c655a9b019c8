/*
 * Checks the tail functions and the binomial mean deviation against values computed another way.
 * The references for the tails come from exact_laws.h and go to ExpectPValue as natural
 * logarithms, so one comparison also covers tails too small for a double. Each table mixes
 * ordinary arguments with ones that push the function into its log-space bound, and the slack, in
 * log10, allows for that bound lying above the true tail.
 */
#include "core/judging/tails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/errors.h"
#include "core/judging/ideal.h"
#include "core/testing/exact_laws.h"

namespace avalanche {
namespace {

using testing::DirectBinomialTail;
using testing::DirectLogChiSquareTail;
using testing::DirectLogNormalTail;
using testing::ExpectPValue;
using Real = long double;

constexpr Real kLn10 = 2.302585092994045684017991454684364208L;

TEST(TailTest, ChiSquareEqualsTheFiniteSums) {
  struct Case {
    double x;
    int64_t dof;
    double bound_slack;  // log10 of the bound's factor, where it is used
  };
  // With dof = 2, a = 1 and the bound is exactly e^-1000 at x = 2000, so its slack covers rounding
  // alone; the last two cases have a > 1, where the tangent factor overshoots a little.
  const Case cases[] = {
      {0, 1, 0},          {3.841458820694124, 1, 0}, {10, 4, 0},          {50, 7, 0},
      {300, 64, 0},       {1.5, 262144, 0},          {263000, 262144, 0}, {2000, 2, 1e-12},
      {128000, 64, 1e-3}, {5000, 9, 1e-2},
  };
  for (const Case& c : cases) {
    // At x = 0 the tail is the whole distribution, so its logarithm is 0.
    ExpectPValue(ChiSquareUpperTail(c.x, c.dof), c.x == 0 ? 0 : DirectLogChiSquareTail(c.x, c.dof),
                 c.bound_slack, "x = " + std::to_string(c.x) + ", dof = " + std::to_string(c.dof));
  }
}

TEST(TailTest, BinomialEqualsTheSumOverTheDistribution) {
  struct Case {
    int64_t n;
    Real q;
    int64_t count;
    double bound_slack;
  };
  const Real block8 = 128.0L / 255;  // a block bit of 8 bits
  // Count 5 of 10 sits on the mean: both tails include it, and their sum of about 1.25 must be
  // capped at 1. Count 0 of 2000 leaves a single term in each tail, so the bound is exact there.
  const Case cases[] = {
      {10, 0.5L, 2, 0},         {10, 0.5L, 5, 0},           {10, 0.5L, 10, 0},
      {100, block8, 40, 0},     {100, block8, 62, 0},       {100, block8, 50, 0},
      {1, 0.5L, 0, 0},          {2000, 0.5L, 0, 1e-12},     {2000, 0.5L, 1, 1e-3},
      {2000, 0.5L, 1990, 1e-2}, {3000, block8, 2900, 1e-2},
  };
  for (const Case& c : cases) {
    ExpectPValue(BinomialTwoSidedTail(c.n, static_cast<double>(c.q), c.count),
                 std::log(DirectBinomialTail(c.n, c.q, c.count)), c.bound_slack,
                 "n = " + std::to_string(c.n) + ", count = " + std::to_string(c.count));
  }
}

TEST(TailTest, NormalEqualsErfc) {
  // The last three underflow the computed tail. Mills' bound is too large by a factor of about 1 +
  // 1/z^2, some 3e-4 in log10 at z = -38, which fits the slack.
  for (const double z : {0.0, 1.959963984540054, -3.0, 8.0, -38.0, 40.0, 600.0}) {
    ExpectPValue(NormalTwoSidedTail(z), DirectLogNormalTail(z), 1e-3, "z = " + std::to_string(z));
  }
}

TEST(TailTest, AnyOfTrialsKeepsTinyPValues) {
  struct Case {
    double log10_p;
    int64_t trials;
    Real direct_log10;
  };
  // At -400 the input is already below_range, so the trials only add log10(1000) = 3.
  const Case cases[] = {
      {-2, 256, std::log10(1 - std::pow(0.99L, 256))},
      {-20, 1000, -17 + std::log10(1 - 999e-20L / 2)},  // 1 - (1 - p)^n would give 0
      {-400, 1000, -397},
      {0, 5, 0},
  };
  for (const Case& c : cases) {
    const PValue p = PValue::FromLog(c.log10_p * static_cast<double>(kLn10));
    ExpectPValue(AnyOfTrials(p, c.trials), c.direct_log10 * kLn10, 1e-12,
                 "log10 p = " + std::to_string(c.log10_p));
  }
}

TEST(TailTest, RejectsMeaninglessArguments) {
  EXPECT_THROW(ChiSquareUpperTail(-1, 3), RangeError);
  EXPECT_THROW(ChiSquareUpperTail(1, 0), RangeError);
  // NaN fails every comparison, so it is refused only because the guard is written as !(x >= 0).
  EXPECT_THROW(ChiSquareUpperTail(std::nan(""), 3), RangeError);
  EXPECT_THROW(BinomialTwoSidedTail(0, 0.5, 0), RangeError);
  EXPECT_THROW(BinomialTwoSidedTail(10, 0, 0), RangeError);
  EXPECT_THROW(BinomialTwoSidedTail(10, 0.5, 11), RangeError);
  EXPECT_THROW(BinomialTwoSidedTail(10, 0.5, -1), RangeError);
  EXPECT_THROW(NormalTwoSidedTail(std::nan("")), RangeError);
  EXPECT_THROW(AnyOfTrials(PValue{}, 0), RangeError);
}

// The Boost form and the lattice sum of ideal.h are two ways to one number;
// the verdicts use the first, the ideal figures the second.
TEST(TailTest, ExpectedAbsTwiceBinomialEqualsTheLatticeSum) {
  struct Case {
    int64_t n;
    Real q;
    int64_t b;
  };
  // Cases with b / 2 above n q, such as 3.5 against 2.1, take the upper tails; the others take the
  // lower ones.
  const std::vector<Case> cases = {
      {1, 0.5L, 1},        {1, 0.5L, 0},          {7, 0.3L, 7},           {10, 0.5L, 10},
      {255, 0.502L, 255},  {1000, 0.5L, 1000},    {20000, 0.50002L, 20000}, {100000, 0.5L, 99999},
      {1600000, 0.5L, 1600000}, {5000000, 0.5L, 5000123},
  };
  for (const Case& c : cases) {
    const Real lattice = ExpectedAbsBinomial(c.n, c.q, 2, c.b);
    const Real boost = ExpectedAbsTwiceBinomial(c.n, c.q, c.b);
    EXPECT_NEAR(static_cast<double>(boost), static_cast<double>(lattice),
                1e-10 * static_cast<double>(lattice))
        << "n = " << c.n << ", q = " << static_cast<double>(c.q) << ", b = " << c.b;
  }
}

}  // namespace
}  // namespace avalanche
