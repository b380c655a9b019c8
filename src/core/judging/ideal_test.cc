#include "core/judging/ideal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "core/common/random.h"
#include "core/counting/avalanche.h"
#include "core/counting/run_settings.h"
#include "core/judging/figures.h"

namespace avalanche {
namespace {

using Real = long double;
using Pmf = std::vector<Real>;  // probabilities of 0, 1, 2, ...

Pmf Convolve(const Pmf& x, const Pmf& y) {
  Pmf result(x.size() + y.size() - 1, 0);
  for (size_t i = 0; i < x.size(); ++i) {
    for (size_t j = 0; j < y.size(); ++j) result[i + j] += x[i] * y[j];
  }
  return result;
}

Pmf SumOf(const Pmf& summand, int64_t n) {
  Pmf result{1};
  for (int64_t i = 0; i < n; ++i) result = Convolve(result, summand);
  return result;
}

Pmf Bernoulli(Real q) {
  return {1 - q, q};
}

// The weight of the first `compared` bits of a uniform nonzero word of
// `word_bits` bits, by counting words.
Pmf NonzeroWeight(int word_bits, int compared) {
  const Real words = std::ldexp(Real{1}, word_bits);
  const Real per_pattern = std::ldexp(Real{1}, word_bits - compared);  // words per compared pattern
  Pmf pmf(static_cast<size_t>(compared) + 1, 0);
  Real choose = 1;
  for (int d = 0; d <= compared; ++d) {
    pmf[static_cast<size_t>(d)] = (choose * per_pattern - (d == 0 ? 1 : 0)) / (words - 1);
    choose = choose * (compared - d) / (d + 1);
  }
  return pmf;
}

Real ExpectedAbs(const Pmf& pmf, int64_t a, int64_t b) {
  Real sum = 0;
  for (size_t s = 0; s < pmf.size(); ++s) {
    sum += pmf[s] * std::fabs(static_cast<Real>(a) * static_cast<Real>(s) - static_cast<Real>(b));
  }
  return sum;
}

void ExpectRelativelyNear(Real expected, Real actual, double tolerance) {
  EXPECT_NEAR(static_cast<double>(actual), static_cast<double>(expected),
              tolerance * std::max(1.0, std::fabs(static_cast<double>(expected))));
}

struct BinomialCase {
  int64_t n;
  Real q;
  int64_t a;
  int64_t b;
};

TEST(ExpectedAbsBinomialTest, EqualsTheSumOverTheDistribution) {
  const BinomialCase cases[] = {
      {1, 0.5L, 2, 1},            // one pair: |2F - 1| is always 1
      {2, 0.5L, 1, 1},            // de Moivre's smallest case: 1/2
      {7, 0.5L, 2, 7},            // odd N: the centre falls between two values
      {10, 0.5L, 2, 10},          //
      {51, 128.0L / 255, 2, 51},  // block cells of an ideal 8-bit cipher
      {40, 0.3L, 1, 20},          // centre away from the mean
      {64, 0.5L, -3, 5},          // negative multiplier
      {300, 0.5L, 2, 2400},       // T3 key columns: 2 S - N B with S ~ Bin(N W, 1/2), W < B
      {200, 0.5L, 1, -1000},      // far from zero: |E k|
      {30, 0.0L, 2, 30},          // no variance
      {30, 1.0L, 2, 30},         {0, 0.5L, 2, 3},  // an empty sum
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " q=" << static_cast<double>(c.q)
                                      << " a=" << c.a << " b=" << c.b);
    ExpectRelativelyNear(ExpectedAbs(SumOf(Bernoulli(c.q), c.n), c.a, c.b),
                         ExpectedAbsBinomial(c.n, c.q, c.a, c.b), 1e-14);
  }
}

TEST(ExpectedAbsBinomialTest, MatchesDeMoivreForLargeCounts) {
  // For X ~ Bin(n, 1/2), E|X - n/2| = m C(n, m) / 2^n with m = floor(n/2) + 1,
  // and C(2k, k) / 4^k is the product of (2i - 1) / (2i) for i = 1..k.
  for (const int64_t n : {1000LL, 99999LL, 1000000LL}) {
    SCOPED_TRACE(n);
    const int64_t k = n / 2;
    Real central = 1;
    for (int64_t i = 1; i <= k; ++i)
      central *= static_cast<Real>(2 * i - 1) / static_cast<Real>(2 * i);
    const Real kr = static_cast<Real>(k);
    const Real ratio = n % 2 == 0 ? central * kr / (kr + 1) : central * (2 * kr + 1) / (2 * kr + 2);
    const Real expected = 2 * (kr + 1) * ratio;  // E|2X - n|
    ExpectRelativelyNear(expected, ExpectedAbsBinomial(n, 0.5, 2, n), 1e-13);
  }
}

TEST(ExpectedAbsBinomialTest, RejectsMeaninglessArguments) {
  EXPECT_THROW(ExpectedAbsBinomial(-1, 0.5, 1, 0), RangeError);
  EXPECT_THROW(ExpectedAbsBinomial(5, -0.1, 1, 0), RangeError);
  EXPECT_THROW(ExpectedAbsBinomial(5, 1.5, 1, 0), RangeError);
  EXPECT_THROW(ExpectedAbsBinomial(5, std::numeric_limits<double>::quiet_NaN(), 1, 0), RangeError);
  EXPECT_THROW(ExpectedAbsBinomial(5, 0.5, 0, 0), RangeError);
}

struct NonzeroCase {
  int word_bits;
  int compared;
  int64_t n;
  int64_t a;
  int64_t b;
};

TEST(ExpectedAbsNonzeroWordWeightsTest, EqualsTheSumOverTheDistribution) {
  const NonzeroCase cases[] = {
      {8, 8, 1, 2, 8},       // one trial: never 0 changed bits
      {8, 8, 5, 2, 40},      //
      {8, 8, 300, 2, 2400},  // many trials, mean just above the centre
      {12, 8, 3, 2, 36},     // 12-bit block, one whole output byte compared
      {12, 8, 40, 2, 480},   // ... here the centre lies far above the mean
      {16, 16, 25, 2, 400},  //
      {9, 1, 17, 1, 8},      // a single compared bit
      {10, 10, 6, -1, -20},  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "B=" << c.word_bits << " W=" << c.compared << " n=" << c.n
                                      << " a=" << c.a << " b=" << c.b);
    const Pmf sum = SumOf(NonzeroWeight(c.word_bits, c.compared), c.n);
    ExpectRelativelyNear(ExpectedAbs(sum, c.a, c.b),
                         ExpectedAbsNonzeroWordWeights(c.word_bits, c.compared, c.n, c.a, c.b),
                         1e-14);
  }
}

