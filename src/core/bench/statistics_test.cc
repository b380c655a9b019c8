#include "core/bench/statistics.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/common/errors.h"

namespace avalanche {
namespace {

void ExpectFigures(const Figures& figures, double t1, double t2, double t3, double t4) {
  EXPECT_EQ(figures.T1, t1);
  EXPECT_EQ(figures.T2, t2);
  EXPECT_EQ(figures.T3, t3);
  EXPECT_EQ(figures.T4, t4);
}

TEST(ComputeFiguresTest, PassThroughOfBlockBitsAlone) {
  // Inverting block bit k changes output bit k alone; key bits change nothing.
  const TestParams params = ReadTestParams(16, 16, 1, 1, 1);
  InputSets sets{std::vector<uint8_t>(2, 0), std::vector<uint8_t>(2, 0)};
  auto counts = std::make_unique<AvalancheCounts>();
  CollectAvalanche(params, sets, Primitive::kNone, *counts);
  ExpectFigures(ComputeFigures(params, *counts), 0.5, 0.03125, 0.0625, 0.0);
}

TEST(ComputeFiguresTest, AllZeroCountsGiveZeroFigures) {
  const TestParams params = ReadTestParams(128, 256, 100, 1, 1);
  const auto counts = std::make_unique<AvalancheCounts>();
  ExpectFigures(ComputeFigures(params, *counts), 0.0, 0.0, 0.0, 0.0);
}

TEST(ComputeFiguresTest, IdealCountsGiveOneAndHalfTheBlock) {
  // Every output bit changes in exactly half of the pairs and every trial
  // changes exactly half of the block.
  const TestParams params = ReadTestParams(8, 8, 2, 1, 1);
  auto counts = std::make_unique<AvalancheCounts>();
  for (int32_t c = 1; c <= 16; ++c) {
    for (int32_t r = 1; r <= 8; ++r) counts->FlipCounts.Increment(r, c);
    counts->DistCounts.Increment(4, c);
    counts->DistCounts.Increment(4, c);
  }
  ExpectFigures(ComputeFigures(params, *counts), 4.0, 1.0, 1.0, 1.0);
}

TEST(ComputeFiguresTest, OnlyRowsUpToTheBlockLengthAreRead) {
  const TestParams params = ReadTestParams(8, 8, 1, 1, 1);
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
  EXPECT_THROW(ComputeFigures(ReadTestParams(16, 16, 1 << 13, 1 << 13, 1), *counts),
               IntOverflowError);
  // N itself.
  EXPECT_THROW(ComputeFigures(ReadTestParams(16, 16, 1 << 16, 1 << 16, 1), *counts),
               IntOverflowError);
  // Below the limit nothing fails.
  EXPECT_NO_THROW(ComputeFigures(ReadTestParams(16, 16, 1 << 13, 1 << 12, 1), *counts));
}

TEST(ComputeFiguresTest, NoPairsIsAFloatingPointFailure) {
  const auto counts = std::make_unique<AvalancheCounts>();
  TestParams params = ReadTestParams(16, 16, 1, 1, 1);
  params.BlockCount = 0;
  // The first term is 2 * 0 / 0: zero divided by zero.
  EXPECT_THROW(ComputeFigures(params, *counts), InvalidFloatOpError);
}

}  // namespace
}  // namespace avalanche
