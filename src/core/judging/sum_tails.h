// Tails of a sum of independent absolute deviations: the distributions behind
// the verdicts' T3 and T4 tests (verdict.h).
//
// One summand is X = |2 S - centre|, S a count of successes: Binomial(trials,
// q), or the summed weights of the first compared_bits bits of `words`
// uniform nonzero word_bits-bit words. The sum adds `copies` independent
// copies of X. For few copies it is skewed (X is folded at the centre), and a
// normal tail misjudges it; each tail here is an upper bound of the exact one:
//  - P(sum >= t) = M(theta)^copies e^(-theta t) E_theta[e^(-theta (sum - t));
//    sum >= t], M the moment generating function of X and E_theta taken under
//    the law tilted by e^(theta x), theta at the saddle point where the tilted
//    sum has mean t (likewise below, with theta <= 0). Laws are carried
//    relative to their largest value, their logarithms apart, so no tail
//    underflows at any depth.
//  - The tilted law of X is exact on its lattice (X takes every other
//    integer) over a window around its bulk; a bound of the mass outside
//    (geometric, S's law being log-concave) is counted as if it were in the
//    tail.
//  - The tilted law of the sum is the copies-th power of X's characteristic
//    function over a window of its own, and the tail a sum of geometric
//    series over the terms of that power which are not negligible (or an
//    inverse fast Fourier transform, where they are many); a Chernoff bound of
//    the mass outside the window is counted in the same way.
//  - Where the window would take more than 2^17 points, X, or the sum of a
//    group of its copies, is put on a coarser grid first, each value's mass
//    split between the two grid points around it so that its mean stays. The
//    computed sum is then the exact one plus a martingale of splitting steps,
//    and by Azuma's inequality P(sum >= t) <= P(computed >= t - s) / (1 -
//    exp(-2 s^2 / V)), V the sum of the squared grid steps over all the values
//    split; s is the best of a few multiples of sqrt(V).
//  - The Chernoff bound M(theta)^copies e^(-theta t) (the same with the
//    expectation, at most 1, left out) always holds; the smaller is taken.
//    Far out, where a grid is too coarse for the tilt, it is the one.
// Nonzero words count as uniform ones once (1 + 1 / (2^word_bits -
// 1))^(words copies), which bounds the ratio of the two laws of all copies,
// is within 1e-9 of 1; the bound carries that factor.
// So each tail is at least the exact one but for floating-point rounding,
// which the tests hold within a relative 1e-9. Where nothing is put on a
// coarser grid it is the exact tail to that rounding, at any depth; a grid
// makes it as large as the exact tail at a sum nearer the mean by about 2.5
// sqrt(V), a few thousandths of the sum's standard deviation (at most 0.02 in
// the tests). The Chernoff bound is larger than the exact tail by a factor of
// about sqrt(2 pi) |z| at a z-score z.
#pragma once

#include <cstdint>

#include "core/judging/verdict.h"

namespace avalanche {

// The law of one summand |2 S - centre|.
struct DeviationSummand {
  enum class Kind {
    kBinomial,            // S ~ Binomial(trials, q)
    kNonzeroWordWeights,  // S: summed weights of the first compared_bits bits
                          // of `trials` uniform nonzero word_bits-bit words
  };
  Kind kind = Kind::kBinomial;
  int64_t trials = 1;
  double q = 0.5;
  int32_t word_bits = 0;
  int32_t compared_bits = 0;
  int64_t centre = 0;

  static DeviationSummand Binomial(int64_t trials, double q, int64_t centre);
  static DeviationSummand NonzeroWordWeights(int32_t word_bits, int32_t compared_bits,
                                             int64_t words, int64_t centre);
};

enum class TailSide { kLower, kUpper };

// The natural logarithm of an upper bound of P(sum <= observed) (kLower) or
// P(sum >= observed) (kUpper) for the sum of `copies` independent copies of
// the summand: at most 0, -infinity only where the sum cannot reach observed.
// RangeError unless copies >= 1, trials >= 1, centre >= 0, 0 < q < 1
// (binomial) and 1 <= compared_bits <= word_bits <= 1024 (words).
double LogSumTailBound(const DeviationSummand& summand, int64_t copies, int64_t observed,
                       TailSide side);

// The two-sided p-value min(1, 2 min(P(sum <= observed), P(sum >= observed)))
// from the bounds of LogSumTailBound. Only the tail on observed's side is
// worked out when observed is a standard deviation or more from the mean,
// since the other is then at least 1/2 (the median is within a standard
// deviation of the mean). RangeError as there.
PValue SumTwoSidedTail(const DeviationSummand& summand, int64_t copies, int64_t observed);

}  // namespace avalanche
