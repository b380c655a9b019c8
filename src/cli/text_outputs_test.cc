/*
 * Checks the text outputs by comparing them with the counts, figures and verdicts they were made
 * from. Matrices files are read back cell by cell for small runs, and their JSON is also compared
 * byte for byte with a tree built independently through nlohmann::ordered_json. The runs use fixed
 * generator seeds, so the inputs are the same each time. Sweep tables, verdict JSON and ideal
 * lines are made from hand-set values and compared with literal text or, for the verdict, a golden
 * file. A change of layout or number format therefore has to be made here and in that golden file
 * too.
 */
#include "cli/text_outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/random.h"
#include "core/counting/input_sets.h"
#include "core/testing/random_sets.h"
#include "core/testing/temp_dir.h"
#include "core/testing/text.h"

namespace avalanche::cli {
namespace {

// Splits at each separator and keeps empty parts, also the one after a final separator: "a,b,"
// gives "a", "b" and "". An empty text gives no parts at all.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline yields nothing after a final separator, so the empty last part is added by hand. The
  // CSV test relies on it to see that the file ends in a line end.
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

using testing::Lines;
using testing::RunCase;

// What WriteMatricesFile writes for path, put together.
std::string MatricesFileText(const std::string& path, std::string_view primitive_name,
                             const RunSettings& params, const AvalancheCounts& counts,
                             const BicCounts* bic = nullptr) {
  // The sink appends the pieces in the order they come, so the result is the file's text however
  // the writer cuts it.
  std::string text;
  WriteMatricesFile(
      path, [&](std::string_view piece) { text += piece; }, primitive_name, params, counts, bic);
  return text;
}

// Runs one case's primitive over generated sets and keeps the settings and counts that the file
// read back must match.
class MatricesFileTest : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    const RunCase& run = GetParam();
    params_ = RunSettingsFor(run.block_bits, run.key_bits, run.blocks, run.keys, run.rounds);
    InputSets sets;
    Generator generator(3);
    GenerateInputSets(params_, sets, generator);
    CollectAvalanche(params_, sets, run.primitive, *counts_);
  }

  // Columns run through the block bits and then the key bits: 12 block bits and 24 key bits make
  // columns 1 to 36.
  int32_t Columns() const { return params_.BlockBits + params_.KeyBits; }

  RunSettings params_;
  std::unique_ptr<AvalancheCounts> counts_ = std::make_unique<AvalancheCounts>();
};

