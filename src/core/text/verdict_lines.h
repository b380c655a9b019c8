// The verdict lines: the text that follows the report when a verdict is
// asked for, and the summary lines of a round sweep.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/judging/verdict.h"

namespace avalanche {

// The p-value as the lines write it: three significant digits in the
// report's number format ("0.482", "3.1E-12"), "< 1E-300" below the range.
std::string FormatPValue(const PValue& p, char decimal_separator);

// The lines that follow the report when the verdict is asked for: a blank
// line, the whole run's T3 and T4 with their ideal spread, then per class a
// line with the verdict and its p-value and one line per test, e.g.
//   "Block bits - consistent with an ideal cipher, p = 0.741 (5 tests on
//      1000 pairs of 1 key, alpha 1E-6)" (one line)
//   "  SAC chi-square - 16390.2 with 16384 degrees of freedom, p = 0.482"
// The class line ends in what it rests on: "(5 tests on 1000 pairs of 1 key,
// alpha 1E-6)", "distinct pairs" where repeated inputs left some of the
// run's pairs out (distinct_trials.h). With bit independence tests, two more
// lines per class:
//   "  BIC worst |r| - 0.0112 for output bits 3 and 70 with block bit 9,
//      p = 0.61 over 1040384 triples" (one line)
//   "  BIC chi-square - 1040102 with 1040384 degrees of freedom, p = 0.58"
std::vector<std::string> VerdictLines(const Verdict& verdict, char decimal_separator);

// One line for a round sweep: the last round count at which the class is
// distinguishable and the first from which every measured one is consistent,
// e.g. "block bits: distinguishable up to round 3, consistent from round 4 to
// 32". Consistent round counts before the last distinguishable one are named
// ("... up to round 6 except at rounds 2-3, 5, consistent at round 7"), a
// class distinguishable at the last one says so ("..., the last measured"),
// and one never distinguishable reads "consistent from round 1 to 8".
// verdicts are in ascending round order (RangeError if not, or if empty).
std::string SweepVerdictSummary(InputClass input_class, std::span<const Verdict> verdicts);

// What a sweep's verdicts of a class rest on, as the verdict lines say it:
// "5 tests on 1000 pairs of 1 key" ("5-7 tests" where the rounds made
// different numbers; "distinct pairs" where repeated inputs left some of the
// run's pairs out). RangeError for no verdicts.
std::string SweepVerdictBasis(InputClass input_class, std::span<const Verdict> verdicts);

}  // namespace avalanche
