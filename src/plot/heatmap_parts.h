// The parts that the flip frequency heatmap and the bit independence heatmap
// share: the layout around a grid of square cells, the cells themselves, the
// tick labels, the axis and picture titles and the colour legend. Each
// picture paints its own parts in between, in its own order.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>
#include <cstdint>

#include "plot/heatmap.h"
#include "plot/image_format.h"

namespace avalanche::plot {

// The layout of a grid of `grid` cells (columns x rows) of side `cell`, with
// the margins and the legend beside it, the legend at least as tall as the
// grid.
HeatmapLayout HeatmapLayoutAround(QSize grid, int cell);

// Paints `cells` (one pixel per cell) enlarged into the grid and the frame
// around it: an SVG gets one rectangle per cell up to a few thousand cells,
// else, as a PNG, the enlarged image.
void PaintHeatmapCells(QPainter& painter, const HeatmapLayout& layout, const QImage& cells,
                       ImageFormat format);

// Labels `bit` under grid column `column` (1-based), or left of grid row
// `row`, when the cells leave room for it (every power of two step; bit 1 too
// while the cells are wide enough). grid_rows: the rows of the grid.
void PaintColumnLabel(QPainter& painter, const HeatmapLayout& layout, int grid_rows, int column,
                      int bit);
void PaintRowLabel(QPainter& painter, const HeatmapLayout& layout, int row, int bit);

// The y of the tick labels under a grid of grid_rows rows.
int HeatmapTickY(const HeatmapLayout& layout, int grid_rows);

// Text centred on (x, y), on one line however long.
void CentredText(QPainter& painter, int x, int y, const QString& text);

// The x axis title centred under the grid at x_title_y, "output bit" turned
// along the left side, and the title on top.
void PaintHeatmapTitles(QPainter& painter, const HeatmapLayout& layout, QSize grid,
                        const QString& x_title, int x_title_y, const QString& title);

// The legend: the colour bar from colour(1) at the top to colour(0) at the
// bottom, its frame, ticks at 0, 0.25, 0.5, 0.75 and 1 (the one at 0.5
// labelled half_label) and the caption under it.
void PaintHeatmapLegend(QPainter& painter, const HeatmapLayout& layout, uint32_t (*colour)(double),
                        const QString& half_label, const QString& caption);

}  // namespace avalanche::plot