TEST(ExpectedAbsNonzeroWordWeightsTest, WideWordsBehaveLikeUniformWords) {
  // Leaving out one word of 2^64 changes nothing that a double can show, so
  // the sum is Bin(n W, 1/2), computed along another path.
  for (const int64_t n : {1LL, 37LL, 20000LL}) {
    SCOPED_TRACE(n);
    ExpectRelativelyNear(ExpectedAbsBinomial(n * 64, 0.5, 2, n * 64),
                         ExpectedAbsNonzeroWordWeights(64, 64, n, 2, n * 64), 1e-14);
  }
}

TEST(ExpectedAbsNonzeroWordWeightsTest, RejectsMeaninglessArguments) {
  EXPECT_THROW(ExpectedAbsNonzeroWordWeights(8, 0, 1, 1, 0), RangeError);
  EXPECT_THROW(ExpectedAbsNonzeroWordWeights(8, 9, 1, 1, 0), RangeError);
  EXPECT_THROW(ExpectedAbsNonzeroWordWeights(1025, 8, 1, 1, 0), RangeError);
  EXPECT_THROW(ExpectedAbsNonzeroWordWeights(8, 8, -1, 1, 0), RangeError);
  EXPECT_THROW(ExpectedAbsNonzeroWordWeights(8, 8, 1, 0, 0), RangeError);
}

TEST(IdealFiguresTest, OnePairByHand) {
  // With N = 1 every cell is 0 or N, so |2F/N - 1| = 1 and T4 = 0; T2 is the
  // mean change probability and T1 its multiple by B. B = K = 8: block cells
  // change with probability 128/255, key cells with 1/2.
  const Figures one = IdealFigures(8, 8, 1);
  const double q = 128.0 / 255;
  EXPECT_NEAR(one.T1, (8 * 8 * q + 8 * 4) / 16, 1e-14);
  EXPECT_NEAR(one.T2, (q + 0.5) / 2, 1e-14);
  EXPECT_NEAR(one.T4, 0, 1e-14);
  // T3: E|2d - 8| with d ~ Bin(8, 1/2) for key columns and the same without
  // d = 0 for block columns.
  Real key_dev = 0;
  Real block_dev = 0;
  Real choose = 1;
  for (int d = 0; d <= 8; ++d) {
    key_dev += choose / 256 * std::fabs(2.0L * d - 8);
    block_dev += (d == 0 ? 0 : choose / 255) * std::fabs(2.0L * d - 8);
    choose = choose * (8 - d) / (d + 1);
  }
  EXPECT_NEAR(one.T3, static_cast<double>(1 - (8 * block_dev + 8 * key_dev) / (16 * 8)), 1e-14);
}

