// Verdicts: could the counts of a run have come from an ideal cipher?
//
// The counts are judged against the ideal cipher of ideal.h, separately for
// the block-bit columns and the key-bit columns (plaintext avalanche and key
// avalanche are different questions). With B = BlockBits, W = 8 * (B div 8)
// compared output bits and N trials in each column of the class (every pair
// of the run, or where inputs repeat the distinct trials of JudgedTrials;
// see distinct_trials.h), the model says:
//  - a cell F[r, c] (r = 1..W) is Binomial(N, q) with q = 2^(B-1) / (2^B - 1)
//    for a block-bit column and q = 1/2 for a key-bit column;
//  - the changed compared bits of one trial are the weight of the first W bits
//    of a uniform nonzero B-bit word (block bit) or of a uniform word (key bit);
//  - trials, and so columns, are independent, and the cells of a column are
//    taken as independent as well. For key bits they are; for block bits two
//    output bits of a trial are correlated by -1 / (2^B - 1), which is below
//    1e-4 from B = 16 on and is left out.
// Each class gets five tests, each with a p-value (upper tail of its
// statistic under the model):
//  1. SAC chi-square: sum over the class's W * columns cells of
//     (F - N q)^2 / (N q (1 - q)), against chi-square with one degree of
//     freedom per cell.
//  2. Worst cell: the cell farthest from N q, with the two-sided binomial
//     p-value P(|X - N q| >= |F - N q|), corrected for the number of cells as
//     1 - (1 - p)^cells (the chance that any of them is that far out).
//  3. Distance chi-square: the class's distance counts summed over its
//     columns, against the ideal distribution of the changed compared bits,
//     with the bins of expected count below 5 pooled into the two tails and
//     one degree of freedom less than bins. Not made when fewer than two bins
//     remain.
//  4. T3 and 5. T4 of the class's columns alone, shown as z-scores against
//     their ideal expectation and standard deviation (both exact for the
//     model, from ExpectedAbsBinomial and ExpectedAbsNonzeroWordWeights). The
//     p-value is two-sided, min(1, 2 min(lower tail, upper tail)), from the
//     distribution of the sum the figure rests on (sum_tails.h): for T3 the
//     sum over the class's columns of |2 S - N B|, S a column's changed
//     compared bits; for T4 the sum over its W * columns cells of |2 F - N|.
//     Each tail is an upper bound of the exact one (the exact one but for
//     rounding where the sum's law fits one transform), as the sums are
//     skewed for few columns and a normal tail would be too small: 17 times at
//     alpha's share with 16 columns. Not made when the figure cannot vary
//     under the model (T4 with one pair).
// With the pair counts of the bit independence criterion (bic.h) a class gets
// two more tests, BicOutcome's.
// The class's p-value is the smallest of its tests times the number of tests
// made (Bonferroni), and the class is "distinguishable from an ideal cipher"
// when that is below alpha. Consistent is necessary, not sufficient: it says
// these tests at this many pairs see nothing, not that nothing is there.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/counting/avalanche.h"
#include "core/counting/run_settings.h"
#include "core/judging/figures.h"

namespace avalanche {

// The smallest p-value a double carries here; smaller ones are reported as
// "below" it, with their log10 still meaningful.
inline constexpr double kSmallestPValue = 1e-300;

// The level a class is judged at unless told otherwise.
inline constexpr double kDefaultAlpha = 1e-6;

// A p-value that stays meaningful below the range of doubles.
struct PValue {
  // The p-value, at most 1: from kSmallestPValue up, or down to 1e-305 where
  // a tail function had it to full precision. When below_range it is not
  // known and this holds kSmallestPValue, which it lies below; outputs that
  // carry the value say "below" then rather than give this.
  double value = 1;
  // log10 of the p-value, at most 0. Below kSmallestPValue it comes from an
  // upper bound of the tail (see the tail functions), so it may be a little
  // above the true value, never below.
  double log10 = 0;
  // The p-value is below kSmallestPValue.
  bool below_range = false;

