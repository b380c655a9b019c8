// The four figures a run is condensed into.
#pragma once

#include "core/counting/avalanche.h"
#include "core/counting/run_settings.h"

namespace avalanche {

// With B = BlockBits, M = BlockBits + KeyBits, N = pairs, F = FlipCounts,
// D = DistCounts, all sums over columns c = 1..M (outer) and rows 1..B:
//   T1 = sum d * D[d, c] / (N * M)              mean output bits changed
//   T2 = 1 - #{F[r, c] = 0} / (M * B)           completeness
//   T3 = 1 - sum_c |sum_d 2d * D[d, c] / N - B| / (M * B)   avalanche
//   T4 = 1 - sum |2 * F[r, c] / N - 1| / (M * B)            strict avalanche
struct Figures {
  double T1 = 0;
  double T2 = 0;
  double T3 = 0;
  double T4 = 0;
};

// The figures in the order T4, T2, T1, T3. Integer factors are formed in
// checked signed 32-bit arithmetic (IntOverflowError); the rest is extended
// precision with every stored sum rounded to double after each addition.
// A zero divisor raises the floating-point errors.
Figures ComputeFigures(const RunSettings& params, const AvalancheCounts& counts);

// The same figures for counts of more trials than TrialCount takes, such
// as merged counts (up to 2,147,483,647 pairs; PairCount's failures beyond
// that): every integer sum and factor is formed in 64 bits, all else as in
// ComputeFigures, in the same order and with the same roundings, so that
// wherever ComputeFigures gives figures these are the same doubles. A zero
// divisor raises the floating-point errors, and the lengths out of the
// matrices' range RangeError.
Figures ComputeWideFigures(const RunSettings& params, const AvalancheCounts& counts);

// The pairs of params, EndPairOf(params) - FirstPair (BlockCount * KeyCount
// for a whole run), checked: IntOverflowError past 2,147,483,647, RangeError
// below 0.
int32_t PairCount(const RunSettings& params);

// The trials of a run, PairCount * (BlockBits + KeyBits): at most
// 2,147,483,647. IntOverflowError otherwise, which is how ComputeFigures
// fails on such a run once its counting is done; a caller that checks this
// first refuses the run before any work, with the same failure.
int32_t TrialCount(const RunSettings& params);

}  // namespace avalanche
