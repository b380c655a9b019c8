/*
 * Maps flip counts to colours and paints them as a grid of output bits by input bits.
 * RenderHeatmap derives the layout, divides each count by the number of pairs, and stores the
 * resulting FrequencyColour in an image of one pixel per cell. The callback given to PaintImage
 * then paints that image enlarged, with labels, titles and legend around it. The legend calls the
 * same FrequencyColour, so bar and cells share one scale.
 */
#include "plot/heatmap.h"

#include <QImage>
#include <QPen>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>

#include "core/common/errors.h"
#include "core/judging/figures.h"
#include "plot/canvas.h"
#include "plot/heatmap_parts.h"

namespace avalanche::plot {
namespace {

constexpr int kLargestCell = 20;
constexpr int kGridWidthLimit = 960;
constexpr int kGridHeightLimit = 640;

struct Anchor {
  double at;
  int red, green, blue;
};
// A blue-white-red diverging scale (after ColorBrewer's RdBu).
constexpr std::array<Anchor, 5> kAnchors = {{
    {0.00, 33, 102, 172},
    {0.25, 103, 169, 207},
    {0.50, 247, 247, 247},
    {0.75, 239, 138, 98},
    {1.00, 178, 24, 43},
}};

}  // namespace

HeatmapLayout HeatmapLayoutFor(int32_t block_bits, int32_t key_bits) {
  if (block_bits < 8 || block_bits > 512 || key_bits < 8 || key_bits > 512) throw RangeError();
  const int columns = block_bits + key_bits;
  // The tighter side decides: 128 block and 128 key bits allow 960 / 256 = 3 and 640 / 128 = 5, so
  // cells get 3. With 512 each, 960 / 1024 is 0 and the outer max lifts it to 1, for a grid 1024
  // pixels wide.
  const int cell = std::max(
      1, std::min({kLargestCell, kGridWidthLimit / columns, kGridHeightLimit / block_bits}));
  return HeatmapLayoutAround(QSize(columns, block_bits), cell);
}

uint32_t FrequencyColour(double frequency) {
  const double f = std::isnan(frequency) ? 0.0 : std::clamp(frequency, 0.0, 1.0);
  // Finds the anchors around f; the loop's bound keeps upper on the last one at most. For 0.6 they
  // are 0.50 and 0.75, so t = 0.4 and red is 247 - 8 * 0.4 = 243.8, rounded to 244.
  size_t upper = 1;
  while (upper + 1 < kAnchors.size() && f > kAnchors[upper].at) ++upper;
  const Anchor& lo = kAnchors[upper - 1];
  const Anchor& hi = kAnchors[upper];
  const double t = (f - lo.at) / (hi.at - lo.at);
  const auto mix = [t](int a, int b) {
    return static_cast<uint32_t>(std::lround(a + (b - a) * t));
  };
  return mix(lo.red, hi.red) << 16 | mix(lo.green, hi.green) << 8 | mix(lo.blue, hi.blue);
}

std::string RenderHeatmap(const RunSettings& params, const AvalancheCounts& counts,
                          const std::string& title, ImageFormat format) {
  const HeatmapLayout layout = HeatmapLayoutFor(params.BlockBits, params.KeyBits);
  const int32_t pairs = PairCount(params);
  if (pairs < 1) throw RangeError();
  const int b = params.BlockBits;
  const int k = params.KeyBits;
  const int columns = b + k;
  const int cell = layout.cell;
  const int grid_height = b * cell;

  // One pixel per cell, in the colours of the scale.
  QImage cells(columns, b, QImage::Format_RGB32);
  for (int r = 1; r <= b; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const double frequency = counts.FlipCounts.At(r, c) / static_cast<double>(pairs);
      cells.setPixel(c - 1, r - 1, static_cast<QRgb>(FrequencyColour(frequency)));
    }
  }

  const auto paint = [&](QPainter& painter) {
    PaintHeatmapCells(painter, layout, cells, format);

    // The line between the block's bits and the key's.
    const int divider = layout.grid_left + b * cell;
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(divider, layout.grid_top - 8, divider, layout.grid_top + grid_height + 8);

    painter.setPen(Qt::black);
    painter.setFont(PictureFont(11));
    // Key columns start again at bit 1: with b = 16, column 17 counts as bit 1.
    for (int c = 1; c <= columns; ++c) PaintColumnLabel(painter, layout, b, c, c <= b ? c : c - b);
    for (int r = 1; r <= b; ++r) PaintRowLabel(painter, layout, r, r);

    painter.setFont(PictureFont(12));
    const int group_y = HeatmapTickY(layout, b) + 20;
    CentredText(painter, layout.grid_left + b * cell / 2, group_y,
                QStringLiteral("block bits 1–%1").arg(b));
    CentredText(painter, divider + k * cell / 2, group_y, QStringLiteral("key bits 1–%1").arg(k));
    // Comes after the texts in font 12, because it leaves the painter with the title's larger
    // font.
    PaintHeatmapTitles(painter, layout, QSize(columns, b), QStringLiteral("inverted input bit"),
                       group_y + 22, QString::fromStdString(title));
    PaintHeatmapLegend(painter, layout, FrequencyColour, QStringLiteral("0.5 ideal"),
                       QStringLiteral("flip frequency"));
  };
  return PaintImage(format, QSize(layout.width, layout.height), title, paint);
}

}  // namespace avalanche::plot
