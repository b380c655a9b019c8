// The text outputs of a run: the counter matrices as a file for analysis
// elsewhere, the table of a round sweep and the ideal values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/measure/avalanche.h"
#include "core/measure/statistics.h"
#include "core/measure/sweep.h"
#include "core/measure/test_params.h"

namespace avalanche::cli {

// The settings, then FlipCounts (rows: output bits 1..BlockBits) and
// DistCounts (rows: changed-bit counts 0..BlockBits), both with columns
// 1..BlockBits + KeyBits (block bits, then key bits), as CSV, LF line ends:
//   setting,value
//   primitive,<name>            (then block_bits, key_bits, rounds,
//   ...                          block_count, key_count, pairs)
//   <empty line>
//   FlipCounts,1,2,...,M
//   1,<F[1,1]>,...,<F[1,M]>
//   ...
//   <empty line>
//   DistCounts,1,2,...,M
//   0,<D[0,1]>,...
std::string MatricesCsv(std::string_view primitive_name, const TestParams& params,
                        const AvalancheCounts& counts);

// The same as one JSON object: "settings" (as in the CSV), then "FlipCounts"
// and "DistCounts", each {"first_row", "first_column", "counts": rows of
// counts}.
std::string MatricesJson(std::string_view primitive_name, const TestParams& params,
                         const AvalancheCounts& counts);

// What a matrices file at path holds: MatricesCsv for a path ending in .csv,
// MatricesJson for one ending in .json (any case); std::invalid_argument for
// any other name.
std::string MatricesFileContents(const std::string& path, std::string_view primitive_name,
                                 const TestParams& params, const AvalancheCounts& counts);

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
