#include "cli/text_outputs.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "core/measure/number_format.h"
#include "core/measure/statistics.h"

namespace avalanche::cli {
namespace {

std::vector<std::pair<std::string, std::string>> Settings(std::string_view primitive_name,
                                                          const TestParams& params) {
  return {
      {"primitive", std::string(primitive_name)},
      {"block_bits", std::to_string(params.BlockBits)},
      {"key_bits", std::to_string(params.KeyBits)},
      {"rounds", std::to_string(params.Rounds)},
      {"block_count", std::to_string(params.BlockCount)},
      {"key_count", std::to_string(params.KeyCount)},
      {"pairs", std::to_string(PairCount(params))},
  };
}

void AppendCsvMatrix(std::string& csv, const char* name, const CounterMatrix& matrix,
                     int32_t first_row, int32_t last_row, int32_t columns) {
  csv += name;
  for (int32_t c = 1; c <= columns; ++c) {
    csv += ',';
    csv += std::to_string(c);
  }
  csv += "\n";
  for (int32_t r = first_row; r <= last_row; ++r) {
    csv += std::to_string(r);
    for (int32_t c = 1; c <= columns; ++c) {
      csv += ',';
      csv += std::to_string(matrix.At(r, c));
    }
    csv += "\n";
  }
}

nlohmann::ordered_json JsonMatrix(const CounterMatrix& matrix, int32_t first_row, int32_t last_row,
                                  int32_t columns) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (int32_t r = first_row; r <= last_row; ++r) {
    std::vector<int32_t> row;
    row.reserve(static_cast<size_t>(columns));
    for (int32_t c = 1; c <= columns; ++c) row.push_back(matrix.At(r, c));
    rows.push_back(std::move(row));
  }
  return {{"first_row", first_row}, {"first_column", 1}, {"counts", std::move(rows)}};
}

using Line = std::array<std::string, 5>;

Line FigureLine(std::string label, const Figures& figures, char separator) {
  return {std::move(label), FormatGeneral(figures.T1, separator),
          FormatGeneral(figures.T2, separator), FormatGeneral(figures.T3, separator),
          FormatGeneral(figures.T4, separator)};
}

}  // namespace

std::string MatricesCsv(std::string_view primitive_name, const TestParams& params,
                        const AvalancheCounts& counts) {
  const int32_t columns = params.BlockBits + params.KeyBits;
  std::string csv = "setting,value\n";
  for (const auto& [name, value] : Settings(primitive_name, params)) {
    csv += name;
    csv += ',';
    csv += value;
    csv += '\n';
  }
  csv += "\n";
  AppendCsvMatrix(csv, "FlipCounts", counts.FlipCounts, 1, params.BlockBits, columns);
  csv += "\n";
  AppendCsvMatrix(csv, "DistCounts", counts.DistCounts, 0, params.BlockBits, columns);
  return csv;
}

std::string MatricesJson(std::string_view primitive_name, const TestParams& params,
                         const AvalancheCounts& counts) {
  const int32_t columns = params.BlockBits + params.KeyBits;
  nlohmann::ordered_json settings = {
      {"primitive", std::string(primitive_name)},
      {"block_bits", params.BlockBits},
      {"key_bits", params.KeyBits},
      {"rounds", params.Rounds},
      {"block_count", params.BlockCount},
      {"key_count", params.KeyCount},
      {"pairs", PairCount(params)},
  };
  const nlohmann::ordered_json file = {
      {"settings", std::move(settings)},
      {"FlipCounts", JsonMatrix(counts.FlipCounts, 1, params.BlockBits, columns)},
      {"DistCounts", JsonMatrix(counts.DistCounts, 0, params.BlockBits, columns)},
  };
  return file.dump() + "\n";
}

std::string MatricesFileContents(const std::string& path, std::string_view primitive_name,
                                 const TestParams& params, const AvalancheCounts& counts) {
  switch (OutputKindOf(path)) {
    case OutputKind::kCsv:
      return MatricesCsv(primitive_name, params, counts);
    case OutputKind::kJson:
      return MatricesJson(primitive_name, params, counts);
    default:
      throw std::invalid_argument("a matrices file must end in .csv or .json: " + path);
  }
}

std::string SweepTable(const std::vector<SweepRow>& rows, const Figures* ideal,
                       char decimal_separator) {
  std::vector<Line> lines = {{"rounds", "T1", "T2", "T3", "T4"}};
  for (const auto& row : rows) {
    lines.push_back(FigureLine(std::to_string(row.Rounds), row.Values, decimal_separator));
  }
  if (ideal != nullptr) lines.push_back(FigureLine("ideal", *ideal, decimal_separator));

  std::array<size_t, 5> widths{};
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  std::string table;
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) table += "  ";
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
