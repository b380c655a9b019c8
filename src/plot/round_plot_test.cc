/*
 * Checks the round plot end to end: sample rows are rendered to PNG or SVG bytes, loaded back as a
 * QImage, and single pixels are compared with the expected colours. Pixel positions come from the
 * same layout functions that the tests at the end check on their own, so a wrong layout can show
 * up in several tests at once. The layout must be requested with the same round range and verdicts
 * as the rendering, or the coordinates point at the wrong pixels. The remaining tests cover the
 * scaling of T1 and the RangeError cases.
 */
#include "plot/round_plot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "plot/plot_test_util.h"

namespace avalanche::plot {
namespace {

constexpr int32_t kBlockBits = 16;

// Rounds 3..7 with the four plotted values kept apart (T1 / 16 near 0.1,
// T2 near 0.35, T3 near 0.6, T4 near 0.85), so no line crosses another's
// points.
std::vector<SweepRow> SeparatedRows() {
  std::vector<SweepRow> rows;
  for (int32_t r = 3; r <= 7; ++r) {
    const double step = (r - 3) * 0.025;
    // T1 is stored in bits and divided by the block size when plotted, so it is scaled up here.
    // For 7 rounds step is 0.1 and T1 is 0.15 * 16 = 2.4, which is plotted at 0.15, well below T2
    // at 0.40.
    rows.push_back({r, Figures{(0.05 + step) * kBlockBits, 0.30 + step, 0.55 + step, 0.80 + step}});
  }
  return rows;
}

// Ideal values between and above the rows' values.
const Figures kIdeal{0.5 * kBlockBits, 0.45, 0.70, 0.95};

double Value(int figure, const Figures& f) {
  return PlottedValue(figure, f, kBlockBits);
}

class RoundPlotTest : public testing::TestWithParam<ImageFormat> {};

TEST_P(RoundPlotTest, EveryPointSitsWhereItsValueSays) {
  const auto rows = SeparatedRows();
  const QImage image =
      OpenImage(RenderRoundPlot(rows, kIdeal, kBlockBits, "test", GetParam()), GetParam());
  // Fatal, because the size and pixel checks below mean nothing without a decoded image.
  ASSERT_FALSE(image.isNull());
  const RoundPlotLayout layout = RoundPlotLayoutFor(3, 7);
  EXPECT_EQ(image.size(), QSize(layout.width, layout.height));
  for (const auto& row : rows) {
    for (int figure = 1; figure <= 4; ++figure) {
      SCOPED_TRACE(::testing::Message() << "rounds " << row.Rounds << " T" << figure);
      // Truncation picks the pixel that contains the computed point. The exact colour match relies
      // on the marker covering that pixel fully, without blending at an edge.
      const int x = static_cast<int>(RoundPlotX(layout, row.Rounds));
      const int y = static_cast<int>(RoundPlotY(layout, Value(figure, row.Values)));
      EXPECT_EQ(PixelAt(image, x, y), FigureColour(figure));
    }
  }
}

// Applies to the whole fixture, so the verdict panel test further down also runs once per format.
INSTANTIATE_TEST_SUITE_P(Formats, RoundPlotTest,
                         testing::Values(ImageFormat::kPng, ImageFormat::kSvg), FormatTestName);

TEST(RoundPlotPngTest, IdealValuesAreDashedLinesAcrossThePlot) {
  const QImage image =
      OpenImage(RenderRoundPlot(SeparatedRows(), kIdeal, kBlockBits, "test", ImageFormat::kPng),
                ImageFormat::kPng);
  ASSERT_FALSE(image.isNull());
  const RoundPlotLayout layout = RoundPlotLayoutFor(3, 7);
  for (int figure = 1; figure <= 4; ++figure) {
    SCOPED_TRACE(figure);
    // A horizontal line centred on a fractional y may fill the pixel row above or below the
    // rounded one, hence the check of both y and y - 1 in the loop.
    const int y = static_cast<int>(std::lround(RoundPlotY(layout, Value(figure, kIdeal))));
    int coloured = 0;
    // Two columns are left out at each end to keep the frame out of the count; the divisor below
    // subtracts the same 4.
    for (int x = layout.plot_left + 2; x < layout.plot_left + layout.plot_width - 2; ++x) {
      if (PixelAt(image, x, y) == FigureColour(figure) ||
          PixelAt(image, x, y - 1) == FigureColour(figure)) {
        ++coloured;
      }
    }
    const double share = coloured / (layout.plot_width - 4.0);
    EXPECT_GT(share, 0.3);  // a line across the plot ...
    EXPECT_LT(share, 0.9);  // ... with gaps
  }
}

TEST(RoundPlotPngTest, OneRoundCountSitsInTheMiddle) {
  // T4 is 0.7, the same height as the ideal T3 line, so the marker has to show its own colour even
  // where a dash of that line passes.
  const std::vector<SweepRow> rows = {{5, Figures{8, 0.9, 0.8, 0.7}}};
  const QImage image = OpenImage(
      RenderRoundPlot(rows, kIdeal, kBlockBits, "one", ImageFormat::kPng), ImageFormat::kPng);
  ASSERT_FALSE(image.isNull());
  // First and last round are equal, so the range has zero width and x cannot be found by
  // interpolating between them.
  const RoundPlotLayout layout = RoundPlotLayoutFor(5, 5);
  EXPECT_DOUBLE_EQ(RoundPlotX(layout, 5), layout.plot_left + layout.plot_width / 2.0);
  EXPECT_EQ(PixelAt(image, static_cast<int>(RoundPlotX(layout, 5)),
                    static_cast<int>(RoundPlotY(layout, 0.7))),
            FigureColour(4));
}

TEST(RoundPlotLayoutTest, ValuesAndRoundsStayInsideThePlotArea) {
  const RoundPlotLayout layout = RoundPlotLayoutFor(1, 32);
  const double left = layout.plot_left;
  const double right = layout.plot_left + layout.plot_width;
  const double top = layout.plot_top;
  const double bottom = layout.plot_top + layout.plot_height;
  // The strict bounds demand a margin, so that points at the extreme rounds or at 0 and 1 do not
  // lie on the frame.
  EXPECT_GT(RoundPlotX(layout, 1), left);
  EXPECT_LT(RoundPlotX(layout, 32), right);
  EXPECT_LT(RoundPlotX(layout, 1), RoundPlotX(layout, 2));
  EXPECT_GT(RoundPlotY(layout, 0), RoundPlotY(layout, 1));  // larger values higher up
  EXPECT_LT(RoundPlotY(layout, 0), bottom);
  EXPECT_GT(RoundPlotY(layout, 1), top);
  EXPECT_LT(right, layout.width);
  EXPECT_LT(bottom, layout.height);
}

TEST(RoundPlotLayoutTest, T1IsPlottedAsAShareOfTheBlock) {
  const Figures f{48, 0.25, 0.5, 0.75};
  // Only T1 is divided by the block size: 48 / 128 = 0.375. The other three figures pass through
  // unchanged.
  EXPECT_DOUBLE_EQ(PlottedValue(1, f, 128), 0.375);
  EXPECT_DOUBLE_EQ(PlottedValue(2, f, 128), 0.25);
  EXPECT_DOUBLE_EQ(PlottedValue(3, f, 128), 0.5);
  EXPECT_DOUBLE_EQ(PlottedValue(4, f, 128), 0.75);
  // 0 and 5 are the nearest values outside the valid figures 1 to 4.
  EXPECT_THROW(PlottedValue(0, f, 128), RangeError);
  EXPECT_THROW(FigureColour(5), RangeError);
}

// Verdicts of SeparatedRows' round counts whose points lie apart: block
// bits fall from 10^-30 to 10^-1, key bits keep away from them.
std::vector<Verdict> SeparatedVerdicts() {
  const double block[] = {30, 20, 10, 3, 1};
  // Each key exponent differs from the block exponent at the same index by at least 2.5, so one
  // marker does not hide the other.
  const double key[] = {25, 15, 5, 0.5, 4};
  std::vector<Verdict> verdicts(5);
  for (size_t i = 0; i < verdicts.size(); ++i) {
    verdicts[i].rounds = static_cast<int32_t>(3 + i);
    // FromLog takes a natural logarithm, so the decimal exponent is multiplied by ln 10. An
    // exponent of 30 becomes about -69.1, and the test reads it back as log10 = -30.
    verdicts[i].block.p = PValue::FromLog(-block[i] * std::log(10.0));
    verdicts[i].key.p = PValue::FromLog(-key[i] * std::log(10.0));
  }
  return verdicts;
}

TEST_P(RoundPlotTest, VerdictPanelShowsEachClassAndTheLevel) {
  const auto rows = SeparatedRows();
  const auto verdicts = SeparatedVerdicts();
  const QImage image = OpenImage(
      RenderRoundPlot(rows, kIdeal, kBlockBits, "test", GetParam(), &verdicts), GetParam());
  ASSERT_FALSE(image.isNull());
  const RoundPlotLayout layout = RoundPlotLayoutFor(3, 7, &verdicts);
  EXPECT_EQ(image.size(), QSize(layout.width, layout.height));
  EXPECT_GT(layout.height, RoundPlotLayoutFor(3, 7).height);
  // log10(31) is about 1.49, which rounds up to 2.
  EXPECT_EQ(layout.verdict_max, 2);  // 1 + 30 reaches into the second decade
  EXPECT_GT(layout.verdict_top, layout.plot_top + layout.plot_height);
  // Rows and verdicts are paired by index; both helpers start at 3 rounds and go up by one.
  for (size_t i = 0; i < rows.size(); ++i) {
    const int x = static_cast<int>(RoundPlotX(layout, rows[i].Rounds));
    for (const auto& [input_class, p] : {std::pair{InputClass::kBlockBits, verdicts[i].block.p},
                                         std::pair{InputClass::kKeyBits, verdicts[i].key.p}}) {
      SCOPED_TRACE(::testing::Message()
                   << "rounds " << rows[i].Rounds << " class " << static_cast<int>(input_class));
      // The vertical position is computed from the negated exponent, so p = 10^-30 is passed as
      // 30.
      EXPECT_EQ(PixelAt(image, x, static_cast<int>(VerdictPlotY(layout, -p.log10))),
                VerdictColour(input_class));
    }
    // The first panel is drawn as without verdicts.
    EXPECT_EQ(PixelAt(image, x, static_cast<int>(RoundPlotY(layout, Value(4, rows[i].Values)))),
              FigureColour(4));
  }
  // The level 1e-6 as a dashed black line across the panel.
  const int y = static_cast<int>(std::lround(VerdictPlotY(layout, 6)));
  int black = 0;
  for (int x = layout.plot_left + 2; x < layout.plot_left + layout.plot_width - 2; ++x) {
    if (PixelAt(image, x, y) == 0 || PixelAt(image, x, y - 1) == 0) ++black;
  }
  const double share = black / (layout.plot_width - 4.0);
  EXPECT_GT(share, 0.3);
  EXPECT_LT(share, 0.9);
}

TEST(RoundPlotRenderTest, RejectsVerdictsThatDoNotMatchTheRows) {
  auto verdicts = SeparatedVerdicts();
  // Leaves verdicts for 3 to 6 rounds against rows for 3 to 7. Rendering and layout must each
  // reject the mismatch.
  verdicts.pop_back();
  EXPECT_THROW(
      RenderRoundPlot(SeparatedRows(), kIdeal, kBlockBits, "", ImageFormat::kPng, &verdicts),
      RangeError);
  EXPECT_THROW(RoundPlotLayoutFor(3, 7, &verdicts), RangeError);
}

TEST(RoundPlotRenderTest, RejectsAnEmptySweep) {
  EXPECT_THROW(RenderRoundPlot({}, kIdeal, kBlockBits, "", ImageFormat::kPng), RangeError);
  // Rows and ideal values are those accepted elsewhere with 16 bits, so the block size of 7 is
  // what has to cause the throw.
  EXPECT_THROW(RenderRoundPlot(SeparatedRows(), kIdeal, 7, "", ImageFormat::kSvg), RangeError);
}

}  // namespace
}  // namespace avalanche::plot
