/*
 * Formats sweep figures as a right-aligned table and ideal values as labelled lines. SweepTable
 * turns all entries into strings before it pads any, because a column's width is known only when
 * its last entry has been formatted.
 */
#include "cli/sweep_table.h"

#include <algorithm>
#include <array>

#include "core/measure/number_format.h"

namespace avalanche::cli {
namespace {

using Line = std::array<std::string, 5>;

Line FigureLine(std::string label, const Figures& figures, char separator) {
  return {std::move(label), FormatGeneral(figures.T1, separator),
          FormatGeneral(figures.T2, separator), FormatGeneral(figures.T3, separator),
          FormatGeneral(figures.T4, separator)};
}

}  // namespace

std::string SweepTable(const std::vector<SweepRow>& rows, const Figures* ideal,
                       char decimal_separator) {
  std::vector<Line> lines = {{"rounds", "T1", "T2", "T3", "T4"}};
  for (const auto& row : rows) {
    lines.push_back(FigureLine(std::to_string(row.Rounds), row.Values, decimal_separator));
  }
  // Added before the widths are measured, so that long ideal figures widen their columns too.
  if (ideal != nullptr) lines.push_back(FigureLine("ideal", *ideal, decimal_separator));

  std::array<size_t, 5> widths{};
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  std::string table;
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) table += "  ";
      // Under "rounds", six wide, the entry "10" gets four spaces in front. The subtraction cannot
      // wrap, as widths[i] is the maximum over these same entries.
      table += std::string(widths[i] - line[i].size(), ' ') + line[i];
    }
    table += "\n";
  }
  return table;
}

std::vector<std::string> IdealLines(const Figures& ideal, char decimal_separator) {
  return {
      "",
      "Ideal T1 - " + FormatGeneral(ideal.T1, decimal_separator),
      "Ideal T2 - " + FormatGeneral(ideal.T2, decimal_separator),
      "Ideal T3 - " + FormatGeneral(ideal.T3, decimal_separator),
      "Ideal T4 - " + FormatGeneral(ideal.T4, decimal_separator),
  };
}

}  // namespace avalanche::cli
