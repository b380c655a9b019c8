/*
 * Computes where the parts of a heatmap lie and paints them one by one. HeatmapLayoutAround adds
 * up the pixel positions, and the painters read them from the layout, so that grid, labels and
 * legend line up. The label painters use the font and pen set by the caller, while the titles and
 * the legend switch fonts themselves and leave the painter changed. Cells are painted first, since
 * they would cover marks drawn across the grid.
 */
#include "plot/heatmap_parts.h"

#include <QColor>
#include <QPen>
#include <QRect>
#include <algorithm>
#include <cmath>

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
// SVG cells are drawn one rectangle each up to this many; a larger matrix is
// embedded as one image, which keeps the file to a sensible size.
constexpr int kLargestSvgCellCount = 4096;

// The smallest power of two step at which labels `spacing` pixels apart fit.
int LabelStep(int cell, int spacing) {
  // Cells of 5 with spacing 28 go 5, 10, 20, 40, so every 8th bit is labelled. The cell must be at
  // least 1, or the product would stay 0 and the loop would not end.
  int step = 1;
  while (step * cell < spacing) step *= 2;
  return step;
}

// Bit 1 (of each part) is labelled too while cells are wide enough for its
// label not to run into its neighbour's.
bool Labelled(int bit, int step, int cell) {
  return bit % step == 0 || (bit == 1 && (step == 1 || cell >= 14));
}

}  // namespace

HeatmapLayout HeatmapLayoutAround(QSize grid, int cell) {
  HeatmapLayout layout;
  layout.cell = cell;
  layout.grid_left = kLeftMargin;
  layout.grid_top = kTopMargin;
  // The grid's size is in cells, not pixels. For 16 x 16 cells of 20 the legend starts at 76 + 320
  // + 28 = 424, and the picture is 424 + 18 + 84 + 16 = 542 wide.
  layout.legend_left = layout.grid_left + grid.width() * cell + kLegendGap;
  layout.legend_top = layout.grid_top;
  layout.legend_width = kLegendBarWidth;
  // A grid of 8 rows with cells of 1 is 8 pixels high; the legend then keeps 160 and sets the
  // picture's height.
  layout.legend_height = std::max(grid.height() * cell, kMinLegendHeight);
  layout.width = layout.legend_left + kLegendBarWidth + kLegendLabelWidth + kRightMargin;
  layout.height = layout.grid_top + layout.legend_height + kBottomMargin;
  return layout;
}

void PaintHeatmapCells(QPainter& painter, const HeatmapLayout& layout, const QImage& cells,
                       ImageFormat format) {
  const int cell = layout.cell;
  const int grid_width = cells.width() * cell;
  const int grid_height = cells.height() * cell;
  // 64 x 64 cells are 4096 and still become rectangles; PNG takes the image branch at any size.
  if (format == ImageFormat::kSvg && cells.width() * cells.height() <= kLargestSvgCellCount) {
    for (int r = 0; r < cells.height(); ++r) {
      for (int c = 0; c < cells.width(); ++c) {
        painter.fillRect(QRect(layout.grid_left + c * cell, layout.grid_top + r * cell, cell, cell),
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
  // With a 1 pixel pen the outline reaches one pixel past the given width and height, so this
  // frame lies just outside the cells.
  painter.drawRect(layout.grid_left - 1, layout.grid_top - 1, grid_width + 1, grid_height + 1);
}

int HeatmapTickY(const HeatmapLayout& layout, int grid_rows) {
  return layout.grid_top + grid_rows * layout.cell + 12;
}

void PaintColumnLabel(QPainter& painter, const HeatmapLayout& layout, int grid_rows, int column,
                      int bit) {
  const int cell = layout.cell;
  if (!Labelled(bit, LabelStep(cell, 28), cell)) return;
  CentredText(painter, layout.grid_left + (column - 1) * cell + cell / 2,
              HeatmapTickY(layout, grid_rows), QString::number(bit));
}

void PaintRowLabel(QPainter& painter, const HeatmapLayout& layout, int row, int bit) {
  const int cell = layout.cell;
  if (!Labelled(bit, LabelStep(cell, 16), cell)) return;
  painter.drawText(
      QRect(layout.grid_left - 44, layout.grid_top + (row - 1) * cell + cell / 2 - 10, 38, 20),
      Qt::AlignRight | Qt::AlignVCenter, QString::number(bit));
}

void CentredText(QPainter& painter, int x, int y, const QString& text) {
  // x and y are the centre of the text; the wide box leaves it room on both sides.
  painter.drawText(QRect(x - 2000, y - 20, 4000, 40), Qt::AlignCenter | Qt::TextDontClip, text);
}

void PaintHeatmapTitles(QPainter& painter, const HeatmapLayout& layout, QSize grid,
                        const QString& x_title, int x_title_y, const QString& title) {
  CentredText(painter, layout.grid_left + grid.width() * layout.cell / 2, x_title_y, x_title);
  painter.save();
  // The origin moves to the text's centre before the turn, so the text rotates in place and reads
  // upwards; restore brings back the axes for the title.
  painter.translate(18, layout.grid_top + grid.height() * layout.cell / 2);
  painter.rotate(-90);
  CentredText(painter, 0, 0, QStringLiteral("output bit"));
  painter.restore();

  painter.setFont(PictureFont(15));
  CentredText(painter, layout.width / 2, 20, title);
}

void PaintHeatmapLegend(QPainter& painter, const HeatmapLayout& layout, uint32_t (*colour)(double),
                        const QString& half_label, const QString& caption) {
  for (int y = 0; y < layout.legend_height; ++y) {
    // y + 0.5 samples the middle of each pixel row: with 160 rows the top one is 0.996875 and the
    // last 0.003125.
    const double value = 1.0 - (y + 0.5) / layout.legend_height;
    painter.fillRect(QRect(layout.legend_left, layout.legend_top + y, layout.legend_width, 1),
                     QColor::fromRgb(static_cast<QRgb>(colour(value))));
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
    // The exact comparison works because 0.5 comes straight from the list above.
    const QString label = value == 0.5 ? half_label : QString::number(value, 'g', 2);
    painter.drawText(QRect(bar_right + 7, y - 10, kLegendLabelWidth - 8, 20),
                     Qt::AlignLeft | Qt::AlignVCenter, label);
  }
  painter.setFont(PictureFont(12));
  CentredText(painter, layout.legend_left + (kLegendBarWidth + kLegendLabelWidth) / 2,
              layout.legend_top + layout.legend_height + 18, caption);
}

}  // namespace avalanche::plot