TEST(IdealFiguresTest, UncomparedRowsCountAsNeverChanged) {
  // B = 12 compares only output byte 0: rows 9..12 add 4 never-changed cells
  // (and 4 full deviations) to every column.
  const Figures twelve = IdealFigures(12, 8, 1);
  const double q = 2048.0 / 4095;
  EXPECT_NEAR(twelve.T1, (12 * 8 * q + 8 * 8 * 0.5) / 20, 1e-14);
  EXPECT_NEAR(twelve.T2, (12 * 8 * q + 8 * 8 * 0.5) / (20 * 12), 1e-14);
  EXPECT_NEAR(twelve.T4, 0, 1e-14);
}

TEST(IdealFiguresTest, ApproachesOneAsTheNormalLimitSays) {
  // For many pairs E|2F - N| / N -> sqrt(2 / (pi N)) and E|2S - NB| / N ->
  // sqrt(2 B / (pi N)), with corrections of relative order 1/N.
  const double pi = std::acos(-1.0);
  for (const int32_t pairs : {10000, 1000000, 4000000}) {
    SCOPED_TRACE(pairs);
    const Figures ideal = IdealFigures(64, 64, pairs);
    const double n = pairs;
    EXPECT_NEAR(ideal.T1, 32, 1e-12);
    EXPECT_DOUBLE_EQ(ideal.T2, 1);
    EXPECT_NEAR((1 - ideal.T4) / std::sqrt(2 / (pi * n)), 1, 2 / n);
    EXPECT_NEAR((1 - ideal.T3) / (std::sqrt(2 * 64 / (pi * n)) / 64), 1, 2 / n);
  }
}

TEST(IdealFiguresTest, RejectsOutOfRangeSettings) {
  EXPECT_THROW(IdealFigures(7, 16, 1), RangeError);
  EXPECT_THROW(IdealFigures(513, 16, 1), RangeError);
  EXPECT_THROW(IdealFigures(16, 7, 1), RangeError);
  EXPECT_THROW(IdealFigures(16, 513, 1), RangeError);
  EXPECT_THROW(IdealFigures(16, 16, 0), RangeError);
  EXPECT_THROW(IdealFigures(16, 16, int64_t{INT32_MAX} + 1), RangeError);
}

// A permutation of the words below `size` drawn uniformly at random, built
// lazily: each new input gets an image drawn uniformly from those not yet
// used. A run asks a few points of each, so they are kept in a short list.
class LazyPermutation {
 public:
  LazyPermutation(uint32_t size, Generator& generator) : size_(size), generator_(generator) {}

  uint32_t operator()(uint32_t input) {
    for (const auto& [x, y] : points_) {
      if (x == input) return y;
    }
    uint32_t candidate;
    do {
      candidate = generator_.Below(size_);
    } while (Used(candidate));
    points_.emplace_back(input, candidate);
    return candidate;
  }

 private:
  bool Used(uint32_t image) const {
    for (const auto& point : points_) {
      if (point.second == image) return true;
    }
    return false;
  }

  uint32_t size_;
  Generator& generator_;
  std::vector<std::pair<uint32_t, uint32_t>> points_;
};

// The counts of a run with at most 16 block bits, kept small so that many
// runs can be simulated; Load copies them into the bench's matrices.
struct SmallCounts {
  int block_bits;
  int key_bits;
  int pairs = 0;
  std::vector<std::vector<int32_t>> flips;  // [row 1..B][column 1..M]
  std::vector<std::vector<int32_t>> dists;  // [d 0..B][column 1..M]

  SmallCounts(int b, int k)
      : block_bits(b),
        key_bits(k),
        flips(static_cast<size_t>(b) + 1, std::vector<int32_t>(static_cast<size_t>(b + k) + 1)),
        dists(static_cast<size_t>(b) + 1, std::vector<int32_t>(static_cast<size_t>(b + k) + 1)) {}

  // Counts the output difference `diff` in column c, comparing whole bytes.
  void Count(uint32_t diff, int column) {
    const int compared = 8 * (block_bits / 8);
    int distance = 0;
    for (int r = 1; r <= compared; ++r) {
      if ((diff >> (r - 1)) & 1u) {
        ++flips[static_cast<size_t>(r)][static_cast<size_t>(column)];
        ++distance;
      }
    }
    ++dists[static_cast<size_t>(distance)][static_cast<size_t>(column)];
  }

