// Runs the built avalanche-cli with --bic and checks what it prints and
// writes against the core's BIC counts and judgement of the same sets,
// worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/common/cpu.h"
#include "core/common/random.h"
#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/distinct_trials.h"
#include "core/counting/input_sets.h"
#include "core/counting/run_settings.h"
#include "core/judging/bic.h"
#include "core/judging/figures.h"
#include "core/judging/ideal.h"
#include "core/judging/verdict.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"
#include "core/testing/text.h"
#include "core/text/verdict_lines.h"

namespace avalanche::cli {
namespace {

using avalanche::testing::Fields;
using avalanche::testing::Lines;
using avalanche::testing::ProcessResult;
using avalanche::testing::ReadBytes;
using avalanche::testing::TempDir;

// The core's counts of a generated run (sets of `seed`) on the 16-bit
// lengths, with its BIC counts.
struct Counted {
  RunSettings params;
  std::unique_ptr<AvalancheCounts> counts = std::make_unique<AvalancheCounts>();
  BicCounts bic;

  Counted(Primitive primitive, int blocks, int keys, int rounds, uint32_t seed)
      : params(RunSettingsFor(16, 16, blocks, keys, rounds)) {
    BuildPermTable();  // SkipJack2 encrypts with it
    InputSets sets;
    Generator generator(seed);
    GenerateInputSets(params, sets, generator);
    CollectOptions options;
    options.bic = &bic;
    CollectAvalanche(params, sets, primitive, *counts, options);
    // The distinct trials, which the verdict judges.
    const DistinctTrials choice = DistinctTrials::Choose(params, sets);
    CountJudgedTrials(
        params, sets, choice,
        [primitive](TWorkBuf& block, const TWorkBuf& key, uint8_t r) {
          EncryptBlock(primitive, block, key, r);
        },
        *counts, &bic, *judged_counts, &judged_bic);
    judged = {.counts = judged_counts.get(),
              .block_trials = choice.BlockTrials(),
              .key_trials = choice.KeyTrials(),
              .distinct_block_trials = choice.DistinctBlockTrials(),
              .distinct_key_trials = choice.DistinctKeyTrials(),
              .keys = choice.DistinctKeys()};
  }

  // The verdict the command line gives: the report's figures, the pair
  // counts' tests added.
  Verdict Judged(double alpha = kDefaultAlpha) const {
    Verdict verdict = JudgeRun(params, judged, ComputeFigures(params, *counts),
                               IdealFigures(16, 16, PairCount(params)), alpha);
    AddBicTests(ComputeBic(params, *judged_counts, judged_bic), verdict);
    return verdict;
  }

