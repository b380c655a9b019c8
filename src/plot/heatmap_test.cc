#include "plot/heatmap.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <memory>

#include "core/common/errors.h"
#include "core/common/random.h"
#include "core/counting/avalanche.h"
#include "core/counting/input_sets.h"
#include "core/judging/figures.h"
#include "plot/plot_test_util.h"

namespace avalanche::plot {
namespace {

// Within 4 of each other in every channel: one legend row's step of the scale.
bool ColoursNear(uint32_t a, uint32_t b) {
  for (const int shift : {0, 8, 16}) {
    const int difference =
        static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
    if (difference > 4 || difference < -4) return false;
  }
  return true;
}

class HeatmapTest : public testing::TestWithParam<ImageFormat> {
 protected:
  // Counts a run of `primitive` over generated inputs.
  void Count(Primitive primitive, int32_t block_bits, int32_t key_bits, int32_t blocks,
             int32_t keys, int32_t rounds) {
    params_ = RunSettingsFor(block_bits, key_bits, blocks, keys, rounds);
    InputSets sets;
    Generator generator(11);
    GenerateInputSets(params_, sets, generator);
    CollectAvalanche(params_, sets, primitive, *counts_);
  }

  // The centre of cell (r, c).
  uint32_t CellColour(const QImage& image, const HeatmapLayout& layout, int r, int c) const {
    return PixelAt(image, layout.grid_left + (c - 1) * layout.cell + layout.cell / 2,
                   layout.grid_top + (r - 1) * layout.cell + layout.cell / 2);
  }

  RunSettings params_;
  std::unique_ptr<AvalancheCounts> counts_ = std::make_unique<AvalancheCounts>();
};

TEST_P(HeatmapTest, PassThroughShowsTheDiagonalAndAColdKeyHalf) {
  // Without a primitive the block passes through: inverting block bit k
  // changes output bit k in every pair and nothing else; key bits never
  // change anything.
  Count(Primitive::kNone, 16, 16, 5, 2, 1);
  const HeatmapLayout layout = HeatmapLayoutFor(16, 16);
  const QImage image =
      OpenImage(RenderHeatmap(params_, *counts_, "pass-through", GetParam()), GetParam());
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), layout.width);
  EXPECT_EQ(image.height(), layout.height);
  for (int r = 1; r <= 16; ++r) {
    for (int c = 1; c <= 32; ++c) {
      SCOPED_TRACE(::testing::Message() << "r=" << r << " c=" << c);
      EXPECT_EQ(CellColour(image, layout, r, c), FrequencyColour(r == c ? 1.0 : 0.0));
    }
  }
  // The dividing line between column 16 and column 17.
  const int divider = layout.grid_left + 16 * layout.cell;
  const int middle = layout.grid_top + 8 * layout.cell + 3;
  EXPECT_TRUE(PixelAt(image, divider, middle) == 0 || PixelAt(image, divider - 1, middle) == 0);
  // The legend runs from the colour of 1 at the top to that of 0 at the
  // bottom, through that of 0.5 in the middle.
  const int legend_x = layout.legend_left + layout.legend_width / 2;
  EXPECT_TRUE(ColoursNear(PixelAt(image, legend_x, layout.legend_top + 1), FrequencyColour(1.0)));
  EXPECT_TRUE(ColoursNear(PixelAt(image, legend_x, layout.legend_top + layout.legend_height / 2),
                          FrequencyColour(0.5)));
  EXPECT_TRUE(ColoursNear(PixelAt(image, legend_x, layout.legend_top + layout.legend_height - 2),
                          FrequencyColour(0.0)));
}

