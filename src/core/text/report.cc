/*
 * Builds the report as UTF-8 lines, converts them for the file and passes them on to be written.
 * The decimal separator is a parameter, so the lines do not depend on the process's locale.
 */
#include "core/text/report.h"

#include <clocale>
#include <cstring>

#include "core/common/cp1251.h"
#include "core/common/file_io.h"
#include "core/text/number_format.h"

namespace avalanche {

std::vector<std::string> ReportLines(const RunSettings& params, const Figures& figures,
                                     char decimal_separator) {
  const auto figure = [&](const char* name, double value) {
    return std::string(name) + " - " + FormatGeneral(value, decimal_separator);
  };
  return {
      "",
      "Всего тестировано разных блоков - " + std::to_string(PairCount(params)) + " шт (" +
          std::to_string(params.Rounds) + "раундов)",
      figure("T1", figures.T1),
      figure("T2", figures.T2),
      figure("T3", figures.T3),
      figure("T4", figures.T4),
  };
}

std::string ReportFileContents(const std::vector<std::string>& lines) {
  std::string contents;
  for (const auto& line : lines) contents += Utf8ToCp1251(line) + "\r\n";
  return contents;
}

void WriteReportFile(const std::string& path, const std::vector<std::string>& lines) {
  WriteFileReplacing(path, ReportFileContents(lines));
}

char LocaleDecimalSeparator() {
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string it points to.
  const std::string saved = current != nullptr ? current : "C";
  char separator = '.';
  if (std::setlocale(LC_NUMERIC, "") != nullptr) {
    const char* point = std::localeconv()->decimal_point;
    // A separator of several bytes does not fit in a char, so the point stays.
    if (point != nullptr && std::strlen(point) == 1) separator = point[0];
  }
  // The locale belongs to the whole process, so it is put back before returning.
  std::setlocale(LC_NUMERIC, saved.c_str());
  return separator;
}

}  // namespace avalanche