  std::unique_ptr<AvalancheCounts> judged_counts = std::make_unique<AvalancheCounts>();
  BicCounts judged_bic;
  JudgedTrials judged;
};

// Every instruction set's code (AVALANCHE_ISA) gives the portable code's
// outputs byte for byte: the verdict with the pair counts' tests, and the
// pair counts in both kinds of matrices file, over random lengths, sizes and
// round counts of every primitive (a fixed seed).
TEST(CliBicTest, EveryInstructionSetGivesThePortableOutputs) {
  TempDir dir;
  std::mt19937 random(26122026);
  const auto below = [&random](int bound) {
    return static_cast<int>(std::uniform_int_distribution<int>(0, bound - 1)(random));
  };
  const char* const primitives[] = {"IDEA", "SkipJack(Table)", "RC5", "GOST", "SkipJack2"};
  for (int run = 0; run < 8; ++run) {
    // Half the runs "Serpent(full)" at 8 to 192 block bits (partial and
    // whole groups of 16 bytes) and 8 to 136 key bits, the rest a 16-bit
    // primitive at 8 to 32: the pair counts of 512-bit runs take gigabytes.
    const bool serpent = run % 2 == 0;
    const int block_bits = serpent ? 8 * (1 + below(24)) : 8 + below(25);
    const int key_bits = serpent ? 8 + below(129) : 8 + below(25);
    const int pairs = serpent ? 300 : 2000;  // blocks times keys about this
    const int keys = 1 + below(5);
    const std::vector<std::string> args = {
        "--primitive",  serpent ? "Serpent(full)" : primitives[run / 2 % 5],
        "--block-bits", std::to_string(block_bits),
        "--key-bits",   std::to_string(key_bits),
        "--blocks",     std::to_string(pairs / keys),
        "--keys",       std::to_string(keys),
        "--rounds",     std::to_string(1 + below(128)),
        "--threads",    std::to_string(1 + below(4)),
        "--bic",        "--verdict",
        "--json"};
    const auto outputs = [&](const std::string& isa) {
      std::vector<std::string> with_files = args;
      with_files.insert(with_files.end(), {"--matrices", dir.Path(isa + ".json")});
      const ProcessResult json = Cli(with_files, {"AVALANCHE_ISA=" + isa});
      EXPECT_EQ(json.exit_code, 0) << json.err;
      std::vector<std::string> csv = args;
      csv.insert(csv.end(), {"--matrices", dir.Path(isa + ".csv")});
      const ProcessResult csv_run = Cli(csv, {"AVALANCHE_ISA=" + isa});
      EXPECT_EQ(csv_run.exit_code, 0) << csv_run.err;
      return std::vector<std::string>{WithoutTimes(nlohmann::json::parse(json.out)).dump(),
                                      ReadBytes(dir.Path(isa + ".json")),
                                      ReadBytes(dir.Path(isa + ".csv"))};
    };
    const std::vector<std::string> portable = outputs("portable");
    for (const Isa isa : {Isa::kAvx2, Isa::kAvx512}) {
      if (!IsaSupported(isa)) continue;
      EXPECT_EQ(outputs(std::string(IsaName(isa))), portable) << IsaName(isa) << " " << [&] {
        std::string line;
        for (const auto& arg : args) line += arg + " ";
        return line;
      }();
    }
  }
}

TEST(CliBicTest, PictureAndPairCountErrorsAreUsageErrors) {
  TempDir dir;
  const std::string png = dir.Path("pairs.png");
  const struct {
    std::vector<std::string> args;
    std::string message;  // in the one line on stderr
  } cases[] = {
      {{"--heatmap-bic", png}, "--heatmap-bic requires --bic"},
      {{"--bic", "--heatmap-bic", dir.Path("pairs.jpg")},
       "--heatmap-bic: '" + dir.Path("pairs.jpg") + "' must end in .png or .svg"},
      {{"--bic", "--heatmap-bic", dir.Path("pairs")}, "must end in .png or .svg"},
      {{"--bic", "--heatmap", png, "--heatmap-bic", png},
       "--heatmap " + png + " and --heatmap-bic " + png + " name the same file"},
      {{"--bic", "--heatmap-bic", png, "--report", png}, "name the same file"},
      {{"--bic", "--heatmap-bic", dir.Path("d.png"), "--data", dir.Path("d.png"), "--key-file",
        dir.Path("k")},
       "--heatmap-bic " + dir.Path("d.png") + " names the same file as --data"},
      {{"--bic", "--heatmap-bic", ""}, "--heatmap-bic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ExpectUsageError(c.args, c.message);
  }
}

// A single run's verdict gets the two tests per class, counted in its
// correction, and its lines are the core's for the same counts.
TEST(CliBicTest, SingleRunVerdictLinesHaveTheBicTests) {
  const std::vector<std::string> base = {"--primitive", "SkipJack2", "--blocks", "60",
                                         "--keys",      "4",         "--rounds", "8",
                                         "--seed",      "5",         "--verdict"};
  const std::string without = CliOk(base);
  std::vector<std::string> args = base;
  args.emplace_back("--bic");
  const Counted counted(Primitive::kSkipJack2, 60, 4, 8, 5);
  const Verdict verdict = counted.Judged();
  EXPECT_EQ(verdict.block.tests_made, 7);
  const std::string out = CliOk(args);
  const auto report = Lines(without);
  ASSERT_GT(report.size(), 6u);
  EXPECT_EQ(out, Joined({report.begin(), report.begin() + 6}) + Joined(VerdictLines(verdict, '.')));
  EXPECT_NE(out.find("  BIC worst |r| - "), std::string::npos) << out;
  EXPECT_NE(out.find("(7 tests on "), std::string::npos) << out;
  EXPECT_EQ(without.find("BIC"), std::string::npos) << without;
  // --bic alone changes none of the printed lines.
  EXPECT_EQ(CliOk({"--primitive", "SkipJack2", "--blocks", "60", "--keys", "4", "--bic"}),
            CliOk({"--primitive", "SkipJack2", "--blocks", "60", "--keys", "4"}));
}

// --json's verdict carries the BIC tests by name, as ComputeBic gives them
// for the same counts, and the class's p-value is corrected over all tests.
TEST(CliBicTest, JsonBicTestsAreTheCoresOfTheSameCounts) {
  const auto json = nlohmann::json::parse(
      CliOk({"--primitive", "RC5", "--blocks", "80", "--keys", "5", "--rounds", "12", "--seed", "3",
             "--verdict", "--bic", "--json", "--alpha", "0.01"}));
  EXPECT_EQ(json["settings"]["bic"], true);
  const Counted counted(Primitive::kRc5, 80, 5, 12, 3);
  const BicStatistics statistics =
      ComputeBic(counted.params, *counted.judged_counts, counted.judged_bic);
  const Verdict verdict = counted.Judged(0.01);
  for (const auto& [name, of, judged] : {std::tuple{"block", &statistics.block, &verdict.block},
                                         std::tuple{"key", &statistics.key, &verdict.key}}) {
    SCOPED_TRACE(name);
    const auto& object = json.at("verdict").at(name);
    ASSERT_GT(of->triples, 0);
    EXPECT_EQ(object.at("bic_triples").get<int64_t>(), of->triples);
    EXPECT_EQ(object.at("bic_undefined").get<int64_t>(), of->undefined);
    EXPECT_EQ(object.at("tests_made").get<int>(), 7);
    EXPECT_EQ(object.at("p_value").get<double>(), judged->p.value);
    EXPECT_EQ(object.at("log10_p").get<double>(), judged->p.log10);
    EXPECT_EQ(object.at("distinguishable").get<bool>(), judged->distinguishable);
    const auto& tests = object.at("tests");
    EXPECT_EQ(tests.size(), kVerdictTestCount);
    const auto& worst = tests.at("bic_worst_r");
    EXPECT_TRUE(worst.at("made").get<bool>());
    EXPECT_EQ(worst.at("statistic").get<double>(), of->worst_abs_r);
    EXPECT_EQ(worst.at("p_value").get<double>(), of->worst_corrected.value);
    EXPECT_EQ(worst.at("log10_p").get<double>(), of->worst_corrected.log10);
    EXPECT_FALSE(worst.contains("dof"));
    const auto& triple = worst.at("triple");
    EXPECT_EQ(triple.at("input_bit"), of->worst_column - judged->first_column + 1);
    EXPECT_EQ(triple.at("output_bit_j"), of->worst_j);
    EXPECT_EQ(triple.at("output_bit_k"), of->worst_k);
    EXPECT_EQ(triple.at("log10_p").get<double>(), of->worst.log10);
    const auto& sum = tests.at("bic_chi_square");
    EXPECT_EQ(sum.at("statistic").get<double>(), of->chi_square);
    EXPECT_EQ(sum.at("dof").get<int64_t>(), of->triples);
    EXPECT_EQ(sum.at("p_value").get<double>(), of->chi_square_p.value);
  }
  // Without --bic neither the tests nor the setting are there.
  const auto plain =
      nlohmann::json::parse(CliOk({"--primitive", "RC5", "--rounds", "12", "--verdict", "--json"}));
  EXPECT_FALSE(plain["settings"].contains("bic"));
  EXPECT_FALSE(plain["verdict"]["block"]["tests"].contains("bic_worst_r"));
  EXPECT_FALSE(plain["verdict"]["key"].contains("bic_triples"));
}

// The matrices file ends with the BIC counts of the run, the same in CSV
// and JSON, and has none without --bic.
TEST(CliBicTest, MatricesFileHoldsThePairCounts) {
  TempDir dir;
  const std::vector<std::string> base = {"--primitive", "GOST", "--blocks", "30",
                                         "--keys",      "2",    "--seed",   "8"};
  for (const char* name : {"m.csv", "m.json"}) {
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--bic", "--matrices", dir.Path(name)});
    CliOk(args);
  }
  std::vector<std::string> plain = base;
  plain.insert(plain.end(), {"--matrices", dir.Path("plain.csv")});
  CliOk(plain);
  const Counted counted(Primitive::kGost, 30, 2, 1, 8);
  const BicCounts& bic = counted.bic;
  ASSERT_EQ(bic.ComparedBits(), 16);

  const std::string csv = ReadBytes(dir.Path("m.csv"));
  const std::string before = ReadBytes(dir.Path("plain.csv"));
  ASSERT_EQ(csv.substr(0, before.size()), before);
  const auto lines = Lines(csv.substr(before.size()));
  ASSERT_EQ(lines.size(), 2 + bic.BitPairsPerColumn());
  EXPECT_EQ(lines[0], "");
  std::string header = "PairCounts,k";
  for (int c = 1; c <= 32; ++c) header.append(",").append(std::to_string(c));
  EXPECT_EQ(lines[1], header);
  const auto json = nlohmann::json::parse(ReadBytes(dir.Path("m.json")));
  const auto& pairs = json.at("PairCounts");
  EXPECT_EQ(pairs.at("first_column"), 1);
  ASSERT_EQ(pairs.at("pairs").size(), bic.BitPairsPerColumn());
  size_t row = 0;
  for (int j = 1; j <= 16; ++j) {
    for (int k = j + 1; k <= 16; ++k, ++row) {
      std::string expected = std::to_string(j);
      expected.append(",").append(std::to_string(k));
      std::vector<uint32_t> counts;
      for (int c = 1; c <= 32; ++c) {
        expected.append(",").append(std::to_string(bic.At(c, j, k)));
        counts.push_back(bic.At(c, j, k));
      }
      EXPECT_EQ(lines[2 + row], expected);
      EXPECT_EQ(pairs.at("pairs")[row], nlohmann::json({j, k}));
      EXPECT_EQ(pairs.at("counts")[row].get<std::vector<uint32_t>>(), counts);
    }
  }
  EXPECT_EQ(before.find("PairCounts"), std::string::npos);
}

// A sweep's table judges every round count with the BIC tests, and so does
// every object of its JSON.
TEST(CliBicTest, SweepJudgesEveryRoundCountWithTheBicTests) {
  const std::vector<std::string> base = {"--primitive", "IDEA", "--blocks",  "40",
                                         "--keys",      "3",    "--rounds",  "1-4",
                                         "--seed",      "6",    "--verdict", "--bic"};
  const auto table = Lines(CliOk(base));
  std::vector<std::string> args = base;
  args.emplace_back("--json");
  const auto json = nlohmann::json::parse(CliOk(args));
  ASSERT_EQ(table.size(), 1 + 4 + 1 + 2u);
  ASSERT_EQ(json.size(), 4u);
  std::vector<Verdict> verdicts;
  for (int rounds = 1; rounds <= 4; ++rounds) {
    SCOPED_TRACE(rounds);
    verdicts.push_back(Counted(Primitive::kIdea, 40, 3, rounds, 6).Judged());
    const Verdict& v = verdicts.back();
    const auto fields = Fields(table[static_cast<size_t>(rounds)]);
    const auto word = [](const ClassVerdict& c) {
      return c.distinguishable ? " distinguishable " : " consistent ";
    };
    ASSERT_GE(fields.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 5, fields.end()),
              Fields(word(v.block) + FormatPValue(v.block.p, '.') + word(v.key) +
                     FormatPValue(v.key.p, '.')));
    const auto& run = json[static_cast<size_t>(rounds - 1)];
    EXPECT_EQ(run["verdict"]["key"]["tests"]["bic_chi_square"]["statistic"].get<double>(),
              v.key.Test(VerdictTest::kBicChiSquare).statistic);
    EXPECT_EQ(run["verdict"]["block"]["log10_p"].get<double>(), v.block.p.log10);
  }
  EXPECT_EQ(table[6], SweepVerdictSummary(InputClass::kBlockBits, verdicts) + " (" +
                          SweepVerdictBasis(InputClass::kBlockBits, verdicts) + ")");
  EXPECT_EQ(table[7], SweepVerdictSummary(InputClass::kKeyBits, verdicts) + " (" +
                          SweepVerdictBasis(InputClass::kKeyBits, verdicts) + ")");
}

// The picture is written in the format its name asks for, titled like the
// flip frequency heatmap.
TEST(CliBicTest, HeatmapBicIsWrittenAsPngOrSvg) {
  if (!AVALANCHE_PICTURES_BUILT) GTEST_SKIP() << "built without the pictures";
  TempDir dir;
  for (const char* name : {"p.png", "p.svg"}) {
    CliOk({"--primitive", "GOST", "--blocks", "20", "--bic", "--heatmap-bic", dir.Path(name)});
  }
  EXPECT_EQ(ReadBytes(dir.Path("p.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
  const std::string svg = ReadBytes(dir.Path("p.svg"));
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("GOST, 1 round, 20 pairs: worst |r| over the input bits"), std::string::npos);
}

// Under a limit of the address space (ulimit -v, as a user sets it): a run
// that cannot hold its BIC counts (535 MB at 512/512 bits) fails before it
// counts, saying how much it needs and writing no file; one that holds them
// but not a worker per thread asked counts on fewer workers, to the same
// outputs as without the limit.
TEST(CliBicTest, UnderALimitOfMemoryARunFitsOrSaysWhatItNeeds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer maps far more address space than any limit here";
#endif
#if defined(_WIN32)
  GTEST_SKIP() << "ulimit -v: Windows has no limit of a process's address space";
#endif
  TempDir dir;
  const auto run = [&](const std::string& limit, const std::string& matrices) {
    return CliInShell(limit, {"--block-bits", "512", "--key-bits", "512", "--blocks", "20", "--bic",
                              "--threads", "15", "--seed", "3", "--matrices", dir.Path(matrices)});
  };
  const testing::ProcessResult unlimited = run("", "unlimited.csv");
  ASSERT_EQ(unlimited.exit_code, 0) << unlimited.err;

  const testing::ProcessResult refused = run("ulimit -v 400000;", "refused.csv");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  const std::string says = "Not enough memory: the run needs ";
  const std::string limit = " MB, the process may use 409.6 MB.\n";
  EXPECT_EQ(refused.err.rfind(says, 0), 0U) << refused.err;
  ASSERT_GT(refused.err.size(), says.size() + limit.size()) << refused.err;
  EXPECT_EQ(refused.err.substr(refused.err.size() - limit.size()), limit) << refused.err;
  // The need is the BIC counts and what the process maps besides.
  const double needed_mb =
      std::stod(refused.err.substr(says.size(), refused.err.size() - says.size() - limit.size()));
  EXPECT_GT(needed_mb, 535.0) << refused.err;
  EXPECT_LT(needed_mb, 700.0) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path("refused.csv")));

  const testing::ProcessResult fewer = run("ulimit -v 700000;", "fewer.csv");
  ASSERT_EQ(fewer.exit_code, 0) << fewer.err;
  EXPECT_EQ(fewer.err, "");
  EXPECT_EQ(fewer.out, unlimited.out);
  EXPECT_EQ(ReadBytes(dir.Path("fewer.csv")), ReadBytes(dir.Path("unlimited.csv")));
}

}  // namespace
}  // namespace avalanche::cli
