/*
 * Checks the table and the ideal lines on fixed figures. The entries are compared as fields
 * without their padding, and the alignment is checked apart from them, by line lengths and by the
 * place where each column ends.
 */
#include "cli/sweep_table.h"

#include <gtest/gtest.h>

#include "core/testing/text.h"

#include <sstream>
#include <string>
#include <vector>

namespace avalanche::cli {
namespace {

using testing::Fields;
using testing::Lines;

// The figures mix whole numbers, short decimals, a third that has to be rounded and 1e-5, which is
// expected in exponent form. The labels 9 and 10 differ in length, so their padding differs too.
const std::vector<SweepRow> kRows = {
    {9, Figures{3.5, 0.25, 0.125, 0.0625}},
    {10, Figures{8.00828125, 1, 0.9936328125, 1.0 / 3}},
    {11, Figures{64, 0, 1e-5, 0.5}},
};

TEST(SweepTableTest, OneAlignedLinePerRoundCount) {
  const std::string table = SweepTable(kRows, nullptr, '.');
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back(), '\n');
  const auto lines = Lines(table);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Fields(lines[0]), (std::vector<std::string>{"rounds", "T1", "T2", "T3", "T4"}));
  EXPECT_EQ(Fields(lines[1]), (std::vector<std::string>{"9", "3.5", "0.25", "0.125", "0.0625"}));
  EXPECT_EQ(Fields(lines[2]), (std::vector<std::string>{"10", "8.00828125", "1", "0.9936328125",
                                                        "0.333333333333333"}));
  EXPECT_EQ(Fields(lines[3]), (std::vector<std::string>{"11", "64", "0", "1E-5", "0.5"}));
  // Right-aligned: every line is as long as the others and each field of a
  // column ends at the same place, two spaces after the widest entry before.
  for (const auto& line : lines) EXPECT_EQ(line.size(), lines[0].size()) << line;
  for (size_t column = 0; column < 5; ++column) {
    // npos means that no line has set the column's end yet; the first line sets it and the later
    // ones are compared with it.
    size_t end = std::string::npos;
    for (const auto& line : lines) {
      size_t pos = 0;
      // Each pass skips the spaces before a field and stops at the space after it, so column + 1
      // passes reach the end of the wanted field. After the last field find gives npos, which then
      // becomes the line's length.
      for (size_t i = 0; i <= column; ++i) {
        pos = line.find_first_not_of(' ', pos);
        pos = line.find(' ', pos);
      }
      if (pos == std::string::npos) pos = line.size();
      if (end == std::string::npos) end = pos;
      EXPECT_EQ(pos, end) << "column " << column << " in '" << line << "'";
    }
  }
  EXPECT_EQ(lines[2].substr(0, 8), "    10  ");  // "rounds" is the widest first entry
}

TEST(SweepTableTest, IdealRowComesLastWithTheSeparator) {
  const Figures ideal{8.00006103608759, 1, 0.992948165840276, 0.971799333592052};
  const auto lines = Lines(SweepTable(kRows, &ideal, ','));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(Fields(lines[4]), (std::vector<std::string>{"ideal", "8,00006103608759", "1",
                                                        "0,992948165840276", "0,971799333592052"}));
  EXPECT_EQ(Fields(lines[1])[1], "3,5");
  // The ideal figures are longer than most above them, so equal lengths show that they widened the
  // header's columns as well.
  EXPECT_EQ(lines[4].size(), lines[0].size());
}

TEST(SweepTableTest, NoRowsLeavesTheHeader) {
  EXPECT_EQ(Lines(SweepTable({}, nullptr, '.')).size(), 1u);
}

TEST(IdealLinesTest, ReadLikeTheReportsFigureLines) {
  const auto lines = IdealLines(Figures{0.5, 1.0 / 3, 1e-5, 0}, ',');
  EXPECT_EQ(lines, (std::vector<std::string>{"", "Ideal T1 - 0,5", "Ideal T2 - 0,333333333333333",
                                             "Ideal T3 - 1E-5", "Ideal T4 - 0"}));
}

}  // namespace
}  // namespace avalanche::cli
