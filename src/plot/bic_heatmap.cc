/*
 * Draws two triangular matrices of correlations as one square picture. RenderBicHeatmap checks the
 * sizes, has WorstCorrelations reduce the block columns and then the key columns to one matrix
 * each, and merges the two into an image of one pixel per cell. That image and the layout go to
 * the callback which PaintImage runs, where the shared heatmap painters enlarge the cells and add
 * the text and the legend.
 */
#include "plot/bic_heatmap.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/errors.h"
#include "core/judging/bic.h"
#include "plot/canvas.h"
#include "plot/heatmap.h"
#include "plot/heatmap_parts.h"

namespace avalanche::plot {
namespace {

constexpr int kLargestCell = 20;
constexpr int kGridLimit = 640;

}  // namespace

BicHeatmapLayout BicHeatmapLayoutFor(int32_t compared_bits) {
  if (compared_bits < 8 || compared_bits > 512) throw RangeError();
  // The range check comes first, so the division never meets zero. 16 bits give 640 / 16 = 40, cut
  // to 20; 128 give 5 and 512 give 1.
  const int cell = std::max(1, std::min(kLargestCell, kGridLimit / compared_bits));
  return HeatmapLayoutAround(QSize(compared_bits, compared_bits), cell);
}

uint32_t CorrelationColour(double abs_r) {
  // std::clamp would hand NaN on, and FrequencyColour would turn it into the dark blue end; as 0
  // it becomes near-white.
  const double r = std::isnan(abs_r) ? 0.0 : std::clamp(abs_r, 0.0, 1.0);
  return FrequencyColour(0.5 + r / 2);
}

std::vector<double> WorstCorrelations(const AvalancheCounts& counts, const BicCounts& bic,
                                      int32_t first, int32_t last) {
  const auto n = static_cast<size_t>(bic.ComparedBits());
  std::vector<double> worst(n * n, std::numeric_limits<double>::quiet_NaN());
  ForEachChangeCorrelation(counts, bic, first, last, [&](int32_t, int32_t j, int32_t k, double r) {
    if (std::isnan(r)) return;
    double& cell = worst[static_cast<size_t>(j - 1) * n + static_cast<size_t>(k - 1)];
    // Comparisons with NaN are false, so the first value of a pair needs the isnan test to get in.
    if (std::isnan(cell) || std::abs(r) > cell) cell = std::abs(r);
  });
  return worst;
}

std::string RenderBicHeatmap(const RunSettings& params, const AvalancheCounts& counts,
                             const BicCounts& bic, const std::string& title, ImageFormat format) {
  const int32_t n = ComparedBits(params);
  if (params.KeyBits < 8 || params.KeyBits > 512) throw RangeError();
  const BicHeatmapLayout layout = BicHeatmapLayoutFor(n);
  const int32_t b = params.BlockBits;
  if (bic.ComparedBits() != n || bic.Columns() != b + params.KeyBits) throw RangeError();
  const std::vector<double> block = WorstCorrelations(counts, bic, 1, b);
  const std::vector<double> key = WorstCorrelations(counts, bic, b + 1, b + params.KeyBits);

  // One pixel per cell: the block bits' pair (k, j) below the diagonal, the
  // key bits' (j, k) above it.
  QImage cells(n, n, QImage::Format_RGB32);
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k <= n; ++k) {
      uint32_t colour = kUndefinedPairColour;
      if (j != k) {
        const auto lo = static_cast<size_t>(std::min(j, k) - 1);
        const auto hi = static_cast<size_t>(std::max(j, k) - 1);
        // Both matrices are filled for j < k alone, hence the sorted indices: with n = 16, cell
        // (9, 4) reads block[3 * 16 + 8] and cell (4, 9) the same index of key.
        const double r = (j > k ? block : key)[lo * static_cast<size_t>(n) + hi];
        if (!std::isnan(r)) colour = CorrelationColour(r);
      }
      cells.setPixel(k - 1, j - 1, static_cast<QRgb>(colour));
    }
  }

  const auto paint = [&](QPainter& painter) {
    PaintHeatmapCells(painter, layout, cells, format);

    painter.setPen(Qt::black);
    painter.setFont(PictureFont(11));
    for (int bit = 1; bit <= n; ++bit) {
      PaintColumnLabel(painter, layout, n, bit, bit);
      PaintRowLabel(painter, layout, bit, bit);
    }
    painter.setFont(PictureFont(12));
    PaintHeatmapTitles(painter, layout, QSize(n, n),
                       QStringLiteral("output bit (lower left: block bits, upper right: key bits)"),
                       HeatmapTickY(layout, n) + 20, QString::fromStdString(title));
    PaintHeatmapLegend(painter, layout, CorrelationColour, QStringLiteral("0.5"),
                       QStringLiteral("worst |r|"));
  };
  return PaintImage(format, QSize(layout.width, layout.height), title, paint);
}

}  // namespace avalanche::plot