  // The figures by their definitions (see ComputeFigures).
  Figures Compute() const {
    const int b = block_bits;
    const int m = block_bits + key_bits;
    const double n = pairs;
    double s1 = 0, zeros = 0, s3 = 0, s4 = 0;
    for (int c = 1; c <= m; ++c) {
      double p = 0;
      for (int r = 1; r <= b; ++r) {
        const int32_t f = flips[static_cast<size_t>(r)][static_cast<size_t>(c)];
        const int32_t d = dists[static_cast<size_t>(r)][static_cast<size_t>(c)];
        s4 += std::fabs(2 * f / n - 1);
        zeros += f == 0 ? 1 : 0;
        s1 += r * d;
        p += 2.0 * r * d;
      }
      s3 += std::fabs(p / n - b);
    }
    return {s1 / (n * m), 1 - zeros / (m * b), 1 - s3 / (m * b), 1 - s4 / (m * b)};
  }

  void Load(AvalancheCounts& counts) const {
    for (int c = 1; c <= block_bits + key_bits; ++c) {
      for (int r = 0; r <= block_bits; ++r) {
        for (int32_t i = 0; i < flips[static_cast<size_t>(r)][static_cast<size_t>(c)]; ++i) {
          counts.FlipCounts.Increment(r, c);
        }
        for (int32_t i = 0; i < dists[static_cast<size_t>(r)][static_cast<size_t>(c)]; ++i) {
          counts.DistCounts.Increment(r, c);
        }
      }
    }
  }
};

// One run of `pairs` pairs of an ideal cipher: every pair gets its own random
// permutation for its key, and every key-bit trial one for its flipped key.
SmallCounts SimulateIdealRun(int block_bits, int key_bits, int pairs, Generator& generator) {
  const uint32_t size = 1u << block_bits;
  SmallCounts counts(block_bits, key_bits);
  counts.pairs = pairs;
  for (int pair = 0; pair < pairs; ++pair) {
    LazyPermutation cipher(size, generator);
    const uint32_t block = generator.Below(size);
    const uint32_t reference = cipher(block);
    for (int k = 1; k <= block_bits; ++k) {
      counts.Count(reference ^ cipher(block ^ (1u << (k - 1))), k);
    }
    for (int k = 1; k <= key_bits; ++k) {
      LazyPermutation other_key(size, generator);
      counts.Count(reference ^ other_key(block), block_bits + k);
    }
  }
  return counts;
}

struct SimulationCase {
  int block_bits;
  int key_bits;
  int pairs;
  int runs;
};

TEST(IdealFiguresTest, AgreeWithSimulatedRandomPermutations) {
  const SimulationCase cases[] = {
      {8, 8, 4, 40000},    // where the permutation's q = 128/255 shows plainly
      {12, 8, 3, 20000},   // a partial output byte
      {16, 16, 2, 10000},  // the 16-bit primitives' lengths
  };
  Generator generator(20240601);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "B=" << c.block_bits << " K=" << c.key_bits << " N=" << c.pairs);
    double sum[4] = {};
    double sum_sq[4] = {};
    for (int run = 0; run < c.runs; ++run) {
      const SmallCounts counts = SimulateIdealRun(c.block_bits, c.key_bits, c.pairs, generator);
      const Figures f = counts.Compute();
      if (run == 0) {
        // The small figures are the bench's own.
        const RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, c.pairs, 1, 1);
        AvalancheCounts bench;
        counts.Load(bench);
        const Figures expected = ComputeFigures(params, bench);
        EXPECT_NEAR(f.T1, expected.T1, 1e-12);
        EXPECT_NEAR(f.T2, expected.T2, 1e-12);
        EXPECT_NEAR(f.T3, expected.T3, 1e-12);
        EXPECT_NEAR(f.T4, expected.T4, 1e-12);
      }
      const double values[4] = {f.T1, f.T2, f.T3, f.T4};
      for (int i = 0; i < 4; ++i) {
        sum[i] += values[i];
        sum_sq[i] += values[i] * values[i];
      }
    }
    const Figures ideal = IdealFigures(c.block_bits, c.key_bits, c.pairs);
    const double expected[4] = {ideal.T1, ideal.T2, ideal.T3, ideal.T4};
    const double runs = c.runs;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(::testing::Message() << "T" << i + 1);
      const double mean = sum[i] / runs;
      const double standard_error = std::sqrt((sum_sq[i] / runs - mean * mean) / (runs - 1));
      EXPECT_NEAR(mean, expected[i], 4.5 * standard_error);
    }
    if (c.block_bits == 8) {
      // A random function instead of a permutation (q = 1/2 for the block
      // columns too) would give T1 = 4; the simulation tells the two apart.
      const double standard_error =
          std::sqrt((sum_sq[0] / runs - sum[0] * sum[0] / runs / runs) / (runs - 1));
      EXPECT_GT(std::fabs(sum[0] / runs - 4.0), 4.5 * standard_error);
    }
  }
}

}  // namespace
}  // namespace avalanche
