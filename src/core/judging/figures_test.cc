#include "core/judging/figures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>

#include "core/common/checked.h"

#include "core/common/errors.h"
#include "core/common/random.h"
#include "core/counting/input_sets.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {
namespace {

void ExpectFigures(const Figures& figures, double t1, double t2, double t3, double t4) {
  EXPECT_EQ(figures.T1, t1);
  EXPECT_EQ(figures.T2, t2);
  EXPECT_EQ(figures.T3, t3);
  EXPECT_EQ(figures.T4, t4);
}

// The figures straight from the formulas, one cell and one rounding after
// the other, to hold the fast sums against.
long double PlainDivide(long double a, long double b) {
  if (b == 0) {
    if (a == 0) throw InvalidFloatOpError();
    throw FloatZeroDivideError();
  }
  return a / b;
}

Figures PlainFigures(const RunSettings& params, const AvalancheCounts& counts) {
  using Extended = long double;
  const int32_t b = params.BlockBits;
  const int32_t m = CheckedAdd(params.BlockBits, params.KeyBits);
  const auto n = static_cast<Extended>(PairCount(params));
  const auto flips = [&](int32_t r, int32_t c) { return counts.FlipCounts.At(r, c); };
  const auto pairs = [&](int32_t d, int32_t c) { return counts.DistCounts.At(d, c); };
  Figures figures;
  double s4 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (int32_t r = 1; r <= b; ++r) {
      s4 = static_cast<double>(
          s4 + std::fabs(PlainDivide(static_cast<Extended>(CheckedMul(2, flips(r, c))), n) - 1));
    }
  }
  figures.T4 = static_cast<double>(1 - PlainDivide(s4, static_cast<Extended>(CheckedMul(m, b))));
  double zeros = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (int32_t r = 1; r <= b; ++r) {
      if (flips(r, c) == 0) zeros = static_cast<double>(Extended{zeros} + 1);
    }
  }
  figures.T2 = static_cast<double>(1 - PlainDivide(zeros, static_cast<Extended>(CheckedMul(m, b))));
  double s1 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (int32_t d = 1; d <= b; ++d) {
      s1 = static_cast<double>(s1 + static_cast<Extended>(CheckedMul(d, pairs(d, c))));
    }
  }
  figures.T1 =
      static_cast<double>(PlainDivide(s1, static_cast<Extended>(CheckedMul(PairCount(params), m))));
  double s3 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    double p = 0;
    for (int32_t d = 1; d <= b; ++d) {
      p = static_cast<double>(p + static_cast<Extended>(CheckedMul(CheckedMul(2, d), pairs(d, c))));
    }
    s3 = static_cast<double>(s3 + std::fabs(PlainDivide(p, n) - static_cast<Extended>(b)));
  }
  figures.T3 = static_cast<double>(1 - PlainDivide(s3, static_cast<Extended>(CheckedMul(m, b))));
  return figures;
}

// The outcome of a computation as text: the four figures to the last bit, or
// the name of the failure.
template <typename Compute>
std::string Outcome(Compute compute) {
  try {
    const Figures f = compute();
    return std::to_string(f.T1) + " " + std::to_string(f.T2) + " " + std::to_string(f.T3) + " " +
           std::to_string(f.T4) + " / " + std::to_string(std::bit_cast<uint64_t>(f.T1)) + " " +
           std::to_string(std::bit_cast<uint64_t>(f.T2)) + " " +
           std::to_string(std::bit_cast<uint64_t>(f.T3)) + " " +
           std::to_string(std::bit_cast<uint64_t>(f.T4));
  } catch (const IntOverflowError&) {
    return "IntOverflowError";
  } catch (const InvalidFloatOpError&) {
    return "InvalidFloatOpError";
  } catch (const FloatZeroDivideError&) {
    return "FloatZeroDivideError";
  }
}

