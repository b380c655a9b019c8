// The picture of a round sweep: the four figures against the round count,
// with the ideal values as dashed lines, and with verdicts a second panel of
// -log10 p of each class with the level as a dashed line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/judging/figures.h"
#include "core/judging/sweep.h"
#include "core/judging/verdict.h"
#include "plot/image_format.h"

namespace avalanche::plot {

// Where the plot area lies, in pixels from the top left corner, and the
// round counts its horizontal axis spans (half a round beyond each end).
struct RoundPlotLayout {
  int width = 0;
  int height = 0;
  int plot_left = 0;
  int plot_top = 0;
  int plot_width = 0;
  int plot_height = 0;
  int32_t first_rounds = 0;
  int32_t last_rounds = 0;
  // The verdict panel under the plot area, at the same left and width; a
  // height of 0 when there is none.
  int verdict_top = 0;
  int verdict_height = 0;
  // The panel's scale is logarithmic in 1 + (-log10 p), so that the level
  // and p-values far below the double range show together: 0 at the bottom,
  // 10^verdict_max - 1 at the top.
  double verdict_max = 0;
};

// Without verdicts the picture has one panel; with them (one per round count
// of the range, else RangeError) it grows by the verdict panel, whose scale
// reaches to the next whole decade above the largest -log10 p and -log10
// alpha.
RoundPlotLayout RoundPlotLayoutFor(int32_t first_rounds, int32_t last_rounds,
                                   const std::vector<Verdict>* verdicts = nullptr);

// The position of a round count and of a plotted value (0..1) in the image.
double RoundPlotX(const RoundPlotLayout& layout, double rounds);
double RoundPlotY(const RoundPlotLayout& layout, double value);

// The position of a -log10 p in the verdict panel.
double VerdictPlotY(const RoundPlotLayout& layout, double minus_log10_p);

// The colour, 0xRRGGBB, of a class's points and line in the verdict panel.
uint32_t VerdictColour(InputClass input_class);

// What is plotted for each figure: T1 / BlockBits (the share of output bits
// changed), T2, T3 and T4 as they are; all of them lie in 0..1.
double PlottedValue(int figure, const Figures& figures, int32_t block_bits);

// The colour, 0xRRGGBB, of figure 1..4's points, line and ideal line.
uint32_t FigureColour(int figure);

// The plot of rows (ascending round counts, at least one) with a dashed line
// at each figure's ideal value, axes, legend and the title on top; with
// verdicts (of the same round counts) the verdict panel under it.
// RangeError for no rows, a block length outside 8..512 or verdicts that do
// not match the rows.
std::string RenderRoundPlot(const std::vector<SweepRow>& rows, const Figures& ideal,
                            int32_t block_bits, const std::string& title, ImageFormat format,
                            const std::vector<Verdict>* verdicts = nullptr);

}  // namespace avalanche::plot
