#include "plot/round_plot.h"

#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "plot/canvas.h"

namespace avalanche::plot {
namespace {

constexpr int kWidth = 980;
constexpr int kHeight = 560;
constexpr int kPlotLeft = 70;
constexpr int kPlotTop = 50;
constexpr int kPlotWidth = 640;
constexpr int kPlotHeight = 440;
// Values 0 and 1 lie this far inside the plot area, so that points on them
// stay whole.
constexpr int kInset = 8;

// The verdict panel: below the first panel's axis title, with room for its own.
constexpr int kVerdictGap = 20;
constexpr int kVerdictHeight = 240;
constexpr int kVerdictBottomMargin = 60;

// Colour-blind-safe, after ColorBrewer's Dark2: the figures take its first
// four colours, the classes its fifth and seventh (its sixth, a light yellow,
// reads badly on white).
constexpr std::array<uint32_t, 4> kFigureColours = {0x1b9e77, 0xd95f02, 0x7570b3, 0xe7298a};
constexpr uint32_t kBlockColour = 0x66a61e;
constexpr uint32_t kKeyColour = 0xa6761d;

double MinusLog10P(const Verdict& verdict, InputClass input_class) {
  return -verdict.Of(input_class).p.log10;
}

QColor ToQColor(uint32_t rgb) {
  return QColor::fromRgb(static_cast<QRgb>(rgb));
}

double FigureValue(int figure, const Figures& figures) {
  switch (figure) {
    case 1:
      return figures.T1;
    case 2:
      return figures.T2;
    case 3:
      return figures.T3;
    case 4:
      return figures.T4;
    default:
      throw RangeError();
  }
}

// A step of 1, 2 or 5 times a power of ten at which ticks lie at least
// `spacing` pixels apart.
int TickStep(double pixels_per_round, double spacing) {
  for (int scale = 1;; scale *= 10) {
    for (const int step : {1, 2, 5}) {
      if (step * scale * pixels_per_round >= spacing) return step * scale;
    }
  }
}

void TextIn(QPainter& painter, const QRectF& box, int flags, const QString& text) {
  painter.drawText(box, flags, text);
}

// A series: its points joined by a line, each marked with a dot.
void DrawSeries(QPainter& painter, const QColor& colour, const std::vector<QPointF>& points) {
  QPainterPath line;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 0) {
      line.moveTo(points[i]);
    } else {
      line.lineTo(points[i]);
    }
  }
  painter.setPen(QPen(colour, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(line);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  for (const QPointF& point : points) painter.drawEllipse(point, 4.0, 4.0);
  painter.setBrush(Qt::NoBrush);
}

// "rounds" under the plot area, y_title turned along its left side.
void DrawAxisTitles(QPainter& painter, const QRectF& area, const QString& y_title) {
  painter.setPen(Qt::black);
  painter.setFont(PictureFont(12));
  TextIn(painter, QRectF(area.left(), area.bottom() + 26, area.width(), 20), Qt::AlignCenter,
         QStringLiteral("rounds"));
  painter.save();
  painter.translate(16, area.center().y());
  painter.rotate(-90);
  TextIn(painter, QRectF(-150, -10, 300, 20), Qt::AlignCenter, y_title);
  painter.restore();
}

}  // namespace

RoundPlotLayout RoundPlotLayoutFor(int32_t first_rounds, int32_t last_rounds,
                                   const std::vector<Verdict>* verdicts) {
  if (first_rounds > last_rounds) throw RangeError();
  RoundPlotLayout layout{kWidth,     kHeight,     kPlotLeft,    kPlotTop,
                         kPlotWidth, kPlotHeight, first_rounds, last_rounds};
  if (verdicts == nullptr) return layout;
  if (verdicts->size() != static_cast<size_t>(last_rounds - first_rounds + 1)) throw RangeError();
  double top = -std::log10(verdicts->front().alpha);
  for (const Verdict& verdict : *verdicts) {
    for (const InputClass input_class : kVerdictClasses) {
      top = std::max(top, MinusLog10P(verdict, input_class));
    }
  }
  // Whole decades of 1 + (-log10 p), at least one.
  layout.verdict_max = std::max(1.0, std::ceil(std::log10(1 + top)));
  layout.verdict_top = kHeight + kVerdictGap;
  layout.verdict_height = kVerdictHeight;
  layout.height = layout.verdict_top + kVerdictHeight + kVerdictBottomMargin;
  return layout;
}

double RoundPlotX(const RoundPlotLayout& layout, double rounds) {
  const double span = layout.last_rounds - layout.first_rounds + 1.0;
  return layout.plot_left + (rounds - layout.first_rounds + 0.5) / span * layout.plot_width;
}

double RoundPlotY(const RoundPlotLayout& layout, double value) {
  return layout.plot_top + kInset + (1.0 - value) * (layout.plot_height - 2 * kInset);
}

double VerdictPlotY(const RoundPlotLayout& layout, double minus_log10_p) {
  return layout.verdict_top + kInset +
         (1.0 - std::log10(1 + minus_log10_p) / layout.verdict_max) *
             (layout.verdict_height - 2 * kInset);
}

uint32_t VerdictColour(InputClass input_class) {
  return input_class == InputClass::kBlockBits ? kBlockColour : kKeyColour;
}

double PlottedValue(int figure, const Figures& figures, int32_t block_bits) {
  const double value = FigureValue(figure, figures);
  return figure == 1 ? value / block_bits : value;
}

uint32_t FigureColour(int figure) {
  if (figure < 1 || figure > 4) throw RangeError();
  return kFigureColours[static_cast<size_t>(figure - 1)];
}

namespace {

// The round ticks and grid lines of a panel's plot area, then its frame.
void DrawRoundTicks(QPainter& painter, const RoundPlotLayout& layout, const QRectF& area) {
  const double per_round = layout.plot_width / (layout.last_rounds - layout.first_rounds + 1.0);
  const int step = TickStep(per_round, 32);
  for (int32_t r = layout.first_rounds; r <= layout.last_rounds; ++r) {
    if (r % step != 0 && r != layout.first_rounds) continue;
    const double x = RoundPlotX(layout, r);
    painter.setPen(QPen(QColor(225, 225, 225), 1));
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(Qt::black);
    painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
    TextIn(painter, QRectF(x - 30, area.bottom() + 6, 60, 18), Qt::AlignCenter, QString::number(r));
  }
  painter.setPen(QPen(QColor(120, 120, 120), 1));
  painter.drawRect(area);
}

// The legend right of area: each series' line and dot in its colour with
// its name, then the dashed line of the level with level_name.
void DrawLegend(QPainter& painter, const QRectF& area,
                const std::vector<std::pair<QColor, QString>>& series, const QString& level_name) {
  const double left = area.right() + 20;
  double y = area.top() + 10;
  const auto name = [&](const QString& text) {
    painter.setPen(Qt::black);
    TextIn(painter, QRectF(left + 34, y - 10, 220, 20), Qt::AlignLeft | Qt::AlignVCenter, text);
  };
  for (const auto& [colour, text] : series) {
    painter.setPen(QPen(colour, 2));
    painter.drawLine(QPointF(left, y), QPointF(left + 26, y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(left + 13, y), 4.0, 4.0);
    painter.setBrush(Qt::NoBrush);
    name(text);
    y += 24;
  }
  painter.setPen(QPen(Qt::black, 2, Qt::DashLine));
  painter.drawLine(QPointF(left, y), QPointF(left + 26, y));
  name(level_name);
}

// The verdict panel: -log10 p of each class per round count, the level
// dashed, with its own value axis, round ticks and legend.
void PaintVerdictPanel(QPainter& painter, const RoundPlotLayout& layout,
                       const std::vector<SweepRow>& rows, const std::vector<Verdict>& verdicts) {
  const QRectF area(layout.plot_left, layout.verdict_top, layout.plot_width, layout.verdict_height);
  painter.setFont(PictureFont(11));
  // 0, then 1, 2 and 5 times the powers of ten over a few decades, else the
  // powers of ten alone, every decade or fewer so that at most eight show.
  const int decades = static_cast<int>(layout.verdict_max);
  const int decade_step = (decades + 7) / 8;
  std::vector<double> ticks = {0};
  for (int decade = 0; decade <= decades; decade += decade_step) {
    for (const double mantissa : {1.0, 2.0, 5.0}) {
      if (mantissa > 1 && decades > 3) break;
      ticks.push_back(mantissa * std::pow(10.0, decade));
    }
  }
  for (const double value : ticks) {
    if (std::log10(1 + value) > layout.verdict_max) break;
    // 0 and 1 lie a third of a decade apart; 0 goes when their labels would meet.
    if (value == 0 && VerdictPlotY(layout, 0) - VerdictPlotY(layout, 1) < 14) continue;
    const double y = VerdictPlotY(layout, value);
    painter.setPen(QPen(QColor(225, 225, 225), 1));
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    painter.setPen(Qt::black);
    const QString label = value < 1e4 ? QString::number(static_cast<int>(value))
                                      : QStringLiteral("1e%1").arg(std::lround(std::log10(value)));
    TextIn(painter, QRectF(area.left() - 58, y - 10, 50, 20), Qt::AlignRight | Qt::AlignVCenter,
           label);
  }
  DrawRoundTicks(painter, layout, area);

  const double alpha = verdicts.front().alpha;
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 2, Qt::DashLine));
  const double alpha_y = std::round(VerdictPlotY(layout, -std::log10(alpha)));
  painter.drawLine(QPointF(area.left() + 1, alpha_y), QPointF(area.right() - 1, alpha_y));
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const InputClass input_class : kVerdictClasses) {
    std::vector<QPointF> points;
    for (size_t i = 0; i < rows.size(); ++i) {
      points.emplace_back(RoundPlotX(layout, rows[i].Rounds),
                          VerdictPlotY(layout, MinusLog10P(verdicts[i], input_class)));
    }
    DrawSeries(painter, ToQColor(VerdictColour(input_class)), points);
  }
  DrawAxisTitles(painter, area, QStringLiteral("-log10 p (log scale)"));

