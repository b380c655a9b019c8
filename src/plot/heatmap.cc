#include "plot/heatmap.h"

#include <QColor>
#include <QImage>
#include <QPen>
#include <QRect>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>

#include "core/measure/statistics.h"
#include "core/common/errors.h"
#include "plot/canvas.h"

namespace avalanche::plot {
namespace {

constexpr int kLeftMargin = 76;
constexpr int kTopMargin = 48;
constexpr int kBottomMargin = 78;
constexpr int kRightMargin = 16;
constexpr int kLegendGap = 28;
constexpr int kLegendBarWidth = 18;
constexpr int kLegendLabelWidth = 84;
constexpr int kMinLegendHeight = 160;
constexpr int kLargestCell = 20;
constexpr int kGridWidthLimit = 960;
constexpr int kGridHeightLimit = 640;
// SVG cells are drawn one rectangle each up to this many; a larger matrix is
// embedded as one image, which keeps the file to a sensible size.
constexpr int kLargestSvgCellCount = 4096;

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

QColor ToQColor(uint32_t rgb) {
  return QColor::fromRgb(static_cast<QRgb>(rgb));
}

// The smallest power of two step at which labels `spacing` pixels apart fit.
int LabelStep(int cell, int spacing) {
  int step = 1;
  while (step * cell < spacing) step *= 2;
  return step;
}

// Bit 1 of each part is labelled too while cells are wide enough for its
// label not to run into the one before the dividing line.
bool Labelled(int bit, int step, int cell) {
  return bit % step == 0 || (bit == 1 && (step == 1 || cell >= 14));
}

// Text centred on (x, y), on one line however long.
void CentredText(QPainter& painter, int x, int y, const QString& text) {
  painter.drawText(QRect(x - 2000, y - 20, 4000, 40), Qt::AlignCenter | Qt::TextDontClip, text);
}

}  // namespace

HeatmapLayout HeatmapLayoutFor(int32_t block_bits, int32_t key_bits) {
  if (block_bits < 8 || block_bits > 512 || key_bits < 8 || key_bits > 512) throw RangeError();
  const int columns = block_bits + key_bits;
  HeatmapLayout layout;
  layout.cell = std::max(
      1, std::min({kLargestCell, kGridWidthLimit / columns, kGridHeightLimit / block_bits}));
  const int grid_width = columns * layout.cell;
  const int grid_height = block_bits * layout.cell;
  layout.grid_left = kLeftMargin;
  layout.grid_top = kTopMargin;
  layout.legend_left = layout.grid_left + grid_width + kLegendGap;
  layout.legend_top = layout.grid_top;
  layout.legend_width = kLegendBarWidth;
  layout.legend_height = std::max(grid_height, kMinLegendHeight);
  layout.width = layout.legend_left + kLegendBarWidth + kLegendLabelWidth + kRightMargin;
  layout.height = layout.grid_top + layout.legend_height + kBottomMargin;
  return layout;
}

uint32_t FrequencyColour(double frequency) {
  const double f = std::isnan(frequency) ? 0.0 : std::clamp(frequency, 0.0, 1.0);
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

std::string RenderHeatmap(const TestParams& params, const AvalancheCounts& counts,
                          const std::string& title, ImageFormat format) {
  const HeatmapLayout layout = HeatmapLayoutFor(params.BlockBits, params.KeyBits);
  const int32_t pairs = PairCount(params);
  if (pairs < 1) throw RangeError();
  const int b = params.BlockBits;
  const int k = params.KeyBits;
  const int columns = b + k;
  const int cell = layout.cell;
  const int grid_width = columns * cell;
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
    if (format == ImageFormat::kSvg && columns * b <= kLargestSvgCellCount) {
      for (int r = 0; r < b; ++r) {
        for (int c = 0; c < columns; ++c) {
          painter.fillRect(
              QRect(layout.grid_left + c * cell, layout.grid_top + r * cell, cell, cell),
              cells.pixelColor(c, r));
        }
      }
    } else {
      // Enlarged here without smoothing, every cell keeps its exact colour,
      // and an SVG viewer shows the embedded image at its own size.
      painter.drawImage(
          QPoint(layout.grid_left, layout.grid_top),
          cells.scaled(grid_width, grid_height, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    painter.setPen(QPen(QColor(120, 120, 120), 1));
    painter.drawRect(layout.grid_left - 1, layout.grid_top - 1, grid_width + 1, grid_height + 1);

    // The line between the block's bits and the key's.
    const int divider = layout.grid_left + b * cell;
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(divider, layout.grid_top - 8, divider, layout.grid_top + grid_height + 8);

    painter.setPen(Qt::black);
    painter.setFont(PictureFont(11));
    const int x_step = LabelStep(cell, 28);
    const int tick_y = layout.grid_top + grid_height + 12;
    for (int c = 1; c <= columns; ++c) {
      const int bit = c <= b ? c : c - b;
      if (!Labelled(bit, x_step, cell)) continue;
      CentredText(painter, layout.grid_left + (c - 1) * cell + cell / 2, tick_y,
                  QString::number(bit));
    }
    const int y_step = LabelStep(cell, 16);
    for (int r = 1; r <= b; ++r) {
      if (!Labelled(r, y_step, cell)) continue;
      painter.drawText(
          QRect(layout.grid_left - 44, layout.grid_top + (r - 1) * cell + cell / 2 - 10, 38, 20),
          Qt::AlignRight | Qt::AlignVCenter, QString::number(r));
    }

    painter.setFont(PictureFont(12));
    const int group_y = tick_y + 20;
    CentredText(painter, layout.grid_left + b * cell / 2, group_y,
                QStringLiteral("block bits 1–%1").arg(b));
    CentredText(painter, divider + k * cell / 2, group_y, QStringLiteral("key bits 1–%1").arg(k));
    CentredText(painter, layout.grid_left + grid_width / 2, group_y + 22,
                QStringLiteral("inverted input bit"));
    painter.save();
    painter.translate(18, layout.grid_top + grid_height / 2);
    painter.rotate(-90);
    CentredText(painter, 0, 0, QStringLiteral("output bit"));
    painter.restore();

    painter.setFont(PictureFont(15));
    CentredText(painter, layout.width / 2, 20, QString::fromStdString(title));

    // The legend: the scale itself, row by row, with its ticks.
    for (int y = 0; y < layout.legend_height; ++y) {
      const double value = 1.0 - (y + 0.5) / layout.legend_height;
      painter.fillRect(QRect(layout.legend_left, layout.legend_top + y, layout.legend_width, 1),
                       ToQColor(FrequencyColour(value)));
    }
    painter.setPen(QPen(QColor(120, 120, 120), 1));
    painter.drawRect(layout.legend_left - 1, layout.legend_top - 1, layout.legend_width + 1,
                     layout.legend_height + 1);
    painter.setPen(Qt::black);
    painter.setFont(PictureFont(11));
    const int bar_right = layout.legend_left + layout.legend_width;
    for (const double value : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      const int y =
          layout.legend_top + static_cast<int>(std::lround((1.0 - value) * layout.legend_height));
      painter.drawLine(bar_right, y, bar_right + 4, y);
      const QString label =
          value == 0.5 ? QStringLiteral("0.5 ideal") : QString::number(value, 'g', 2);
      painter.drawText(QRect(bar_right + 7, y - 10, kLegendLabelWidth - 8, 20),
                       Qt::AlignLeft | Qt::AlignVCenter, label);
    }
    painter.setFont(PictureFont(12));
    CentredText(painter, layout.legend_left + (kLegendBarWidth + kLegendLabelWidth) / 2,
                layout.legend_top + layout.legend_height + 18, QStringLiteral("flip frequency"));
  };
  return PaintImage(format, QSize(layout.width, layout.height), title, paint);
}

}  // namespace avalanche::plot