// Random matrices of every kind the sums may meet: counts spread around N / 2
// (the usual run), anywhere in 0..N, past N, negative, and here and there
// close enough to 2^31 that a doubled flip count (kind 4) or a doubled count
// of distance 1 (kind 5, with small flip counts; its product with 1 in T1
// still fits) overflows.
TEST(ComputeFiguresTest, AgreesWithThePlainFormulasToTheBit) {
  Generator generator(2026);
  for (int trial = 0; trial < 60; ++trial) {
    const auto draw = [&](uint32_t low, uint32_t high) {
      return static_cast<int32_t>(low + generator.Below(high - low + 1));
    };
    const int32_t block_bits = draw(1, 64);
    const int32_t key_bits = draw(1, 64);
    const int32_t blocks = draw(1, 300);
    const int32_t keys = draw(1, 300);
    RunSettings params = RunSettingsFor(block_bits, key_bits, blocks, keys, 1);
    if (trial % 10 == 9) params.BlockCount = 0;  // no pairs
    const int32_t n = blocks * keys;
    const int kind = trial % 6;
    const auto count = [&](bool flip, int32_t row) -> int32_t {
      switch (kind) {
        case 0:
          return n / 2 + draw(0, 40) - 20;
        case 1:
          return draw(0, static_cast<uint32_t>(n));
        case 2:
          return draw(0, 4U * static_cast<uint32_t>(n));
        case 3:
          return draw(0, 2U * static_cast<uint32_t>(n)) - n;
        default:
          if (flip ? kind == 4 && generator.Below(2000) == 0
                   : kind == 5 && row == 1 && generator.Below(50) == 0) {
            return draw(1U << 30, (1U << 31) - 1);
          }
          return draw(0, 3);
      }
    };
    auto counts = std::make_unique<AvalancheCounts>();
    const int32_t columns = block_bits + key_bits;
    for (int32_t c = 1; c <= columns; ++c) {
      for (int32_t r = 0; r <= block_bits + 1; ++r) {
        counts->FlipCounts.Row(r)[static_cast<size_t>(c - 1)] = count(true, r);
        counts->DistCounts.Row(r)[static_cast<size_t>(c - 1)] = count(false, r);
      }
    }
    SCOPED_TRACE(trial);
    EXPECT_EQ(Outcome([&] { return ComputeFigures(params, *counts); }),
              Outcome([&] { return PlainFigures(params, *counts); }));
  }
}

TEST(ComputeFiguresTest, PassThroughOfBlockBitsAlone) {
  // Inverting block bit k changes output bit k alone; key bits change nothing.
  const RunSettings params = RunSettingsFor(16, 16, 1, 1, 1);
  InputSets sets{std::vector<uint8_t>(2, 0), std::vector<uint8_t>(2, 0)};
  auto counts = std::make_unique<AvalancheCounts>();
  CollectAvalanche(params, sets, Primitive::kNone, *counts);
  ExpectFigures(ComputeFigures(params, *counts), 0.5, 0.03125, 0.0625, 0.0);
}

TEST(ComputeFiguresTest, AllZeroCountsGiveZeroFigures) {
  const RunSettings params = RunSettingsFor(128, 256, 100, 1, 1);
  const auto counts = std::make_unique<AvalancheCounts>();
  ExpectFigures(ComputeFigures(params, *counts), 0.0, 0.0, 0.0, 0.0);
}

TEST(ComputeFiguresTest, IdealCountsGiveOneAndHalfTheBlock) {
  // Every output bit changes in exactly half of the pairs and every trial
  // changes exactly half of the block.
  const RunSettings params = RunSettingsFor(8, 8, 2, 1, 1);
  auto counts = std::make_unique<AvalancheCounts>();
  for (int32_t c = 1; c <= 16; ++c) {
    for (int32_t r = 1; r <= 8; ++r) counts->FlipCounts.Increment(r, c);
    counts->DistCounts.Increment(4, c);
    counts->DistCounts.Increment(4, c);
  }
  ExpectFigures(ComputeFigures(params, *counts), 4.0, 1.0, 1.0, 1.0);
}

TEST(ComputeFiguresTest, OnlyRowsUpToTheBlockLengthAreRead) {
  const RunSettings params = RunSettingsFor(8, 8, 1, 1, 1);
  auto counts = std::make_unique<AvalancheCounts>();
  for (int32_t c = 1; c <= 16; ++c) {
    counts->FlipCounts.Increment(9, c);  // row 9: past an 8-bit block
    counts->DistCounts.Increment(9, c);
  }
  const Figures figures = ComputeFigures(params, *counts);
  EXPECT_EQ(figures.T1, 0.0);
  EXPECT_EQ(figures.T2, 0.0);
}

TEST(ComputeFiguresTest, IntegerFactorsOutsideThirtyTwoBitsOverflow) {
  const auto counts = std::make_unique<AvalancheCounts>();
  // N * M: 2^26 pairs times 32 input bits.
  EXPECT_THROW(ComputeFigures(RunSettingsFor(16, 16, 1 << 13, 1 << 13, 1), *counts),
               IntOverflowError);
  // N itself.
  EXPECT_THROW(ComputeFigures(RunSettingsFor(16, 16, 1 << 16, 1 << 16, 1), *counts),
               IntOverflowError);
  // Below the limit nothing fails.
  EXPECT_NO_THROW(ComputeFigures(RunSettingsFor(16, 16, 1 << 13, 1 << 12, 1), *counts));
}

