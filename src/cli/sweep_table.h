// Text forms of a round sweep and of the ideal values.
#pragma once

#include <string>
#include <vector>

#include "core/measure/statistics.h"
#include "core/measure/sweep.h"

namespace avalanche::cli {

// A header line "rounds  T1  T2  T3  T4", one line per row and, when ideal
// is given, a last line headed "ideal". Every column is right-aligned to its
// widest entry and separated from the next by two spaces; the figures are
// in the report's format with decimal_separator. Lines end with LF.
std::string SweepTable(const std::vector<SweepRow>& rows, const Figures* ideal,
                       char decimal_separator);

// The lines that --ideal adds under the report: an empty line, then
// "Ideal T1 - <T1>" to "Ideal T4 - <T4>" in the report's format.
std::vector<std::string> IdealLines(const Figures& ideal, char decimal_separator);

}  // namespace avalanche::cli
