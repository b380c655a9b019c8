// Tails of a sum of independent absolute deviations, the statistics behind the
// verdicts' T3 and T4 tests.
//
// A summand is X = |2 S - centre|, S the number of successes of `trials`
// independent draws (a binomial count, or the summed weights of words); the
// sum adds `copies` independent copies of X. Its distribution is skewed for
// few copies (X is folded), so a normal tail misjudges it; here the tails come
// from the distribution of the sum itself:
//  - The law of one X is exact on its lattice (X takes every other integer),
//    over a window that covers where it matters, with Chernoff bounds for the
//    mass outside it.
//  - The law of the sum is its copies-fold convolution, by repeated doubling,
//    exponentially tilted towards the observed sum, so that the region of the
//    tail is the bulk of what is computed and keeps its relative precision
//    down to any depth.
//  - While the lattice stays small the convolution is exact (to rounding).
//    Beyond that the partial sums are put on a coarser grid, each point's mass
//    split between its two neighbours so that the mean stays: the computed
//    sum S' is then S plus a martingale of rounding steps D, and by Azuma's
//    inequality P(S >= s) <= P(S' >= s - t) / (1 - exp(-2 t^2 / sum h^2)),
//    h the grid step of each rounding; t is chosen to give the smallest bound.
//  - What the windows leave out, the rounding of the floating-point
//    convolutions and the truncated tails of each summand are carried along as
//    a bound of the missing mass and added to the tail in full.
// So each tail is an upper bound of the true one: exact (to rounding) where
// nothing was rounded and the tail is above e^-2000, where the windows'
// Chernoff bounds start to weigh; otherwise above it by a factor that grows
// with the depth of the tail, about exp(|z| sqrt(2 levels) / 1024) (within
// 5 per cent to |z| = 8 for 2^18 cells, see sum_tails_test.cc).
#pragma once

#include <cstdint>

#include "core/measure/verdict.h"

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
                                             int64_t trials, int64_t centre);
};

enum class TailSide { kLower, kUpper };

// The natural log of an upper bound of P(sum <= observed) (kLower) or
// P(sum >= observed) (kUpper) for the sum of `copies` independent copies of
// the summand; 0 at most. RangeError unless copies >= 1, trials >= 1,
// 0 < q < 1 (binomial), 1 <= compared_bits <= word_bits <= 1024 (words), and
// observed is a value the sum can take.
double LogSumTailBound(const DeviationSummand& summand, int64_t copies, int64_t observed,
                       TailSide side);

// The two-sided p-value min(1, 2 min(P(sum <= observed), P(sum >= observed))),
// from the bounds of LogSumTailBound (the larger tail is only worked out when
// the smaller one is not small). RangeError as there.
PValue SumTwoSidedTail(const DeviationSummand& summand, int64_t copies, int64_t observed);

}  // namespace avalanche