  std::vector<std::pair<QColor, QString>> series;
  for (const InputClass input_class : kVerdictClasses) {
    series.emplace_back(ToQColor(VerdictColour(input_class)), input_class == InputClass::kBlockBits
                                                                  ? QStringLiteral("block bits")
                                                                  : QStringLiteral("key bits"));
  }
  DrawLegend(painter, area, series, QStringLiteral("level alpha = %1").arg(alpha, 0, 'g', 3));
}

}  // namespace

std::string RenderRoundPlot(const std::vector<SweepRow>& rows, const Figures& ideal,
                            int32_t block_bits, const std::string& title, ImageFormat format,
                            const std::vector<Verdict>* verdicts) {
  if (rows.empty() || block_bits < 8 || block_bits > 512) throw RangeError();
  if (verdicts != nullptr && verdicts->size() != rows.size()) throw RangeError();
  const RoundPlotLayout layout =
      RoundPlotLayoutFor(rows.front().Rounds, rows.back().Rounds, verdicts);
  const QRectF area(layout.plot_left, layout.plot_top, layout.plot_width, layout.plot_height);

  const auto paint = [&](QPainter& painter) {
    painter.setFont(PictureFont(11));
    // Value grid and ticks.
    for (int tenth = 0; tenth <= 10; ++tenth) {
      const double y = RoundPlotY(layout, tenth / 10.0);
      painter.setPen(QPen(QColor(225, 225, 225), 1));
      painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
      painter.setPen(Qt::black);
      TextIn(painter, QRectF(area.left() - 48, y - 10, 40, 20), Qt::AlignRight | Qt::AlignVCenter,
             QString::number(tenth / 10.0, 'f', 1));
    }
    DrawRoundTicks(painter, layout, area);

    // Ideal values first, so that the measured points stay on top. Aliased
    // and on whole pixels, so that the dashes stay crisp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int figure = 1; figure <= 4; ++figure) {
      QPen pen(ToQColor(FigureColour(figure)), 2, Qt::DashLine);
      painter.setPen(pen);
      const double y = std::round(RoundPlotY(layout, PlottedValue(figure, ideal, block_bits)));
      painter.drawLine(QPointF(area.left() + 1, y), QPointF(area.right() - 1, y));
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int figure = 1; figure <= 4; ++figure) {
      std::vector<QPointF> points;
      for (const auto& row : rows) {
        points.emplace_back(RoundPlotX(layout, row.Rounds),
                            RoundPlotY(layout, PlottedValue(figure, row.Values, block_bits)));
      }
      DrawSeries(painter, ToQColor(FigureColour(figure)), points);
    }

    // Axis titles and the title.
    DrawAxisTitles(painter, area, QStringLiteral("value"));
    painter.setFont(PictureFont(15));
    TextIn(painter, QRectF(0, 8, layout.width, 28), Qt::AlignCenter, QString::fromStdString(title));

    // The legend.
    const std::vector<std::pair<QColor, QString>> series = {
        {ToQColor(FigureColour(1)),
         QStringLiteral("T1 / %1: share of bits changed").arg(block_bits)},
        {ToQColor(FigureColour(2)), QStringLiteral("T2: completeness")},
        {ToQColor(FigureColour(3)), QStringLiteral("T3: avalanche")},
        {ToQColor(FigureColour(4)), QStringLiteral("T4: strict avalanche")},
    };
    painter.setFont(PictureFont(12));
    DrawLegend(painter, area, series, QStringLiteral("ideal cipher (expected)"));
    if (verdicts != nullptr) PaintVerdictPanel(painter, layout, rows, *verdicts);
  };
  return PaintImage(format, QSize(layout.width, layout.height), title, paint);
}

}  // namespace avalanche::plot