  // The p-value of a probability in [0, 1] given as its natural logarithm
  // (-infinity for 0); a positive one counts as 0.
  static PValue FromLog(double natural_log);
};

// The two kinds of columns.
enum class InputClass { kBlockBits, kKeyBits };

// The tests of a class, as indices into ClassVerdict::tests.
enum class VerdictTest { kSacChiSquare, kWorstCell, kDistanceChiSquare, kT3, kT4 };
inline constexpr size_t kVerdictTestCount = 5;

// Short names of the tests in index order, for keys of machine-read output.
inline constexpr std::array<std::string_view, kVerdictTestCount> kVerdictTestNames = {
    "sac_chi_square", "worst_cell", "distance_chi_square", "t3", "t4"};

struct TestOutcome {
  bool made = false;
  // The chi-square sum, the worst cell's count or the z-score.
  double statistic = 0;
  // Of the chi-square tests; 0 for the others.
  int64_t degrees_of_freedom = 0;
  PValue p;
};

// A figure of some columns against its distribution under the model.
struct FigureScore {
  double figure = 0;
  double ideal = 0;     // expectation
  double ideal_sd = 0;  // standard deviation
  double z = 0;         // (figure - ideal) / ideal_sd; 0 when ideal_sd is 0
};

// The cell farthest from N q; among equally far ones the first in column
// order (columns, then rows).
struct WorstCell {
  int32_t row = 0;      // the output bit, 1..W
  int32_t column = 0;   // the column of the matrix
  int32_t count = 0;    // pairs in which it changed
  double expected = 0;  // N q
  PValue single;        // the cell's own two-sided p-value, before correction
};

// The tests of the bit independence criterion (bic.h) for a class, when the
// run counted its pair counts; AddBicTests fills them in.
struct BicOutcome {
  bool counted = false;  // the verdict has them
  // The worst |r| (statistic), its p-value corrected for the triples.
  TestOutcome worst_r;
  // The sum of (N - 1) r^2 over the triples, with one degree of freedom each.
  TestOutcome chi_square;
  PValue worst_single;  // the worst triple's own p-value, before correction
  // The worst triple, 1-based: the input bit within the class (as the
  // verdict lines name it) and the output bits j < k; zero without one.
  int32_t worst_input_bit = 0;
  int32_t worst_j = 0;
  int32_t worst_k = 0;
  int64_t triples = 0;    // (input bit, j, k) with r defined
  int64_t undefined = 0;  // left out: j or k never or always changed
};

struct ClassVerdict {
  InputClass input_class = InputClass::kBlockBits;
  // The trials judged in each of the class's columns: N of the model.
  int64_t trials = 0;
  // The distinct trials of the class's columns together, judged or not.
  int64_t distinct_trials = 0;
  int32_t first_column = 0;  // columns first_column .. first_column + columns - 1
  int32_t columns = 0;
  int64_t cells = 0;  // W * columns
  std::array<TestOutcome, kVerdictTestCount> tests;
  WorstCell worst_cell;
  FigureScore t3;
  FigureScore t4;
  BicOutcome bic;
  int32_t tests_made = 0;
  // min(1, tests_made * smallest p of the tests made, those of bic among
  // them).
  PValue p;
  bool distinguishable = false;  // p below alpha
};

struct Verdict {
  int32_t rounds = 0;
  int64_t pairs = 0;
  int64_t keys = 0;  // the distinct keys of the pairs
  double alpha = kDefaultAlpha;
  ClassVerdict block;
  ClassVerdict key;
  // T3 and T4 of all columns, as the report gives them, against their ideal
  // values as IdealFigures gives them, with their spread under the model (the
  // two classes being independent).
  FigureScore t3;
  FigureScore t4;

  const ClassVerdict& Of(InputClass input_class) const {
    return input_class == InputClass::kBlockBits ? block : key;
  }
};

// The classes a verdict judges, in the order the outputs show them.
inline constexpr std::array<InputClass, 2> kVerdictClasses = {InputClass::kBlockBits,
                                                              InputClass::kKeyBits};

// Judges counts of a run with params (as CollectAvalanche leaves them) at
// level alpha. RangeError unless 8 <= BlockBits <= 512, 8 <= KeyBits <= 512,
// there is at least one pair and 0 < alpha <= 1; IntOverflowError when the
// pair count overflows.
Verdict JudgeRun(const RunSettings& params, const AvalancheCounts& counts,
                 double alpha = kDefaultAlpha);

// The same for a run whose figures (as ComputeFigures gives them for params
// and counts) are known already: the whole run's T3 and T4 are those of the
// report, to the last digit, and are not worked out again.
Verdict JudgeRun(const RunSettings& params, const AvalancheCounts& counts, const Figures& figures,
                 double alpha = kDefaultAlpha);

// The same for a run whose ideal figures (IdealFigures for params' lengths
// and pairs) are known as well: the ideal T3 and T4 of the whole run are
// those, to the last digit, so that what the verdict shows beside the figures
// is what --ideal shows. The other overloads work them out the same way.
Verdict JudgeRun(const RunSettings& params, const AvalancheCounts& counts, const Figures& figures,
                 const Figures& ideal, double alpha = kDefaultAlpha);

// What a verdict judges: the counts of the trials it takes and how many of
// them each column of a class has (distinct_trials.h says which they are).
struct JudgedTrials {
  const AvalancheCounts* counts = nullptr;
  int64_t block_trials = 0;  // in each block column
  int64_t key_trials = 0;    // in each key column
  // The distinct trials of all block (key) columns together.
  int64_t distinct_block_trials = 0;
  int64_t distinct_key_trials = 0;
  int64_t keys = 0;  // the distinct keys
};

// The same for the trials `judged` of a run with params: each class is
// judged on judged.counts with its own number of trials per column, while
// the whole run's T3 and T4 remain figures and ideal (all of its pairs).
// RangeError as above, and when a class has no trial.
Verdict JudgeRun(const RunSettings& params, const JudgedTrials& judged, const Figures& figures,
                 const Figures& ideal, double alpha = kDefaultAlpha);

// Sets tests_made, p and distinguishable of verdict from the tests it has
// made, its bit independence tests among them, at level alpha.
void ConcludeClass(ClassVerdict& verdict, double alpha);

// P(X >= x) for X chi-square with dof degrees of freedom (x >= 0, dof >= 1,
// else RangeError). Where the double underflows, log10 comes from the bound
// Gamma(a, y) <= y^(a-1) e^-y * max(1, y / (y - a + 1)), a = dof / 2, y = x / 2.
PValue ChiSquareUpperTail(double x, int64_t dof);

// P(|X - n q| >= |count - n q|) for X ~ Binomial(n, q) (n >= 1, 0 < q < 1,
// 0 <= count <= n, else RangeError). Where a tail underflows, it is bounded by
// its first term over one minus the ratio of the next term to it.
PValue BinomialTwoSidedTail(int64_t n, double q, int64_t count);

// P(|Z| >= |z|) for a standard normal Z. Where the double underflows, log10
// comes from Mills' bound P(Z >= z) <= phi(z) / z.
PValue NormalTwoSidedTail(double z);

// 1 - (1 - p)^trials, the chance that at least one of `trials` independent
// tests reaches p (trials >= 1, else RangeError), computed without
// cancellation; below the double range as trials * p, its upper bound.
PValue AnyOfTrials(const PValue& p, int64_t trials);

}  // namespace avalanche
