// The picture of a run's bit independence: for every pair of compared output
// bits, how strongly their changes go together at the worst inverted input
// bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/run_settings.h"
#include "plot/heatmap.h"
#include "plot/image_format.h"

namespace avalanche::plot {

// Where the parts of a BIC heatmap lie, as for the flip frequency heatmap:
// cell (row j, column k) of the W x W grid (W compared output bits) is the
// square of side `cell` whose top left corner is (grid_left + (k - 1) * cell,
// grid_top + (j - 1) * cell). Below the diagonal (j > k) it shows the block
// bits, above it (j < k) the key bits; the diagonal is grey. The legend's bar
// runs from 1 at legend_top down to 0 at its bottom.
using BicHeatmapLayout = HeatmapLayout;

// The layout for compared_bits output bits (8..512): cells of 20 pixels,
// fewer for more bits (at least 1), so that the grid stays within about
// 640 x 640 pixels. RangeError outside that range.
BicHeatmapLayout BicHeatmapLayoutFor(int32_t compared_bits);

// The colour of a |r| in 0..1 as 0xRRGGBB: near-white at 0 to dark red at 1
// (the upper half of the flip frequency scale); values outside take the
// nearer end.
uint32_t CorrelationColour(double abs_r);

// The colour of a pair whose r is defined for no input bit of the class.
inline constexpr uint32_t kUndefinedPairColour = 0xBDBDBD;

// The largest |r| (ChangeCorrelation) over the input bits of columns first ..
// last (1-based) for every pair j < k of compared output bits, at index
// (j - 1) * W + (k - 1) (W = bic.ComparedBits()); NaN where no input bit gives
// r, and on and below the diagonal. N is the pairs of column 1 in DistCounts.
std::vector<double> WorstCorrelations(const AvalancheCounts& counts, const BicCounts& bic,
                                      int32_t first, int32_t last);

// The heatmap of WorstCorrelations for the block bits (below the diagonal)
// and the key bits (above it), with labelled axes, the colour legend and the
// title on top. RangeError when the lengths are out of range or bic's size
// does not fit params.
std::string RenderBicHeatmap(const RunSettings& params, const AvalancheCounts& counts,
                             const BicCounts& bic, const std::string& title, ImageFormat format);

}  // namespace avalanche::plot
