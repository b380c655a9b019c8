// The picture of a round sweep: the four figures against the round count,
// with the ideal values as dashed lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/measure/statistics.h"
#include "core/measure/sweep.h"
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
};

RoundPlotLayout RoundPlotLayoutFor(int32_t first_rounds, int32_t last_rounds);

// The position of a round count and of a plotted value (0..1) in the image.
double RoundPlotX(const RoundPlotLayout& layout, double rounds);
double RoundPlotY(const RoundPlotLayout& layout, double value);

// What is plotted for each figure: T1 / BlockBits (the share of output bits
// changed), T2, T3 and T4 as they are; all of them lie in 0..1.
double PlottedValue(int figure, const Figures& figures, int32_t block_bits);

// The colour, 0xRRGGBB, of figure 1..4's points, line and ideal line.
uint32_t FigureColour(int figure);

// The plot of rows (ascending round counts, at least one) with a dashed line
// at each figure's ideal value, axes, legend and the title on top.
// RangeError for no rows or a block length outside 8..512.
std::string RenderRoundPlot(const std::vector<SweepRow>& rows, const Figures& ideal,
                            int32_t block_bits, const std::string& title, ImageFormat format);

}  // namespace avalanche::plot
