#include "plot/bic_heatmap.h"

#include <QColor>
#include <QImage>
#include <QPen>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/errors.h"
#include "core/measure/bic.h"
#include "plot/canvas.h"
#include "plot/heatmap.h"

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
constexpr int kGridLimit = 640;
// As for the flip frequency heatmap: more cells go into an SVG as one image.
constexpr int kLargestSvgCellCount = 4096;

// The smallest power of two step at which labels `spacing` pixels apart fit.
int LabelStep(int cell, int spacing) {
  int step = 1;
  while (step * cell < spacing) step *= 2;
  return step;
}

// Bit 1 is labelled too while cells are wide enough for its label not to run
// into the next one.
bool Labelled(int bit, int step, int cell) {
  return bit % step == 0 || (bit == 1 && (step == 1 || cell >= 14));
}

void CentredText(QPainter& painter, int x, int y, const QString& text) {
  painter.drawText(QRect(x - 2000, y - 20, 4000, 40), Qt::AlignCenter | Qt::TextDontClip, text);
}

}  // namespace

BicHeatmapLayout BicHeatmapLayoutFor(int32_t compared_bits) {
  if (compared_bits < 8 || compared_bits > 512) throw RangeError();
  BicHeatmapLayout layout;
  layout.cell = std::max(1, std::min(kLargestCell, kGridLimit / compared_bits));
  const int grid = compared_bits * layout.cell;
  layout.grid_left = kLeftMargin;
  layout.grid_top = kTopMargin;
  layout.legend_left = layout.grid_left + grid + kLegendGap;
  layout.legend_top = layout.grid_top;
  layout.legend_width = kLegendBarWidth;
  layout.legend_height = std::max(grid, kMinLegendHeight);
  layout.width = layout.legend_left + kLegendBarWidth + kLegendLabelWidth + kRightMargin;
  layout.height = layout.grid_top + layout.legend_height + kBottomMargin;
  return layout;
}

uint32_t CorrelationColour(double abs_r) {
  const double r = std::isnan(abs_r) ? 0.0 : std::clamp(abs_r, 0.0, 1.0);
  return FrequencyColour(0.5 + r / 2);
}

std::vector<double> WorstCorrelations(const AvalancheCounts& counts, const BicCounts& bic,
                                      int32_t first, int32_t last) {
  const int32_t n = bic.ComparedBits();
  int64_t pairs = 0;
  for (int32_t d = 0; d <= n; ++d) pairs += counts.DistCounts.At(d, 1);
  std::vector<double> worst(static_cast<size_t>(n) * static_cast<size_t>(n),
                            std::numeric_limits<double>::quiet_NaN());
  for (int32_t c = first; c <= last; ++c) {
    const auto column = bic.Column(c - 1);
    size_t index = 0;
    for (int32_t j = 1; j <= n; ++j) {
      const int64_t a = counts.FlipCounts.At(j, c);
      for (int32_t k = j + 1; k <= n; ++k, ++index) {
        const double r = ChangeCorrelation(pairs, a, counts.FlipCounts.At(k, c), column[index]);
        if (std::isnan(r)) continue;
        double& cell =
            worst[static_cast<size_t>(j - 1) * static_cast<size_t>(n) + static_cast<size_t>(k - 1)];
        if (std::isnan(cell) || std::abs(r) > cell) cell = std::abs(r);
      }
    }
  }
  return worst;
}

std::string RenderBicHeatmap(const TestParams& params, const AvalancheCounts& counts,
                             const BicCounts& bic, const std::string& title, ImageFormat format) {
  const int32_t n = 8 * (params.BlockBits / 8);
  if (params.KeyBits < 8 || params.KeyBits > 512) throw RangeError();
  const BicHeatmapLayout layout = BicHeatmapLayoutFor(n);
  const int32_t b = params.BlockBits;
  if (bic.ComparedBits() != n || bic.Columns() != b + params.KeyBits) throw RangeError();
  const std::vector<double> block = WorstCorrelations(counts, bic, 1, b);
  const std::vector<double> key = WorstCorrelations(counts, bic, b + 1, b + params.KeyBits);
  const int cell = layout.cell;
  const int grid = n * cell;

  // One pixel per cell: the block bits' pair (k, j) below the diagonal, the
  // key bits' (j, k) above it.
  QImage cells(n, n, QImage::Format_RGB32);
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k <= n; ++k) {
      uint32_t colour = kUndefinedPairColour;
      if (j != k) {
        const auto lo = static_cast<size_t>(std::min(j, k) - 1);
        const auto hi = static_cast<size_t>(std::max(j, k) - 1);
        const double r = (j > k ? block : key)[lo * static_cast<size_t>(n) + hi];
        if (!std::isnan(r)) colour = CorrelationColour(r);
      }
      cells.setPixel(k - 1, j - 1, static_cast<QRgb>(colour));
    }
  }

  const auto paint = [&](QPainter& painter) {
    if (format == ImageFormat::kSvg && n * n <= kLargestSvgCellCount) {
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
          painter.fillRect(
              QRect(layout.grid_left + c * cell, layout.grid_top + r * cell, cell, cell),
              cells.pixelColor(c, r));
        }
      }
    } else {
      painter.drawImage(QPoint(layout.grid_left, layout.grid_top),
                        cells.scaled(grid, grid, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    painter.setPen(QPen(QColor(120, 120, 120), 1));
    painter.drawRect(layout.grid_left - 1, layout.grid_top - 1, grid + 1, grid + 1);

    painter.setPen(Qt::black);
    painter.setFont(PictureFont(11));
    const int x_step = LabelStep(cell, 28);
    const int tick_y = layout.grid_top + grid + 12;
    const int y_step = LabelStep(cell, 16);
    for (int bit = 1; bit <= n; ++bit) {
      if (Labelled(bit, x_step, cell)) {
        CentredText(painter, layout.grid_left + (bit - 1) * cell + cell / 2, tick_y,
                    QString::number(bit));
      }
      if (Labelled(bit, y_step, cell)) {
        painter.drawText(QRect(layout.grid_left - 44,
                               layout.grid_top + (bit - 1) * cell + cell / 2 - 10, 38, 20),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(bit));
      }
    }
    painter.setFont(PictureFont(12));
    CentredText(painter, layout.grid_left + grid / 2, tick_y + 20,
                QStringLiteral("output bit (lower left: block bits, upper right: key bits)"));
    painter.save();
    painter.translate(18, layout.grid_top + grid / 2);
    painter.rotate(-90);
    CentredText(painter, 0, 0, QStringLiteral("output bit"));
    painter.restore();

    painter.setFont(PictureFont(15));
    CentredText(painter, layout.width / 2, 20, QString::fromStdString(title));

    for (int y = 0; y < layout.legend_height; ++y) {
      const double value = 1.0 - (y + 0.5) / layout.legend_height;
      painter.fillRect(QRect(layout.legend_left, layout.legend_top + y, layout.legend_width, 1),
                       QColor::fromRgb(static_cast<QRgb>(CorrelationColour(value))));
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
      painter.drawText(QRect(bar_right + 7, y - 10, kLegendLabelWidth - 8, 20),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::number(value, 'g', 2));
    }
    painter.setFont(PictureFont(12));
    CentredText(painter, layout.legend_left + (kLegendBarWidth + kLegendLabelWidth) / 2,
                layout.legend_top + layout.legend_height + 18, QStringLiteral("worst |r|"));
  };
  return PaintImage(format, QSize(layout.width, layout.height), title, paint);
}

}  // namespace avalanche::plot
