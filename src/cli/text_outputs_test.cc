#include "cli/text_outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/random.h"
#include "core/measure/input_sets.h"
#include "core/testing/random_sets.h"
#include "core/testing/text.h"

namespace avalanche::cli {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

using testing::RunSettings;

class MatricesFileTest : public ::testing::TestWithParam<RunSettings> {
 protected:
  void SetUp() override {
    const RunSettings& run = GetParam();
    params_ = ReadTestParams(run.block_bits, run.key_bits, run.blocks, run.keys, run.rounds);
    InputSets sets;
    Generator generator(3);
    GenerateInputSets(params_, sets, generator);
    CollectAvalanche(params_, sets, run.primitive, *counts_);
  }

  int32_t Columns() const { return params_.BlockBits + params_.KeyBits; }

  TestParams params_;
  std::unique_ptr<AvalancheCounts> counts_ = std::make_unique<AvalancheCounts>();
};

TEST_P(MatricesFileTest, CsvReadsBackToTheCounts) {
  const auto lines = Split(
      MatricesFileContents("counts.CSV", PrimitiveName(GetParam().primitive), params_, *counts_),
      '\n');
  size_t i = 0;
  ASSERT_EQ(lines.at(i++), "setting,value");
  std::vector<std::string> settings;
  while (!lines.at(i).empty()) settings.push_back(lines.at(i++));
  EXPECT_EQ(settings, (std::vector<std::string>{
                          "primitive," + std::string(PrimitiveName(GetParam().primitive)),
                          "block_bits," + std::to_string(params_.BlockBits),
                          "key_bits," + std::to_string(params_.KeyBits),
                          "rounds," + std::to_string(params_.Rounds),
                          "block_count," + std::to_string(params_.BlockCount),
                          "key_count," + std::to_string(params_.KeyCount),
                          "pairs," + std::to_string(params_.BlockCount * params_.KeyCount)}));
  ++i;
  const auto read_matrix = [&](const char* name, const CounterMatrix& matrix, int32_t first_row) {
    SCOPED_TRACE(name);
    const auto header = Split(lines.at(i++), ',');
    ASSERT_EQ(header.size(), static_cast<size_t>(Columns()) + 1);
    EXPECT_EQ(header[0], name);
    for (int32_t c = 1; c <= Columns(); ++c)
      EXPECT_EQ(header[static_cast<size_t>(c)], std::to_string(c));
    for (int32_t r = first_row; r <= params_.BlockBits; ++r) {
      const auto cells = Split(lines.at(i++), ',');
      ASSERT_EQ(cells.size(), static_cast<size_t>(Columns()) + 1) << "row " << r;
      EXPECT_EQ(cells[0], std::to_string(r));
      for (int32_t c = 1; c <= Columns(); ++c) {
        ASSERT_EQ(std::stoi(cells[static_cast<size_t>(c)]), matrix.At(r, c)) << r << "," << c;
      }
    }
  };
  read_matrix("FlipCounts", counts_->FlipCounts, 1);
  ASSERT_EQ(lines.at(i++), "");
  read_matrix("DistCounts", counts_->DistCounts, 0);
  // Nothing after the last row but its line end.
  EXPECT_EQ(i + 1, lines.size());
  EXPECT_EQ(lines.back(), "");
}

TEST_P(MatricesFileTest, JsonReadsBackToTheCounts) {
  const auto file = nlohmann::json::parse(
      MatricesFileContents("counts.json", PrimitiveName(GetParam().primitive), params_, *counts_));
  const auto& settings = file.at("settings");
  EXPECT_EQ(settings.at("primitive"), PrimitiveName(GetParam().primitive));
  EXPECT_EQ(settings.at("block_bits"), params_.BlockBits);
  EXPECT_EQ(settings.at("key_bits"), params_.KeyBits);
  EXPECT_EQ(settings.at("rounds"), params_.Rounds);
  EXPECT_EQ(settings.at("block_count"), params_.BlockCount);
  EXPECT_EQ(settings.at("key_count"), params_.KeyCount);
  EXPECT_EQ(settings.at("pairs"), params_.BlockCount * params_.KeyCount);
  const auto check = [&](const char* name, const CounterMatrix& matrix, int32_t first_row) {
    SCOPED_TRACE(name);
    const auto& entry = file.at(name);
    EXPECT_EQ(entry.at("first_row"), first_row);
    EXPECT_EQ(entry.at("first_column"), 1);
    const auto& rows = entry.at("counts");
    ASSERT_EQ(rows.size(), static_cast<size_t>(params_.BlockBits - first_row + 1));
    for (int32_t r = first_row; r <= params_.BlockBits; ++r) {
      const auto& row = rows.at(static_cast<size_t>(r - first_row));
      ASSERT_EQ(row.size(), static_cast<size_t>(Columns()));
      for (int32_t c = 1; c <= Columns(); ++c) {
        ASSERT_EQ(row.at(static_cast<size_t>(c - 1)).get<int32_t>(), matrix.At(r, c))
            << r << "," << c;
      }
    }
  };
  check("FlipCounts", counts_->FlipCounts, 1);
  check("DistCounts", counts_->DistCounts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MatricesFileTest,
    ::testing::Values(RunSettings{Primitive::kGost, 16, 16, 20, 3, 4},  // the toy lengths
                      RunSettings{Primitive::kRc5, 12, 24, 7, 2, 1},    // a partial output byte
                      RunSettings{Primitive::kSerpentFull, 128, 256, 2, 1, 3}));

TEST(MatricesFileContentsTest, RefusesOtherNames) {
  const auto counts = std::make_unique<AvalancheCounts>();
  const TestParams params = ReadTestParams(16, 16, 1, 1, 1);
  for (const char* name : {"counts.txt", "counts", "counts.csv.gz", "csv"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(MatricesFileContents(name, PrimitiveName(Primitive::kGost), params, *counts),
                 std::invalid_argument);
  }
}

using testing::Fields;
using testing::Lines;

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
    size_t end = std::string::npos;
    for (const auto& line : lines) {
      size_t pos = 0;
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
  EXPECT_EQ(lines[4].size(), lines[0].size());
}

// Verdicts of kRows' round counts: both classes distinguishable at 9, block
// bits again at 11, with a p-value below the double range and ones in range.
std::vector<Verdict> KRowVerdicts() {
  std::vector<Verdict> verdicts(3);
  const double block_log10[] = {-400, -2, -7.5};
  const double key_log10[] = {-9, -0.25, -1};
  for (size_t i = 0; i < verdicts.size(); ++i) {
    Verdict& v = verdicts[i];
    v.rounds = kRows[i].Rounds;
    v.block.p = PValue::FromLog(block_log10[i] * std::log(10.0));
    v.key.p = PValue::FromLog(key_log10[i] * std::log(10.0));
    v.block.distinguishable = block_log10[i] < -6;
    v.key.distinguishable = key_log10[i] < -6;
  }
  return verdicts;
}

TEST(SweepTableTest, VerdictColumnsAndSummaryFollowTheFigures) {
  const Figures ideal{8, 1, 0.99, 0.97};
  const auto verdicts = KRowVerdicts();
  EXPECT_EQ(SweepTable(kRows, &ideal, ',', &verdicts),
            "rounds          T1    T2            T3                 T4            block  p(block)  "
            "            key  p(key)\n"
            "     9         3,5  0,25         0,125             0,0625  distinguishable  < 1E-300  "
            "distinguishable    1E-9\n"
            "    10  8,00828125     1  0,9936328125  0,333333333333333       consistent      0,01  "
            "     consistent   0,562\n"
            "    11          64     0          1E-5                0,5  distinguishable   3,16E-8  "
            "     consistent     0,1\n"
            " ideal           8     1          0,99               0,97\n"
            "\n"
            "block bits: distinguishable up to round 11 except at round 10, the last measured\n"
            "key bits: distinguishable up to round 9, consistent from round 10 to 11\n");
  // Without verdicts the table is the same as before they existed.
  EXPECT_EQ(SweepTable(kRows, &ideal, ',', nullptr), SweepTable(kRows, &ideal, ','));
  const std::vector<Verdict> fewer(verdicts.begin(), verdicts.begin() + 2);
  EXPECT_THROW(SweepTable(kRows, &ideal, ',', &fewer), std::invalid_argument);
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
