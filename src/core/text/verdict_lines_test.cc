/*
 * Fixes the exact wording of the verdict and sweep lines. One hand-filled verdict serves the full
 * text, its block and key classes set apart so that the two cover ordinary results, a p-value
 * below the range, a test not made and left-out trials. The sweep cases need only round counts and
 * the distinguishable flags, so they build bare verdicts. The numbers are chosen for their
 * formatting and are not the outcome of a real run.
 */
#include "core/text/verdict_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "core/judging/verdict.h"

namespace avalanche {
namespace {

// A verdict with chosen numbers, for the text.
Verdict ChosenVerdict() {
  Verdict v;
  v.rounds = 3;
  v.pairs = 10000;
  v.keys = 1;
  v.alpha = 1e-6;
  // Figure, ideal, ideal spread and z, in this order; the spread 0.0000512 is expected as 5.1E-5.
  v.t3 = {0.987423456, 0.98739, 0.0000512, 0.6543};
  v.block.trials = 10000;
  v.t4 = {0.98742, 0.98739, 0.00005, 0.6};
  v.block.input_class = InputClass::kBlockBits;
  v.block.first_column = 1;
  v.block.columns = 128;
  v.block.cells = 16384;
  // The five slots are, in order, SAC chi-square, worst cell, distance chi-square, T3 and T4, as
  // VerdictTest indexes them. Each p-value is different, so a line that took its neighbour's would
  // fail.
  v.block.tests[0] = {true, 16390.26, 16384, PValue::FromLog(std::log(0.48213))};
  v.block.tests[1] = {true, 5150, 0, PValue::FromLog(std::log(0.3126))};
  v.block.tests[2] = {true, 60.125, 58, PValue::FromLog(std::log(0.4))};
  v.block.tests[3] = {true, 0.5, 0, PValue::FromLog(std::log(0.617))};
  v.block.tests[4] = {true, -1.25, 0, PValue::FromLog(std::log(0.2113))};
  // Output bit 17, column 3, then the count and its ideal. The cell's own p-value of 2e-5 differs
  // from the 0.3126 of the worst cell test, which shows that the line prints the latter.
  v.block.worst_cell = {17, 3, 5150, 5000, PValue::FromLog(std::log(2e-5))};
  v.block.t3 = {0.98, 0.979, 0.002, 0.5};
  v.block.t4 = {0.97, 0.9725, 0.002, -1.25};
  v.block.tests_made = 5;
  v.block.p = PValue::FromLog(std::log(1.0));
  // Copied only once the block class is complete; the lines after it change just what should read
  // differently for the key.
  v.key = v.block;
  v.key.input_class = InputClass::kKeyBits;
  // Repeated keys left some of the key bits' trials out.
  v.key.trials = 9000;
  v.key.first_column = 129;
  v.key.columns = 256;
  v.key.cells = 32768;
  // The third column of the key class, as it starts at 129; expected in the text as key bit 3.
  v.key.worst_cell.column = 131;
  // An empty outcome counts as not made, which is why tests_made falls to 4 below.
  v.key.tests[2] = {};
  // FromLog takes a natural logarithm, so the power of ten is multiplied by ln 10.
  v.key.tests[0].p = PValue::FromLog(-5000 * std::log(10.0));
  v.key.tests_made = 4;
  // Four times the p-value above: -5000 + log10 4 is about -4999.398, written with five digits as
  // -4999.4.
  v.key.p = PValue::FromLog((-5000 + std::log10(4.0)) * std::log(10.0));
  v.key.distinguishable = true;
  return v;
}

TEST(VerdictLinesTest, WritesEveryTestInTheReportsNumberFormat) {
  // There are no BIC lines, because ChosenVerdict leaves the bit independence outcome as it was
  // constructed.
  const std::vector<std::string> expected = {
      "",
      "T3 - 0.987423456, ideal 0.98739 \u00b1 5.1E-5 (z = 0.654)",
      "T4 - 0.98742, ideal 0.98739 \u00b1 5E-5 (z = 0.6)",
      "Block bits - consistent with an ideal cipher, p = 1 (5 tests on 10000 pairs of 1 key, "
      "alpha 1E-6)",
      "  SAC chi-square - 16390.3 with 16384 degrees of freedom, p = 0.482",
      "  Worst cell - output bit 17 changed in 5150 of 10000 pairs for block bit 3 (ideal 5000), "
      "p = 0.313 over 16384 cells",
      "  Distance chi-square - 60.125 with 58 degrees of freedom, p = 0.4",
      "  T3 - 0.98, ideal 0.979 \u00b1 0.002 (z = 0.5), p = 0.617",
      "  T4 - 0.97, ideal 0.9725 \u00b1 0.002 (z = -1.25), p = 0.211",
      "Key bits - distinguishable from an ideal cipher, p < 1E-300, log10 p = -4999.4 (4 tests on "
      "9000 distinct pairs of 1 key, alpha 1E-6)",
      "  SAC chi-square - 16390.3 with 16384 degrees of freedom, p < 1E-300, log10 p = -5000",
      "  Worst cell - output bit 17 changed in 5150 of 9000 pairs for key bit 3 (ideal 5000), "
      "p = 0.313 over 32768 cells",
      "  Distance chi-square - not made: too few pairs",
      "  T3 - 0.98, ideal 0.979 \u00b1 0.002 (z = 0.5), p = 0.617",
      "  T4 - 0.97, ideal 0.9725 \u00b1 0.002 (z = -1.25), p = 0.211",
  };
  // Comparing whole vectors also pins the number and the order of the lines.
  EXPECT_EQ(VerdictLines(ChosenVerdict(), '.'), expected);
  const std::vector<std::string> comma = VerdictLines(ChosenVerdict(), ',');
  EXPECT_EQ(comma[1], "T3 - 0,987423456, ideal 0,98739 \u00b1 5,1E-5 (z = 0,654)");
  // Index 9 is the key class line: three lines for the run and six for the block class precede it.
  // The separator changes in -4999,4 and nowhere else in this line.
  EXPECT_EQ(comma[9],
            "Key bits - distinguishable from an ideal cipher, p < 1E-300, log10 p = -4999,4 (4 "
            "tests on 9000 distinct pairs of 1 key, alpha 1E-6)");
}

TEST(FormatPValueTest, ThreeDigitsOrTheBound) {
  EXPECT_EQ(FormatPValue(PValue::FromLog(std::log(0.48213)), '.'), "0.482");
  EXPECT_EQ(FormatPValue(PValue::FromLog(std::log(3.14159e-12)), ','), "3,14E-12");
  // A logarithm of 0 is a p-value of exactly 1, written without decimals.
  EXPECT_EQ(FormatPValue(PValue::FromLog(0), '.'), "1");
  EXPECT_EQ(FormatPValue(PValue::FromLog(-std::numeric_limits<double>::infinity()), '.'),
            "< 1E-300");
  // e to the power -1000 is about 10 to the power -434, below the smallest p-value: the value is
  // held at the bound while log10 keeps the real magnitude.
  const PValue tiny = PValue::FromLog(-1000);
  EXPECT_TRUE(tiny.below_range);
  EXPECT_EQ(tiny.value, kSmallestPValue);
  EXPECT_NEAR(tiny.log10, -1000 / std::log(10.0), 1e-12);
}

TEST(SweepVerdictSummaryTest, NamesTheLastDistinguishableRound) {
  struct Case {
    std::vector<std::pair<int32_t, bool>> rounds;  // round count, distinguishable
    const char* block;
  };
  // The cases cover gaps of one and of several rounds, a gap at the very start, single verdicts,
  // and sweeps that end distinguishable or never are.
  const Case cases[] = {
      {{{1, true}, {2, true}, {3, true}, {4, false}, {8, false}, {32, false}},
       "block bits: distinguishable up to round 3, consistent from round 4 to 32"},
      {{{1, true}, {2, false}, {3, true}, {4, false}},
       "block bits: distinguishable up to round 3 except at round 2, consistent at round 4"},
      {{{1, true}, {2, false}, {3, false}, {4, true}, {5, false}, {6, true}, {7, false}},
       "block bits: distinguishable up to round 6 except at rounds 2-3, 5, consistent at round 7"},
      {{{1, false}, {2, true}, {3, false}},
       "block bits: distinguishable up to round 2 except at round 1, consistent at round 3"},
      {{{1, false}, {2, false}}, "block bits: consistent from round 1 to 2"},
      {{{5, false}}, "block bits: consistent at round 5"},
      {{{5, true}}, "block bits: distinguishable at round 5"},
      {{{1, true}, {2, true}}, "block bits: distinguishable up to round 2, the last measured"},
      {{{1, true}, {2, false}, {3, true}},
       "block bits: distinguishable up to round 3 except at round 2, the last measured"},
      // Round counts that do not follow each other are not joined into a range.
      {{{1, true}, {2, false}, {4, false}, {5, true}, {6, false}},
       "block bits: distinguishable up to round 5 except at rounds 2, 4, consistent at round 6"},
  };
  for (const Case& c : cases) {
    std::vector<Verdict> verdicts;
    for (const auto& [rounds, distinguishable] : c.rounds) {
      Verdict v;
      v.rounds = rounds;
      v.block.distinguishable = distinguishable;
      // The key class gets the opposite flag, so a summary that read the wrong class would give
      // another text.
      v.key.distinguishable = !distinguishable;
      verdicts.push_back(v);
    }
    EXPECT_EQ(SweepVerdictSummary(InputClass::kBlockBits, verdicts), c.block);
  }
  // Flags left unset read as not distinguishable, so only round 1 of the key class is.
  std::vector<Verdict> two(2);
  two[0].rounds = 1;
  two[1].rounds = 2;
  two[0].key.distinguishable = true;
  EXPECT_EQ(SweepVerdictSummary(InputClass::kKeyBits, two),
            "key bits: distinguishable up to round 1, consistent at round 2");
  EXPECT_THROW(SweepVerdictSummary(InputClass::kBlockBits, {}), RangeError);
  // Both round counts are now 1: a repeated one is refused like a descending one.
  two[1].rounds = 1;
  EXPECT_THROW(SweepVerdictSummary(InputClass::kBlockBits, two), RangeError);
}

}  // namespace
}  // namespace avalanche
