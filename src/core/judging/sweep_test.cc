#include "core/judging/sweep.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/common/errors.h"
#include "core/common/random.h"

namespace avalanche {
namespace {

void ExpectSameFigures(const Figures& actual, const Figures& expected) {
  EXPECT_EQ(actual.T1, expected.T1);
  EXPECT_EQ(actual.T2, expected.T2);
  EXPECT_EQ(actual.T3, expected.T3);
  EXPECT_EQ(actual.T4, expected.T4);
}

class SweepRoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    params_ = RunSettingsFor(16, 16, 12, 3, 99);  // Rounds 99 must not matter
    Generator generator(7);
    GenerateInputSets(params_, sets_, generator);
  }

  // What a separate run at `rounds` gives.
  Figures SingleRun(Primitive primitive, int32_t rounds, AvalancheCounts& counts) const {
    RunSettings params = params_;
    params.Rounds = rounds;
    CollectAvalanche(params, sets_, primitive, counts);
    return ComputeFigures(params, counts);
  }

  RunSettings params_;
  InputSets sets_;
  std::unique_ptr<AvalancheCounts> counts_ = std::make_unique<AvalancheCounts>();
  std::unique_ptr<AvalancheCounts> single_ = std::make_unique<AvalancheCounts>();
};

TEST_F(SweepRoundsTest, EveryRowEqualsASeparateRun) {
  for (const Primitive primitive : {Primitive::kRc5, Primitive::kGost, Primitive::kIdea}) {
    SCOPED_TRACE(PrimitiveName(primitive));
    const auto rows = SweepRounds(params_, sets_, primitive, 2, 6, *counts_);
    ASSERT_EQ(rows.size(), 5u);
    for (size_t i = 0; i < rows.size(); ++i) {
      const int32_t rounds = 2 + static_cast<int32_t>(i);
      SCOPED_TRACE(rounds);
      EXPECT_EQ(rows[i].Rounds, rounds);
      ExpectSameFigures(rows[i].Values, SingleRun(primitive, rounds, *single_));
    }
    // The rows are not all the same run.
    EXPECT_NE(rows.front().Values.T4, rows.back().Values.T4);
    // The counts left behind are those of the last round count.
    EXPECT_TRUE(*counts_ == *single_);
  }
}

TEST_F(SweepRoundsTest, ObserverSeesEachRoundCountWithItsCounts) {
  std::vector<int32_t> seen;
  const auto rows = SweepRounds(
      params_, sets_, Primitive::kIdea, 1, 3, *counts_,
      [&](const SweepRow& row, const AvalancheCounts& counts) {
        seen.push_back(row.Rounds);
        ExpectSameFigures(row.Values, SingleRun(Primitive::kIdea, row.Rounds, *single_));
        EXPECT_TRUE(counts == *single_);
      });
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(SweepRoundsTest, ASingleRoundCountIsOneRow) {
  const auto rows = SweepRounds(params_, sets_, Primitive::kGost, 128, 128, *counts_);
  ASSERT_EQ(rows.size(), 1u);
  ExpectSameFigures(rows[0].Values, SingleRun(Primitive::kGost, 128, *single_));
}

TEST_F(SweepRoundsTest, RejectsBadRangesBeforeCounting) {
  struct Range {
    int32_t first;
    int32_t last;
  };
  for (const Range range : {Range{0, 3}, Range{5, 4}, Range{1, 129}, Range{-2, -1}}) {
    SCOPED_TRACE(::testing::Message() << range.first << "-" << range.last);
    bool observed = false;
    EXPECT_THROW(SweepRounds(params_, sets_, Primitive::kGost, range.first, range.last, *counts_,
                             [&](const SweepRow&, const AvalancheCounts&) { observed = true; }),
                 RangeError);
    EXPECT_FALSE(observed);
  }
}

TEST_F(SweepRoundsTest, CountingFailuresTravelUp) {
  // Too few bytes in the key set for the key count.
  sets_.Keys.resize(sets_.Keys.size() - 1);
  EXPECT_THROW(SweepRounds(params_, sets_, Primitive::kGost, 1, 2, *counts_), RangeError);
}

}  // namespace
}  // namespace avalanche
