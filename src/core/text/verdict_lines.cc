/*
 * Turns finished verdicts into text; nothing is judged here, only worded. VerdictLines writes one
 * run in full, while SweepVerdictSummary and SweepVerdictBasis condense a class over several round
 * counts. They share the helpers for class names, p-values and the basis of a verdict, so the
 * wording agrees between a run and a sweep. Numbers pass through RoundedTo and then FormatGeneral,
 * which puts in the caller's decimal separator. Results that were not made are worded as such
 * instead of printing their empty numbers.
 */
#include "core/text/verdict_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include "core/common/errors.h"
#include "core/text/number_format.h"

namespace avalanche {
namespace {

// value rounded to `digits` significant decimal digits, to be written by
// FormatGeneral (which then drops the digits the rounding zeroed).
double RoundedTo(double value, int digits) {
  // Zero, infinities and NaN have no leading digit to round to, so they go on to the formatter
  // unchanged.
  if (!std::isfinite(value) || value == 0) return value;
  char buffer[40];
  // In scientific form the precision counts digits after the point, hence digits - 1. With 6
  // digits 16390.26 is written as 1.63903e+04 and read back as 16390.3.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                     std::chars_format::scientific, digits - 1);
  // from_chars leaves its target alone when the text is out of range, which rounding up near the
  // largest double can cause; the unrounded value is then returned.
  double rounded = value;
  std::from_chars(buffer, written.ptr, rounded, std::chars_format::scientific);
  return rounded;
}

std::string Rounded(double value, int digits, char separator) {
  return FormatGeneral(RoundedTo(value, digits), separator);
}

std::string ClassName(InputClass input_class, bool capital) {
  // The tail lacks its first letter, which is put in front in the case the caller needs: capital
  // to open a line, small within a sweep summary.
  const char* name = input_class == InputClass::kBlockBits ? "lock bits" : "ey bits";
  const char* first =
      input_class == InputClass::kBlockBits ? (capital ? "B" : "b") : (capital ? "K" : "k");
  return std::string(first) + name;
}

std::string Judgement(bool distinguishable) {
  return distinguishable ? "distinguishable from an ideal cipher"
                         : "consistent with an ideal cipher";
}

std::string PText(const PValue& p, char separator) {
  // Below the range FormatPValue itself starts with "<", so the equals sign is left out: "p <
  // 1E-300" against "p = 0.482".
  std::string text = "p " + std::string(p.below_range ? "" : "= ") + FormatPValue(p, separator);
  // The bound alone would make all tiny p-values look alike; the logarithm still tells them apart.
  if (p.below_range) text += ", log10 p = " + Rounded(p.log10, 5, separator);
  return text;
}

std::string ScoreText(const FigureScore& score, char separator) {
  // Figure and ideal are written unrounded so that small differences show, while the spread gets
  // two significant digits and z three.
  return FormatGeneral(score.figure, separator) + ", ideal " +
         FormatGeneral(score.ideal, separator) + " \u00b1 " +
         Rounded(score.ideal_sd, 2, separator) + " (z = " + Rounded(score.z, 3, separator) + ")";
}

std::string ChiSquareLine(const char* name, const TestOutcome& test, char separator) {
  // Returns before the statistic, degrees of freedom and p-value are read, as they mean nothing
  // for a test that was not made.
  if (!test.made) return std::string("  ") + name + " - not made: too few pairs";
  return std::string("  ") + name + " - " + Rounded(test.statistic, 6, separator) + " with " +
         std::to_string(test.degrees_of_freedom) + " degrees of freedom, " +
         PText(test.p, separator);
}

// What a class's verdict rests on: "5 tests on 1000 pairs of 1 key", or
// "5-7 tests on 9850 distinct pairs of 5 keys" where repeated inputs left
// some of the run's pairs out.
std::string BasisText(int32_t fewest_tests, int32_t most_tests, int64_t trials, int64_t pairs,
                      int64_t keys) {
  // Equal bounds give a single number, so a lone verdict passes its count twice. With 9000 trials
  // of 10000 pairs the text says "distinct pairs"; with 10000 of 10000 just "pairs".
  std::string text = std::to_string(fewest_tests);
  if (most_tests != fewest_tests) text.append("-").append(std::to_string(most_tests));
  text.append(" tests on ").append(std::to_string(trials));
  text.append(trials < pairs ? " distinct pairs of " : " pairs of ");
  text.append(std::to_string(keys)).append(keys == 1 ? " key" : " keys");
  return text;
}

}  // namespace

std::string FormatPValue(const PValue& p, char decimal_separator) {
  // The bound is printed from the constant, so the text follows if kSmallestPValue changes.
  if (p.below_range) return "< " + FormatGeneral(kSmallestPValue, decimal_separator);
  return Rounded(p.value, 3, decimal_separator);
}

std::vector<std::string> VerdictLines(const Verdict& verdict, char decimal_separator) {
  const char s = decimal_separator;
  // The separating blank line and the whole run's two scores come first; these scores carry no
  // p-value, unlike the per-class ones below.
  std::vector<std::string> lines = {"", "T3 - " + ScoreText(verdict.t3, s),
                                    "T4 - " + ScoreText(verdict.t4, s)};
  for (const ClassVerdict* v : {&verdict.block, &verdict.key}) {
    // A single verdict has one test count, passed as both fewest and most, so no range appears
    // here.
    lines.push_back(
        ClassName(v->input_class, true) + " - " + Judgement(v->distinguishable) + ", " +
        PText(v->p, s) + " (" +
        BasisText(v->tests_made, v->tests_made, v->trials, verdict.pairs, verdict.keys) +
        ", alpha " + FormatGeneral(verdict.alpha, s) + ")");
    lines.push_back(ChiSquareLine("SAC chi-square",
                                  v->tests[static_cast<size_t>(VerdictTest::kSacChiSquare)], s));
    const WorstCell& cell = v->worst_cell;
    const bool block = v->input_class == InputClass::kBlockBits;
    // Columns number the key bits after the block bits, so a key column is counted from the
    // class's first one: column 131 with first column 129 is key bit 131 - 129 + 1 = 3. Block
    // columns are already bit numbers.
    const int32_t input_bit = block ? cell.column : cell.column - v->first_column + 1;
    lines.push_back("  Worst cell - output bit " + std::to_string(cell.row) + " changed in " +
                    std::to_string(cell.count) + " of " + std::to_string(v->trials) +
                    " pairs for " + (block ? "block" : "key") + " bit " +
                    std::to_string(input_bit) + " (ideal " + Rounded(cell.expected, 6, s) + "), " +
                    PText(v->tests[static_cast<size_t>(VerdictTest::kWorstCell)].p, s) + " over " +
                    std::to_string(v->cells) + " cells");
    lines.push_back(ChiSquareLine(
        "Distance chi-square", v->tests[static_cast<size_t>(VerdictTest::kDistanceChiSquare)], s));
    // Each tuple ties a label to its score and its test, so that T3 and T4 share one body and
    // cannot get each other's p-value.
    for (const auto& [name, score, test] :
         {std::tuple{"T3", &v->t3, VerdictTest::kT3}, std::tuple{"T4", &v->t4, VerdictTest::kT4}}) {
      const TestOutcome& outcome = v->tests[static_cast<size_t>(test)];
      // The score is written either way; only the p-value depends on the test having been made,
      // which it is not when the figure cannot vary.
      lines.push_back(std::string("  ") + name + " - " + ScoreText(*score, s) + ", " +
                      (outcome.made ? PText(outcome.p, s) : "not made: it cannot vary"));
    }
    // Without bit independence counts the class simply ends here, with no line to say so.
    if (v->bic.counted) {
      const BicOutcome& bic = v->bic;
      const TestOutcome& worst_r = v->Test(VerdictTest::kBicWorstR);
      const TestOutcome& chi_square = v->Test(VerdictTest::kBicChiSquare);
      // The bit numbers of the worst triple are printed only for a made test.
      if (worst_r.made) {
        lines.push_back("  BIC worst |r| - " + Rounded(worst_r.statistic, 6, s) +
                        " for output bits " + std::to_string(bic.worst_j) + " and " +
                        std::to_string(bic.worst_k) + " with " + (block ? "block" : "key") +
                        " bit " + std::to_string(bic.worst_input_bit) + ", " + PText(worst_r.p, s) +
                        " over " + std::to_string(bic.triples) + " triples");
      } else {
        lines.emplace_back("  BIC worst |r| - not made: no pair of output bits varies");
      }
      // Worded here because ChiSquareLine would give too few pairs as the reason, which is not the
      // one that applies.
      lines.push_back(chi_square.made
                          ? ChiSquareLine("BIC chi-square", chi_square, s)
                          : "  BIC chi-square - not made: no pair of output bits varies");
    }
  }
  return lines;
}

namespace {

// The sweep summary of a class without what it rests on.
std::string SweepJudgement(InputClass input_class, std::span<const Verdict> verdicts) {
  // Captures the class, so the searches below look at either the block or the key verdict
  // throughout.
  const auto distinguishable = [input_class](const Verdict& v) {
    return v.Of(input_class).distinguishable;
  };
  // "round 4" or "round 4 to 32", of the verdicts first..last.
  const auto span = [](const Verdict& first, const Verdict& last) {
    return "round " + std::to_string(first.rounds) +
           (first.rounds == last.rounds ? "" : " to " + std::to_string(last.rounds));
  };
  std::string text = ClassName(input_class, false) + ": ";
  // Searched from the back: the summary hinges on the last distinguishable round count, whatever
  // came before it.
  const auto last_distinguishable =
      std::find_if(verdicts.rbegin(), verdicts.rend(), distinguishable);
  // No round count was distinguishable, so the whole sweep is one consistent span, "at" for a
  // single verdict and "from ... to" otherwise.
  if (last_distinguishable == verdicts.rend()) {
    return text + "consistent " + (verdicts.size() == 1 ? "at " : "from ") +
           span(verdicts.front(), verdicts.back());
  }
  // The base of a reverse iterator points one element further on, which makes it the end of the
  // part up to the last distinguishable verdict. For rounds 1 to 4 judged yes, no, yes, no it
  // points at round 4.
  const auto distinguishable_end = last_distinguishable.base();  // one past it
  if (verdicts.size() == 1)
    return text + "distinguishable at round " + std::to_string(verdicts[0].rounds);
  text += "distinguishable up to round " + std::to_string(last_distinguishable->rounds);
  if (!std::all_of(verdicts.begin(), distinguishable_end, distinguishable)) {
    // The consistent ones among the distinguishable ones: a class that comes
    // and goes is named as such, not hidden in "up to".
    text += " except at ";
    std::string gaps;
    // Decides between "round" and "rounds": set by a second gap or by a gap longer than one round
    // count.
    bool several = false;
    // The part scanned ends in a distinguishable verdict, so every gap closes before
    // distinguishable_end.
    for (auto it = verdicts.begin(); it != distinguishable_end;) {
      if (distinguishable(*it)) {
        ++it;
        continue;
      }
      auto gap_end = it;
      // A gap grows only over consistent verdicts whose round counts are consecutive. Measured
      // rounds 2 and 4 stay apart as "2, 4", since "2-4" would claim something about round 3,
      // which was not measured.
      while (gap_end + 1 != distinguishable_end && !distinguishable(*(gap_end + 1)) &&
             (gap_end + 1)->rounds == gap_end->rounds + 1) {
        ++gap_end;
      }
      // Must come before the append below, while a non-empty gaps still means that an earlier gap
      // exists.
      several = several || !gaps.empty() || gap_end != it;
      if (!gaps.empty()) gaps.append(", ");
      gaps.append(std::to_string(it->rounds));
      // Consistent rounds 2, 3 and 5 come out as "2-3, 5".
      if (gap_end != it) gaps.append("-").append(std::to_string(gap_end->rounds));
      it = gap_end + 1;
    }
    text.append(several ? "rounds " : "round ").append(gaps);
  }
  // Nothing was measured after the last distinguishable verdict, so there is no consistent span to
  // name.
  if (distinguishable_end == verdicts.end()) return text + ", the last measured";
  // Every verdict from this index on is consistent, because the search from the back found none
  // distinguishable there.
  const size_t from = static_cast<size_t>(distinguishable_end - verdicts.begin());
  return text + ", consistent " + (from + 1 == verdicts.size() ? "at " : "from ") +
         span(verdicts[from], verdicts.back());
}

}  // namespace

std::string SweepVerdictSummary(InputClass input_class, std::span<const Verdict> verdicts) {
  if (verdicts.empty()) throw RangeError();
  // Equal round counts are refused as well as descending ones; the gap ranges and the "up to"
  // wording rely on strict order.
  for (size_t i = 1; i < verdicts.size(); ++i) {
    if (verdicts[i].rounds <= verdicts[i - 1].rounds) throw RangeError();
  }
  return SweepJudgement(input_class, verdicts);
}

std::string SweepVerdictBasis(InputClass input_class, std::span<const Verdict> verdicts) {
  if (verdicts.empty()) throw RangeError();
  // Both bounds start from the first verdict, so test counts of 7, 5 and 7 give "5-7" and equal
  // ones a single number.
  int32_t fewest_tests = verdicts.front().Of(input_class).tests_made;
  int32_t most_tests = fewest_tests;
  for (const Verdict& v : verdicts) {
    fewest_tests = std::min(fewest_tests, v.Of(input_class).tests_made);
    most_tests = std::max(most_tests, v.Of(input_class).tests_made);
  }
  // Trials, pairs and keys are taken from the last verdict alone; only the test count is gathered
  // over the whole sweep.
  const Verdict& last = verdicts.back();
  return BasisText(fewest_tests, most_tests, last.Of(input_class).trials, last.pairs, last.keys);
}

}  // namespace avalanche