// The upper-case ending of the name also checks that the choice of format ignores case.
TEST_P(MatricesFileTest, CsvReadsBackToTheCounts) {
  const auto lines = Split(
      MatricesFileText("counts.CSV", PrimitiveName(GetParam().primitive), params_, *counts_), '\n');
  // One cursor for the whole file. The loops and read_matrix below move it on, so the parts must
  // be read in the order they are written; at() throws if the file ends too early.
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
  // Steps over the empty line that ended the settings.
  ++i;
  // Reads one header line and the rows from first_row to BlockBits at the cursor. A failed ASSERT
  // leaves only this lambda, not the test, so the checks after it go on from wherever the cursor
  // stopped.
  const auto read_matrix = [&](const char* name, const CounterMatrix& matrix, int32_t first_row) {
    SCOPED_TRACE(name);
    const auto header = Split(lines.at(i++), ',');
    // One field more than there are columns: the first holds the matrix name here and the row
    // number in the rows below.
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
  // Starts at row 0, since a changed input bit may change no output bit at all; DistCounts so has
  // one row more than FlipCounts.
  read_matrix("DistCounts", counts_->DistCounts, 0);
  // Nothing after the last row but its line end.
  EXPECT_EQ(i + 1, lines.size());
  // This is the empty part that Split adds after the last LF, which is why the cursor stands one
  // short of the size.
  EXPECT_EQ(lines.back(), "");
}

// Checks the parsed values by key, so neither the order of the keys nor the spacing matters here;
// the byte-for-byte test further down covers those.
TEST_P(MatricesFileTest, JsonReadsBackToTheCounts) {
  const auto file = nlohmann::json::parse(
      MatricesFileText("counts.json", PrimitiveName(GetParam().primitive), params_, *counts_));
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
    // For 12 block bits this is 12 rows when first_row is 1 and 13 when it is 0.
    ASSERT_EQ(rows.size(), static_cast<size_t>(params_.BlockBits - first_row + 1));
    for (int32_t r = first_row; r <= params_.BlockBits; ++r) {
      // JSON arrays count from 0, so row r stands at r - first_row and column c at c - 1.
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
    ::testing::Values(RunCase{Primitive::kGost, 16, 16, 20, 3, 4},  // the toy lengths
                      RunCase{Primitive::kRc5, 12, 24, 7, 2, 1},    // a partial output byte
                      RunCase{Primitive::kSerpentFull, 128, 256, 2, 1, 3}));

// The settings of the CSV: a name that would break a record into more
// fields or lines is quoted as RFC 4180 has it.
TEST(MatricesCsvTest, QuotesANameThatHoldsACommaAQuoteOrALineEnd) {
  // No run is needed: the test looks only at the text before the matrices.
  const auto counts = std::make_unique<AvalancheCounts>();
  const RunSettings params = RunSettingsFor(16, 16, 3, 2, 5);
  // The name as given and the field expected for it. The last two need no quotes: semicolons,
  // blanks and single quotes do not break a record, and bytes outside ASCII are kept unchanged.
  const struct {
    const char* name;
    const char* field;
  } cases[] = {
      {"AES,128 \"x\"", "\"AES,128 \"\"x\"\"\""},
      {"first line\nsecond line", "\"first line\nsecond line\""},
      {"ends in CR\r", "\"ends in CR\r\""},
      {"\"", "\"\"\"\""},
      {"Serpent(full); 'single' quotes", "Serpent(full); 'single' quotes"},
      {"\xCA\xF3\xE7", "\xCA\xF3\xE7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string csv = MatricesCsv(c.name, params, *counts);
    // Cuts at the empty line before FlipCounts instead of splitting into lines, because a quoted
    // name may itself hold a line end. The 6 pairs are 3 blocks times 2 keys.
    EXPECT_EQ(csv.substr(0, csv.find("\n\nFlipCounts,")),
              std::string("setting,value\nprimitive,") + c.field +
                  "\nblock_bits,16\nkey_bits,16\nrounds,5\nblock_count,3\nkey_count,2\npairs,6");
  }
}

TEST(WriteMatricesFileTest, RefusesOtherNamesBeforeWritingAnything) {
  const auto counts = std::make_unique<AvalancheCounts>();
  const RunSettings params = RunSettingsFor(16, 16, 1, 1, 1);
  // Only the very end of the name counts: "counts.csv.gz" has .csv in the middle, and "csv" lacks
  // the dot.
  for (const char* name : {"counts.txt", "counts", "counts.csv.gz", "csv"}) {
    SCOPED_TRACE(name);
    // Counts the calls of the sink; it must stay 0, since a caller's sink may already be writing
    // to a file.
    size_t pieces = 0;
    EXPECT_THROW(WriteMatricesFile(
                     name, [&](std::string_view) { ++pieces; }, PrimitiveName(Primitive::kGost),
                     params, *counts),
                 std::invalid_argument);
    EXPECT_EQ(pieces, 0U);
  }
}

// The counts of a run with its pair counts, for the tests of the file as a
// whole.
struct BicRun {
  // Always takes 2 keys, 3 rounds and the same seed. The members are initialised before the body
  // runs, so counts already points to an object when it is filled.
  BicRun(Primitive primitive, int32_t block_bits, int32_t key_bits, int32_t blocks)
      : params(RunSettingsFor(block_bits, key_bits, blocks, 2, 3)) {
    InputSets sets;
    Generator generator(5);
    GenerateInputSets(params, sets, generator);
    CollectOptions options;
    // Makes the same pass fill the pair counts, so that both sets of counts come from the same
    // pairs.
    options.bic = &bic;
    CollectAvalanche(params, sets, primitive, *counts, options);
  }

  RunSettings params;
  std::unique_ptr<AvalancheCounts> counts = std::make_unique<AvalancheCounts>();
  BicCounts bic;
};

// The JSON as a tree of nlohmann::ordered_json would give it: the layout the
// file had when it was made that way, which readers of it know.
std::string JsonThroughATree(std::string_view primitive_name, const RunSettings& params,
                             const AvalancheCounts& counts, const BicCounts& bic) {
  const int32_t columns = params.BlockBits + params.KeyBits;
  // Builds the entry of one matrix. ordered_json keeps keys in the order of insertion, so the
  // order in this list is the order in the text.
  const auto matrix = [&](const CounterMatrix& m, int32_t first_row) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (int32_t r = first_row; r <= params.BlockBits; ++r) {
      std::vector<int32_t> row;
      for (int32_t c = 1; c <= columns; ++c) row.push_back(m.At(r, c));
      rows.push_back(row);
    }
    return nlohmann::ordered_json{
        {"first_row", first_row}, {"first_column", 1}, {"counts", std::move(rows)}};
  };
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // Goes through the pairs with j < k, j outermost: (1,2), (1,3) and so on. For 24 compared bits
  // that makes 24 * 23 / 2 = 276 rows.
  for (int32_t j = 1; j <= bic.ComparedBits(); ++j) {
    for (int32_t k = j + 1; k <= bic.ComparedBits(); ++k) {
      // pairs and rows grow together, so entry n of one belongs to entry n of the other. A list of
      // two numbers becomes a JSON array; only lists whose entries all begin with a string become
      // objects.
      pairs.push_back({j, k});
      std::vector<uint32_t> row;
      // The input column comes first in BicCounts::At, then the two output bits.
      for (int32_t c = 1; c <= bic.Columns(); ++c) row.push_back(bic.At(c, j, k));
      rows.push_back(row);
    }
  }
  const nlohmann::ordered_json file = {
      {"settings",
       {{"primitive", std::string(primitive_name)},
        {"block_bits", params.BlockBits},
        {"key_bits", params.KeyBits},
        {"rounds", params.Rounds},
        {"block_count", params.BlockCount},
        {"key_count", params.KeyCount},
        {"pairs", PairCount(params)}}},
      {"FlipCounts", matrix(counts.FlipCounts, 1)},
      {"DistCounts", matrix(counts.DistCounts, 0)},
      {"PairCounts", {{"first_column", 1}, {"pairs", pairs}, {"counts", rows}}},
  };
  // An indent of -1 keeps everything on one line, and false leaves non-ASCII characters unescaped.
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
  return file.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Compares text, not parsed values, so that key order, escapes, spacing and the final LF are all
// held fixed.
TEST(MatricesJsonTest, IsTheTextOfTheTreeByteForByte) {
  const BicRun run(Primitive::kRc5, 24, 12, 9);
  // Names that JSON escapes, and one that is not UTF-8.
  for (const char* name : {"RC5", "a \"quoted\"\\name\n\t\x01", "\xCA\xF3\xE7\xED"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MatricesJson(name, run.params, *run.counts, &run.bic),
              JsonThroughATree(name, run.params, *run.counts, run.bic));
  }
}

// A large file never comes together in memory: it reaches the sink in
// pieces of about kMatricesPiece each.
TEST(WriteMatricesFileTest, WritesALargeFileInPiecesOfBoundedSize) {
  // 128 output bits give 8128 pairs, and 128 + 256 input bits give 384 columns, so PairCounts
  // alone holds 3,121,152 numbers.
  const BicRun run(Primitive::kSerpentFull, 128, 256, 3);
  for (const char* path : {"m.csv", "m.json"}) {
    SCOPED_TRACE(path);
    std::vector<size_t> sizes;
    std::string text;
    WriteMatricesFile(
        path,
        [&](std::string_view piece) {
          sizes.push_back(piece.size());
          text += piece;
        },
        "Serpent(full)", run.params, *run.counts, &run.bic);
    // Each number takes at least a digit and a separator, so the text is over 6,000,000 bytes, or
    // some 95 pieces of 64 KiB. The bound of 50 shows clearly that the text was not handed over in
    // a few large parts.
    ASSERT_GT(sizes.size(), 50U);
    for (size_t i = 0; i < sizes.size(); ++i) {
      // A piece ends at the number that takes it to kMatricesPiece bytes.
      if (i + 1 < sizes.size()) {
        // The last piece is left out, since it holds whatever remains and may be shorter.
        EXPECT_GE(sizes[i], kMatricesPiece) << i;
      }
      // A piece is closed after the number that reaches the limit, not before it, so it may run
      // over by the rest of that number and its punctuation.
      EXPECT_LE(sizes[i], kMatricesPiece + 16) << i;
      EXPECT_GT(sizes[i], 0U) << i;
    }
    // The JSON is compared as a whole. The CSV is checked by its number of lines: 8 for the
    // settings with their header, 129 and 130 for the matrices with theirs, 1 + 8128 for the pairs
    // and 3 empty ones, 8399 in all.
    if (std::string(path) == "m.json") {
      EXPECT_EQ(text, JsonThroughATree("Serpent(full)", run.params, *run.counts, run.bic));
    } else {
      // Settings, both matrices and the pair counts, each with its header.
      EXPECT_EQ(Lines(text).size(), 8 + 1 + 129 + 1 + 130 + 1 + 1 + 128 * 127 / 2U);
    }
  }
}

using testing::Fields;

// The figures cover the forms a number can take: whole, with a short fraction, cut at 15 digits
// (1/3) and with an exponent (1e-5). KRowVerdicts goes by index over these rows, so a new row
// needs a verdict there as well.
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
  // Finds where the field of this column ends in each line: skips blanks, then goes to the next
  // blank, once per field. In "    10  8.00828125" the first field starts at 4 and ends at 6, as
  // "rounds" does.
  for (size_t column = 0; column < 5; ++column) {
    size_t end = std::string::npos;
    for (const auto& line : lines) {
      size_t pos = 0;
      for (size_t i = 0; i <= column; ++i) {
        pos = line.find_first_not_of(' ', pos);
        pos = line.find(' ', pos);
      }
      // The last field has no blank after it, so it ends with the line.
      if (pos == std::string::npos) pos = line.size();
      // The header comes first and sets the place that the other lines must match.
      if (end == std::string::npos) end = pos;
      EXPECT_EQ(pos, end) << "column " << column << " in '" << line << "'";
    }
  }
  EXPECT_EQ(lines[2].substr(0, 8), "    10  ");  // "rounds" is the widest first entry
}

TEST(SweepTableTest, IdealRowComesLastWithTheSeparator) {
  const Figures ideal{8.00006103608759, 1, 0.992948165840276, 0.971799333592052};
  // The ideal row is the fifth line, after the header and three rows. The comma must show in the
  // measured rows too, not just in this one.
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
  // Log10 of the p-values: -400 prints as "< 1E-300", -7.5 as 3,16E-8 and -0.25 as 0,562.
  const double block_log10[] = {-400, -2, -7.5};
  const double key_log10[] = {-9, -0.25, -1};
  for (size_t i = 0; i < verdicts.size(); ++i) {
    Verdict& v = verdicts[i];
    v.rounds = kRows[i].Rounds;
    v.pairs = 500;
    v.keys = 5;
    v.block.trials = v.key.trials = 500;
    // Distance chi-square is not made at the last round.
    v.block.tests_made = i < 2 ? 5 : 4;
    v.key.tests_made = 5;
    // FromLog takes a natural logarithm, hence the factor ln 10.
    v.block.p = PValue::FromLog(block_log10[i] * std::log(10.0));
    v.key.p = PValue::FromLog(key_log10[i] * std::log(10.0));
    // Of the block values -400 and -7.5 lie below -6, of the key values only -9, which gives the
    // gap at round 10 for the block bits and none for the key bits.
    v.block.distinguishable = block_log10[i] < -6;
    v.key.distinguishable = key_log10[i] < -6;
  }
  return verdicts;
}

TEST(SweepTableTest, VerdictColumnsAndSummaryFollowTheFigures) {
  const Figures ideal{8, 1, 0.99, 0.97};
  const auto verdicts = KRowVerdicts();
  // The ideal row has no verdict and ends after T4, without padding. The block bits made 5, 5 and
  // 4 tests, which the summary gives as "4-5 tests"; the key bits made 5 each time, given as one
  // number.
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
            "block bits: distinguishable up to round 11 except at round 10, the last measured "
            "(4-5 tests on 500 pairs of 5 keys)\n"
            "key bits: distinguishable up to round 9, consistent from round 10 to 11 (5 tests on "
            "500 pairs of 5 keys)\n");
  // Without verdicts the table is the same as before they existed.
  EXPECT_EQ(SweepTable(kRows, &ideal, ',', nullptr), SweepTable(kRows, &ideal, ','));
  const std::vector<Verdict> fewer(verdicts.begin(), verdicts.begin() + 2);
  EXPECT_THROW(SweepTable(kRows, &ideal, ',', &fewer), std::invalid_argument);
}

TEST(SweepTableTest, NoRowsLeavesTheHeader) {
  EXPECT_EQ(Lines(SweepTable({}, nullptr, '.')).size(), 1u);
}

// A verdict with something of every kind: a class with the bit independence
// tests and one without, a test not made, p-values below the range and
// within it, chi-square tests with their degrees of freedom.
Verdict GoldenVerdict() {
  // The fields are the value, its log10 and whether it lies below the range. In the second form
  // the value is only the limit, and the JSON must show null and "p_below" in its place.
  const auto p = [](double value, double log10) { return PValue{value, log10, false}; };
  const auto below = [](double log10) { return PValue{kSmallestPValue, log10, true}; };
  Verdict v;
  v.rounds = 6;
  v.pairs = 150;
  v.keys = 3;
  v.alpha = 0.025;

  ClassVerdict& block = v.block;
  block.input_class = InputClass::kBlockBits;
  block.trials = 150;
  block.distinct_trials = 2400;
  block.first_column = 1;
  block.columns = 16;
  block.cells = 256;
  // Entries 1, 3 and 4 repeat the statistics of worst_cell, t3 and t4 below: 97, -1.25 and 0.5. A
  // change to one of them should be made in both places.
  block.tests[0] = {true, 301.5, 255, p(0.0234, -1.6307841)};
  block.tests[1] = {true, 97, 0, p(0.5, -0.30103)};
  block.tests[2] = {true, 12.25, 9, p(0.2, -0.69897)};
  block.tests[3] = {true, -1.25, 0, p(0.21, -0.677)};
  block.tests[4] = {true, 0.5, 0, p(0.617, -0.2097)};
  block.worst_cell = {3, 17, 97, 75.00228, p(1.5e-3, -2.82)};
  // The last number is z: (0.9875 - 0.99) / 0.002 = -1.25.
  block.t3 = {0.9875, 0.99, 0.002, -1.25};
  block.t4 = {0.97, 0.969, 0.002, 0.5};
  block.bic.counted = true;
  block.bic.worst_r = {true, 0.4, 0, below(-310.5)};
  block.bic.chi_square = {true, 1234.5, 1000, p(1e-9, -9)};
  block.bic.worst_single = p(2e-5, -4.69897);
  block.bic.worst_input_bit = 5;
  block.bic.worst_j = 2;
  block.bic.worst_k = 9;
  block.bic.triples = 1000;
  block.bic.undefined = 20;
  // The five tests above and the two of bit independence.
  block.tests_made = 7;
  block.p = below(-309.65);
  block.distinguishable = true;

  ClassVerdict& key = v.key;
  key.input_class = InputClass::kKeyBits;
  key.trials = 150;
  key.distinct_trials = 2304;
  // The key bits follow the 16 block bits, so this class covers columns 17 to 32.
  key.first_column = 17;
  key.columns = 16;
  key.cells = 256;
  key.tests[0] = {true, 240, 255, p(1, 0)};
  key.tests[1] = {true, 88, 0, p(1, 0)};
  key.tests[2] = {true, 7.5, 8, p(0.58, -0.2366)};
  key.tests[3] = {true, 0.125, 0, p(0.9, -0.0457575)};
  // An unmade test shows only "made" in the JSON. That leaves 4 tests for this class, whose bic is
  // not set either.
  key.tests[4] = {};  // not made
  key.worst_cell = {16, 32, 88, 75, p(0.04, -1.39794)};
  key.t3 = {0.99025, 0.99, 0.002, 0.125};
  key.tests_made = 4;
  key.p = p(0.8, -0.09691);
  key.distinguishable = false;

  v.t3 = {0.98888, 0.99, 0.0014, -0.8};
  v.t4 = {0.971, 0.969, 0.0014, 1.4285714285714286};
  return v;
}

// The program prints the verdict's object as it prints the whole JSON, with
// an indent of 2.
TEST(VerdictJsonTest, MatchesItsGoldenText) {
  // The comparison is byte for byte, so changing a value in GoldenVerdict or the order of the keys
  // means changing verdict.json as well.
  EXPECT_EQ(VerdictJson(GoldenVerdict()).dump(2) + "\n",
            testing::ReadBytes(AVALANCHE_TESTDATA "/verdict.json"));
}

TEST(IdealLinesTest, ReadLikeTheReportsFigureLines) {
  // Shows the separator, the cut at 15 digits, an exponent without a separator and a plain zero in
  // one call.
  const auto lines = IdealLines(Figures{0.5, 1.0 / 3, 1e-5, 0}, ',');
  EXPECT_EQ(lines, (std::vector<std::string>{"", "Ideal T1 - 0,5", "Ideal T2 - 0,333333333333333",
                                             "Ideal T3 - 1E-5", "Ideal T4 - 0"}));
}

}  // namespace
}  // namespace avalanche::cli
