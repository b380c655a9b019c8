// The picture of one run's flip frequencies: for every output bit and every
// inverted input bit, the share of pairs in which that output bit changed.
#pragma once

#include <cstdint>
#include <string>

#include "core/counting/avalanche.h"
#include "core/counting/run_settings.h"
#include "plot/image_format.h"

namespace avalanche::plot {

// Where the parts of a heatmap lie, in pixels from the top left corner.
// Cell (output bit r, input bit c) is the square of side `cell` whose top
// left corner is (grid_left + (c - 1) * cell, grid_top + (r - 1) * cell);
// the block's BlockBits columns come first, then the key's KeyBits columns.
// The legend's colour bar runs from 1 at legend_top down to 0 at its bottom.
struct HeatmapLayout {
  int width = 0;
  int height = 0;
  int grid_left = 0;
  int grid_top = 0;
  int cell = 0;
  int legend_left = 0;
  int legend_top = 0;
  int legend_width = 0;
  int legend_height = 0;
};

// The layout for the given lengths (8..512 each): cells of 20 pixels, fewer
// for long blocks or keys (at least 1), so that the grid stays within about
// 960 x 640 pixels.
HeatmapLayout HeatmapLayoutFor(int32_t block_bits, int32_t key_bits);

// The colour of a flip frequency as 0xRRGGBB on a diverging scale: dark blue
// at 0, near-white at 0.5, dark red at 1, interpolated linearly between five
// anchors. Frequencies outside 0..1 take the colour of the nearer end.
uint32_t FrequencyColour(double frequency);

// The heatmap of FlipCounts[r, c] / N (N = BlockCount * KeyCount) for output
// bits r = 1..BlockBits, top to bottom, and input bits c = 1..BlockBits +
// KeyBits, left to right, with a line between the block's bits and the key's,
// labelled axes, the colour legend and the title on top. Output rows that
// the counting does not compare (past the last whole byte) show frequency 0.
// RangeError when the lengths are out of range or N is below 1.
std::string RenderHeatmap(const RunSettings& params, const AvalancheCounts& counts,
                          const std::string& title, ImageFormat format);

}  // namespace avalanche::plot
