#include "plot/bic_heatmap.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <memory>

#include "core/common/errors.h"
#include "plot/plot_test_util.h"

namespace avalanche::plot {
namespace {

// 16 block bits, 16 key bits, 10 pairs; every pair is counted in
// DistCounts of every column, and only the flips and pair counts set here
// make a correlation defined.
class BicHeatmapTest : public testing::TestWithParam<ImageFormat> {
 protected:
  void SetUp() override {
    for (int32_t c = 1; c <= 32; ++c) {
      for (int i = 0; i < 10; ++i) counts_->DistCounts.Increment(2, c);
    }
    bic_.Reset(32, 16);
  }

  // Column c (1-based) changes output bits j and k in a and b of the pairs,
  // both of them in ab.
  void Set(int32_t c, int32_t j, int32_t k, int a, int b, int ab) {
    for (int i = 0; i < a; ++i) counts_->FlipCounts.Increment(j, c);
    for (int i = 0; i < b; ++i) counts_->FlipCounts.Increment(k, c);
    size_t index = 0;
    for (int32_t x = 1; x < j; ++x) index += static_cast<size_t>(16 - x);
    index += static_cast<size_t>(k - j - 1);
    bic_.Column(c - 1)[index] = static_cast<uint32_t>(ab);
  }

  uint32_t CellColour(const QImage& image, const BicHeatmapLayout& layout, int row,
                      int column) const {
    return PixelAt(image, layout.grid_left + (column - 1) * layout.cell + layout.cell / 2,
                   layout.grid_top + (row - 1) * layout.cell + layout.cell / 2);
  }

  const RunSettings params_ = RunSettingsFor(16, 16, 10, 1, 1);
  std::unique_ptr<AvalancheCounts> counts_ = std::make_unique<AvalancheCounts>();
  BicCounts bic_;
};

TEST_P(BicHeatmapTest, BlockBitsBelowTheDiagonalKeyBitsAboveItWorstOverInputBits) {
  Set(1, 1, 2, 5, 5, 5);   // r = 1
  Set(2, 1, 2, 5, 5, 4);   // r = 0.6, below column 1's
  Set(3, 4, 9, 5, 5, 4);   // r = 0.6, the only one of (4, 9)
  Set(20, 3, 5, 5, 5, 0);  // r = -1, a key bit
  Set(21, 6, 7, 5, 4, 2);  // r = 0, a key bit
  const std::vector<double> block = WorstCorrelations(*counts_, bic_, 1, 16);
  EXPECT_DOUBLE_EQ(block[0 * 16 + 1], 1.0);
  EXPECT_NEAR(block[3 * 16 + 8], 0.6, 1e-15);
  EXPECT_TRUE(std::isnan(block[2 * 16 + 4]));  // (3, 5) belongs to a key bit
  EXPECT_TRUE(std::isnan(block[1 * 16 + 0]));  // below the diagonal

  const BicHeatmapLayout layout = BicHeatmapLayoutFor(16);
  const QImage image =
      OpenImage(RenderBicHeatmap(params_, *counts_, bic_, "pairs", GetParam()), GetParam());
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), layout.width);
  EXPECT_EQ(image.height(), layout.height);
  const struct {
    int row, column;
    uint32_t colour;
  } cells[] = {
      {2, 1, CorrelationColour(1.0)},  // block (1, 2)
      {9, 4, CorrelationColour(0.6)},  // block (4, 9)
      {3, 5, CorrelationColour(1.0)},  // key (3, 5), |r|
      {6, 7, CorrelationColour(0.0)},  // key (6, 7)
      {1, 2, kUndefinedPairColour},    // key (1, 2): no key bit gives r
      {5, 3, kUndefinedPairColour},    // block (3, 5)
      {7, 7, kUndefinedPairColour},    // the diagonal
  };
  for (const auto& cell : cells) {
    EXPECT_EQ(CellColour(image, layout, cell.row, cell.column), cell.colour)
        << cell.row << ", " << cell.column;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BicHeatmapTest,
                         testing::Values(ImageFormat::kPng, ImageFormat::kSvg), FormatTestName);

TEST(BicHeatmapLayoutTest, CellsShrinkForLongBlocksAndTheScaleRunsWhiteToRed) {
  EXPECT_EQ(BicHeatmapLayoutFor(16).cell, 20);
  EXPECT_EQ(BicHeatmapLayoutFor(128).cell, 5);
  EXPECT_EQ(BicHeatmapLayoutFor(512).cell, 1);
  EXPECT_THROW(BicHeatmapLayoutFor(7), RangeError);
  EXPECT_THROW(BicHeatmapLayoutFor(513), RangeError);
  EXPECT_EQ(CorrelationColour(0.0), 0xF7F7F7u);
  EXPECT_EQ(CorrelationColour(1.0), 0xB2182Bu);
  EXPECT_EQ(CorrelationColour(2.0), 0xB2182Bu);
}

TEST(BicHeatmapLayoutTest, PairCountsOfAnotherSizeAreRefused) {
  const RunSettings params = RunSettingsFor(16, 16, 10, 1, 1);
  auto counts = std::make_unique<AvalancheCounts>();
  BicCounts bic;
  bic.Reset(31, 16);
  EXPECT_THROW(RenderBicHeatmap(params, *counts, bic, "t", ImageFormat::kPng), RangeError);
}

}  // namespace
}  // namespace avalanche::plot
