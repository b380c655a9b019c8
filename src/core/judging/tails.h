// Tail probabilities of the laws the verdicts test against, as p-values that
// stay meaningful below the range of doubles, and the mean absolute deviation
// of a binomial count. Each is Boost.Math's where a double holds it; below
// that, a bound in log space takes over.
#pragma once

#include <cstdint>

namespace avalanche {

// The smallest p-value a double carries here; smaller ones are reported as
// "below" it, with their log10 still meaningful.
inline constexpr double kSmallestPValue = 1e-300;

// A p-value that stays meaningful below the range of doubles.
struct PValue {
  // The p-value, at most 1: from kSmallestPValue up, or down to 1e-305 where
  // a tail function had it to full precision. When below_range it is not
  // known and this holds kSmallestPValue, which it lies below; outputs that
  // carry the value say "below" then rather than give this.
  double value = 1;
  // log10 of the p-value, at most 0. Below kSmallestPValue it comes from an
  // upper bound of the tail (see the tail functions), so it may be a little
  // above the true value, never below.
  double log10 = 0;
  // The p-value is below kSmallestPValue.
  bool below_range = false;

  // The p-value of a probability in [0, 1] given as its natural logarithm
  // (-infinity for 0); a positive one counts as 0.
  static PValue FromLog(double natural_log);
};

// P(X >= x) for X chi-square with dof degrees of freedom (x >= 0, dof >= 1,
// else RangeError). Where the double underflows, log10 comes from the bound
// Gamma(a, y) <= y^(a-1) e^-y * max(1, y / (y - a + 1)), a = dof / 2, y = x / 2.
PValue ChiSquareUpperTail(double x, int64_t dof);

// P(|X - n q| >= |count - n q|) for X ~ Binomial(n, q) (n >= 1, 0 < q < 1,
// 0 <= count <= n, else RangeError). Where a tail underflows, it is bounded by
// its first term over one minus the ratio of the next term to it.
PValue BinomialTwoSidedTail(int64_t n, double q, int64_t count);

// P(|Z| >= |z|) for a standard normal Z. Where the double underflows, log10
// comes from Mills' bound P(Z >= z) <= phi(z) / z.
PValue NormalTwoSidedTail(double z);

// 1 - (1 - p)^trials, the chance that at least one of `trials` independent
// tests reaches p (trials >= 1, else RangeError), computed without
// cancellation; below the double range as trials * p, its upper bound.
PValue AnyOfTrials(const PValue& p, int64_t trials);

// E|2 X - b| for X ~ Binomial(n, q), n >= 1, 0 < q < 1, in a few calls of
// Boost's distribution function, so its cost does not grow with n. Agrees
// with ExpectedAbsBinomial(n, q, 2, b) of ideal.h, the lattice sum the ideal
// figures use, to ten digits and more: Boost's incomplete beta function
// keeps about 15 digits at a million trials, and the difference of its two
// tail terms loses about log10(sqrt(n)) of them.
long double ExpectedAbsTwiceBinomial(int64_t n, long double q, int64_t b);

}  // namespace avalanche
