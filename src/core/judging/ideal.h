// The yardstick for the four figures: what an ideal primitive would give.
#pragma once

#include <cstdint>

#include "core/judging/figures.h"

namespace avalanche {

// The expected value of each figure for an ideal primitive with the same
// BlockBits B, KeyBits K and number of pairs N.
//
// The ideal primitive is an ideal block cipher: under each key it is a
// permutation of the 2^B blocks drawn uniformly at random, independently for
// every key, and the N pairs of a run are taken as independent of each other
// (as with distinct random blocks and keys). That makes the two kinds of
// trial different:
//  - A key-bit trial encrypts the same block under another key, that is under
//    an independent permutation. Its output is uniform over all 2^B blocks
//    whatever the reference: every output bit changes with probability 1/2,
//    and with probability 2^-B nothing changes at all.
//  - A block-bit trial encrypts another block under the same permutation, so
//    its output can never equal the reference: the difference is uniform over
//    the 2^B - 1 nonzero words, every output bit changes with probability
//    q = 2^(B-1) / (2^B - 1), a little more than 1/2, and at least one bit
//    always changes. (For B = 16, q - 1/2 is about 7.6e-6; for B = 8, 2e-3.)
// A random function in place of the permutation would give 1/2 for the block
// columns too; the difference only shows for small B, and there it shows.
//
// As in the counting, only the W = 8 * (B div 8) bits of whole output bytes
// are compared; the rows above W count as never changed. With q_c the change
// probability of a compared bit in column c, F_c ~ Binomial(N, q_c) a cell of
// the column and S_c the column's total of changed compared bits over the N
// pairs, summing over the M = B + K columns:
//   T1 = sum_c W q_c / M
//   T2 = 1 - sum_c (W (1 - q_c)^N + B - W) / (M B)
//   T3 = 1 - sum_c E|2 S_c - N B| / (N M B)
//   T4 = 1 - sum_c (W E|2 F_c - N| / N + B - W) / (M B)
// The mean absolute deviations are computed exactly up to rounding (relative
// error near 1e-15) for any N, from the characteristic functions; see
// ExpectedAbsBinomial. RangeError unless 8 <= block_bits <= 512,
// 8 <= key_bits <= 512 and 1 <= pairs <= 2,147,483,647.
Figures IdealFigures(int32_t block_bits, int32_t key_bits, int64_t pairs);

// E|a X - b| for X ~ Binomial(n, q). Computed as the exact lattice identity
//   E|k| = (1/J) sum_{j=0}^{J-1} (1 - Re E e^{i k t_j}) / (1 - cos t_j),
//   t_j = 2 pi j / J (the j = 0 term being E k^2),
// which holds whenever |k| <= J; J is taken past 24 standard deviations of k
// (and past its mean), where the remaining probability is far below rounding.
// RangeError unless n >= 0, 0 <= q <= 1 and a != 0. In long double, as
// IdealFigures sums it.
long double ExpectedAbsBinomial(int64_t n, long double q, int64_t a, int64_t b);

// E|a S - b| where S is the sum of n independent weights, each the number of
// set bits among the first compared_bits bits of a word drawn uniformly from
// the nonzero words of word_bits bits: the changed compared bits of n
// block-bit trials of an ideal cipher. RangeError unless
// 1 <= compared_bits <= word_bits <= 1024, n >= 0 and a != 0.
double ExpectedAbsNonzeroWordWeights(int32_t word_bits, int32_t compared_bits, int64_t n, int64_t a,
                                     int64_t b);

}  // namespace avalanche
