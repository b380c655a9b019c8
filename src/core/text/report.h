// The report of a run: six lines, shown as they are and written to a file in
// Windows-1251 with CR LF line ends.
#pragma once

#include <string>
#include <vector>

#include "core/counting/run_settings.h"
#include "core/judging/figures.h"

namespace avalanche {

// "", "Всего тестировано разных блоков - <pairs> шт (<rounds>раундов)",
// "T1 - <T1>", "T2 - <T2>", "T3 - <T3>", "T4 - <T4>" (UTF-8).
std::vector<std::string> ReportLines(const RunSettings& params, const Figures& figures,
                                     char decimal_separator);

// The lines in Windows-1251, each ended by CR LF, the last one too.
std::string ReportFileContents(const std::vector<std::string>& lines);

// Creates or replaces the report file at path with ReportFileContents(lines).
// A failure raises InOutError and leaves any earlier file under that name as
// it was.
void WriteReportFile(const std::string& path, const std::vector<std::string>& lines);

// The decimal separator of the C library's current LC_NUMERIC locale after
// taking the user's settings from the environment; "." when they give none or
// one that is not a single character. The process's locale is left as it was.
char LocaleDecimalSeparator();

}  // namespace avalanche
