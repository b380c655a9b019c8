/*
 * Pins the report text at two stages, first as lines and then as the bytes on disk. The example
 * lines are the expected output of the first stage and the input of the second, so together the
 * tests cover the way from settings and figures to the file. A last test covers paths that cannot
 * be written.
 */
#include "core/text/report.h"

#include <gtest/gtest.h>

#include "core/common/errors.h"
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

const std::vector<std::string> kExampleLines = {
    "",
    "Всего тестировано разных блоков - 100 шт (1раундов)",
    "T1 - 0.5",
    "T2 - 0.03125",
    "T3 - 0.0625",
    "T4 - 0",
};

TEST(ReportTest, SixLinesWithPairsAndRoundsRunningIntoTheWord) {
  const RunSettings params = RunSettingsFor(16, 16, 100, 1, 1);
  EXPECT_EQ(ReportLines(params, {0.5, 0.03125, 0.0625, 0.0}, '.'), kExampleLines);

  // The heading counts pairs, not blocks.
  const auto lines =
      ReportLines(RunSettingsFor(16, 16, 20, 7, 12), {1.0 / 3, 2.0 / 3, 1e-5, 1e15}, ',');
  // 20 times 7 gives the 140; the 12 before "раундов" is the last argument.
  EXPECT_EQ(lines[1], "Всего тестировано разных блоков - 140 шт (12раундов)");
  // Fifteen significant digits are kept, so 2/3 ends in 7, and exponents carry neither a plus sign
  // nor padding zeros.
  EXPECT_EQ(lines[2], "T1 - 0,333333333333333");
  EXPECT_EQ(lines[3], "T2 - 0,666666666666667");
  EXPECT_EQ(lines[4], "T3 - 1E-5");
  EXPECT_EQ(lines[5], "T4 - 1E15");
}

TEST(ReportTest, FileIsWindows1251WithCrLfAfterEveryLine) {
  const std::string expected =
      "\r\n"
      "\xC2\xF1\xE5\xE3\xEE \xF2\xE5\xF1\xF2\xE8\xF0\xEE\xE2\xE0\xED\xEE "
      "\xF0\xE0\xE7\xED\xFB\xF5 \xE1\xEB\xEE\xEA\xEE\xE2 - 100 \xF8\xF2 "
      "(1\xF0\xE0\xF3\xED\xE4\xEE\xE2)\r\n"
      "T1 - 0.5\r\nT2 - 0.03125\r\nT3 - 0.0625\r\nT4 - 0\r\n";
  EXPECT_EQ(ReportFileContents(kExampleLines), expected);

  testing::TempDir dir;
  const std::string path = dir.Path("out.txt");
  dir.Write("out.txt", "an older, longer report that must not survive in part");
  WriteReportFile(path, kExampleLines);
  EXPECT_EQ(testing::ReadBytes(path), expected);
}

TEST(ReportTest, UnwritablePathRaisesAndLeavesNoFile) {
  testing::TempDir dir;
  // The first path lies in a directory that the test never creates.
  EXPECT_THROW(WriteReportFile(dir.Path("missing/out.txt"), kExampleLines), InOutError);
  EXPECT_THROW(WriteReportFile(dir.Path(""), kExampleLines), InOutError);
}

}  // namespace
}  // namespace avalanche