TEST_P(HeatmapTest, KeyBitsThatNeverMatterStayAtTheColourOfZero) {
  // A 16-bit primitive reads key bytes 0 and 1 only: with 32 key bits, key
  // bits 17..32 (columns 33..48) change nothing, while at 8 rounds every
  // other cell changes in some pair.
  Count(Primitive::kGost, 16, 32, 40, 4, 8);
  ASSERT_NEAR(ComputeFigures(params_, *counts_).T2, 32.0 / 48, 1e-15);  // the fixture as described
  const HeatmapLayout layout = HeatmapLayoutFor(16, 32);
  const QImage image =
      OpenImage(RenderHeatmap(params_, *counts_, "GOST, 8 rounds", GetParam()), GetParam());
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(layout.width, layout.height));
  for (int r = 1; r <= 16; ++r) {
    for (int c = 1; c <= 48; ++c) {
      SCOPED_TRACE(::testing::Message() << "r=" << r << " c=" << c);
      if (c > 32) {
        EXPECT_EQ(CellColour(image, layout, r, c), FrequencyColour(0.0));
      } else {
        const double frequency = counts_->FlipCounts.At(r, c) / 160.0;
        EXPECT_EQ(CellColour(image, layout, r, c), FrequencyColour(frequency));
        EXPECT_NE(CellColour(image, layout, r, c), FrequencyColour(0.0));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HeatmapTest,
                         testing::Values(ImageFormat::kPng, ImageFormat::kSvg), FormatTestName);

TEST(HeatmapRenderTest, RejectsARunWithoutPairs) {
  auto counts = std::make_unique<AvalancheCounts>();
  RunSettings params = RunSettingsFor(16, 16, 1, 1, 1);
  params.KeyCount = 0;
  EXPECT_THROW(RenderHeatmap(params, *counts, "", ImageFormat::kPng), RangeError);
  params = RunSettingsFor(16, 16, 1, 1, 1);
  params.BlockBits = 7;
  EXPECT_THROW(RenderHeatmap(params, *counts, "", ImageFormat::kPng), RangeError);
}

TEST(HeatmapLayoutTest, GridAndLegendFitSideBySide) {
  struct Lengths {
    int32_t block_bits;
    int32_t key_bits;
    int expected_cell;
  };
  // 20-pixel cells while the grid stays within 960 x 640, at least 1 pixel.
  for (const Lengths l : {Lengths{16, 16, 20}, Lengths{8, 8, 20}, Lengths{16, 32, 20},
                          Lengths{128, 256, 2}, Lengths{512, 512, 1}, Lengths{64, 8, 10}}) {
    SCOPED_TRACE(::testing::Message() << l.block_bits << "/" << l.key_bits);
    const HeatmapLayout layout = HeatmapLayoutFor(l.block_bits, l.key_bits);
    EXPECT_EQ(layout.cell, l.expected_cell);
    const int grid_right = layout.grid_left + (l.block_bits + l.key_bits) * layout.cell;
    const int grid_bottom = layout.grid_top + l.block_bits * layout.cell;
    EXPECT_GT(layout.grid_left, 0);
    EXPECT_GT(layout.grid_top, 0);
    EXPECT_LT(grid_right, layout.legend_left);
    EXPECT_LT(layout.legend_left + layout.legend_width, layout.width);
    EXPECT_LT(grid_bottom, layout.height);
    EXPECT_LT(layout.legend_top + layout.legend_height, layout.height);
  }
  EXPECT_THROW(HeatmapLayoutFor(7, 16), RangeError);
  EXPECT_THROW(HeatmapLayoutFor(16, 513), RangeError);
}

double Luminance(uint32_t rgb) {
  return 0.2126 * (rgb >> 16 & 0xFF) + 0.7152 * (rgb >> 8 & 0xFF) + 0.0722 * (rgb & 0xFF);
}

TEST(FrequencyColourTest, DivergesFromALightCentre) {
  const uint32_t zero = FrequencyColour(0.0);
  const uint32_t one = FrequencyColour(1.0);
  EXPECT_GT(zero & 0xFF, zero >> 16 & 0xFF);  // blue end
  EXPECT_GT(one >> 16 & 0xFF, one & 0xFF);    // red end
  // Lightest at 0.5, darker step by step towards either end.
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(Luminance(FrequencyColour(i / 64.0)), Luminance(FrequencyColour((i + 1) / 64.0)));
    EXPECT_GT(Luminance(FrequencyColour((32 + i) / 64.0)),
              Luminance(FrequencyColour((33 + i) / 64.0)));
  }
  EXPECT_EQ(FrequencyColour(-0.5), zero);
  EXPECT_EQ(FrequencyColour(1.5), one);
  EXPECT_EQ(FrequencyColour(std::nan("")), zero);
}

}  // namespace
}  // namespace avalanche::plot