// TrialCount is the early form of ComputeFigures' limit: a run it refuses
// would fail there after its counting, one it takes would not.
TEST(TrialCountTest, RefusesExactlyTheRunsWhoseFiguresOverflow) {
  const auto counts = std::make_unique<AvalancheCounts>();
  const struct {
    int32_t block_bits, key_bits, blocks, keys;
    int32_t trials;  // 0: IntOverflowError
  } cases[] = {
      {128, 256, 5592405, 1, 2147483520},  // the most pairs of 128/256 bits
      {128, 256, 5592406, 1, 0},          {128, 256, 1, 5592406, 0},
      {16, 16, 67108863, 1, 2147483616},  {16, 16, 1 << 13, 1 << 13, 0},
      {16, 16, 1 << 16, 1 << 16, 0},  // the pairs themselves overflow
      {8, 8, 134217727, 1, 2147483632},   {16, 16, kNoLimit, 1, 0},
      {512, 512, 2097151, 1, 2147482624}, {512, 512, 2097152, 1, 0},
  };
  for (const auto& c : cases) {
    const RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, c.blocks, c.keys, 1);
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.keys) + " keys");
    if (c.trials == 0) {
      EXPECT_THROW(TrialCount(params), IntOverflowError);
      EXPECT_THROW(ComputeFigures(params, *counts), IntOverflowError);
    } else {
      EXPECT_EQ(TrialCount(params), c.trials);
      EXPECT_NO_THROW(ComputeFigures(params, *counts));
    }
  }
}

TEST(ComputeFiguresTest, NoPairsIsAFloatingPointFailure) {
  const auto counts = std::make_unique<AvalancheCounts>();
  RunSettings params = RunSettingsFor(16, 16, 1, 1, 1);
  params.BlockCount = 0;
  // The first term is 2 * 0 / 0: zero divided by zero.
  EXPECT_THROW(ComputeFigures(params, *counts), InvalidFloatOpError);
}

// The wide figures are ComputeFigures' doubles wherever those are given:
// on the counts of real runs of several lengths and on counts of every size
// a run may reach.
TEST(ComputeWideFiguresTest, EqualComputeFiguresWhereTheyAreGiven) {
  BuildPermTable();
  struct Case {
    Primitive primitive;
    int32_t block_bits, key_bits, blocks, keys, rounds;
  };
  const Case cases[] = {
      {Primitive::kGost, 16, 16, 40, 3, 4},      {Primitive::kSerpentFull, 128, 256, 7, 2, 2},
      {Primitive::kRc5, 21, 13, 9, 4, 3},        {Primitive::kIdea, 100, 64, 5, 1, 1},
      {Primitive::kSkipJack2, 16, 512, 3, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PrimitiveName(c.primitive));
    RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, c.blocks, c.keys, c.rounds);
    Generator generator(3);
    InputSets sets;
    GenerateInputSets(params, sets, generator);
    const auto counts = std::make_unique<AvalancheCounts>();
    CollectAvalanche(params, sets, c.primitive, *counts);
    const Figures narrow = ComputeFigures(params, *counts);
    const Figures wide = ComputeWideFigures(params, *counts);
    ExpectFigures(wide, narrow.T1, narrow.T2, narrow.T3, narrow.T4);
  }
  // Random counts up to the largest a run of 16/16 bits may hold.
  Generator pick(11);
  RunSettings params = RunSettingsFor(16, 16, 67108863, 1, 1);
  const auto counts = std::make_unique<AvalancheCounts>();
  for (int32_t c = 1; c <= 32; ++c) {
    for (int32_t r = 0; r <= 16; ++r) {
      counts->DistCounts.Row(r)[static_cast<size_t>(c - 1)] =
          static_cast<int32_t>(pick.Below(67108864 / 17));
      if (r > 0) {
        counts->FlipCounts.Row(r)[static_cast<size_t>(c - 1)] =
            static_cast<int32_t>(pick.Below(67108864));
      }
    }
  }
  const Figures narrow = ComputeFigures(params, *counts);
  const Figures wide = ComputeWideFigures(params, *counts);
  ExpectFigures(wide, narrow.T1, narrow.T2, narrow.T3, narrow.T4);
}

// Past the trials that ComputeFigures takes the wide figures still come:
// 2,000,000,000 pairs of 16/16 bits in which every output bit changed in half
// of the pairs and every trial changed 8 bits, but for one cell that changed
// in every pair.
TEST(ComputeWideFiguresTest, FiguresOfMoreTrialsThanOneRunHolds) {
  const int32_t pairs = 2000000000;
  const RunSettings params = RunSettingsFor(16, 16, pairs, 1, 1);
  const auto counts = std::make_unique<AvalancheCounts>();
  for (int32_t c = 1; c <= 32; ++c) {
    for (int32_t r = 1; r <= 16; ++r)
      counts->FlipCounts.Row(r)[static_cast<size_t>(c - 1)] = pairs / 2;
    counts->DistCounts.Row(8)[static_cast<size_t>(c - 1)] = pairs;
  }
  counts->FlipCounts.Row(3)[4] = pairs;
  EXPECT_THROW(ComputeFigures(params, *counts), IntOverflowError);
  ExpectFigures(ComputeWideFigures(params, *counts), 8, 1, 1, 1 - 1.0 / 512);
}

}  // namespace
}  // namespace avalanche
