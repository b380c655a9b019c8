// Runs the built avalanche-cli with --verdict, --alpha and --seed and checks
// what it prints against the core's judgement of the same counts, worked out
// here on the same sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "cli/text_outputs.h"
#include "core/common/random.h"
#include "core/counting/avalanche.h"
#include "core/counting/distinct_trials.h"
#include "core/counting/input_sets.h"
#include "core/counting/run_settings.h"
#include "core/judging/ideal.h"
#include "core/judging/verdict.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/locale.h"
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

// The sets a run with --seed seed draws, or without --seed those of the
// program-wide generator as it stands after start-up.
InputSets SetsOf(const RunSettings& params, const uint32_t* seed) {
  InputSets sets;
  if (seed != nullptr) {
    Generator generator(*seed);
    GenerateInputSets(params, sets, generator);
  } else {
    BuildPermTable();
    GenerateInputSets(params, sets, GlobalGenerator());
  }
  return sets;
}

// The core's verdict of primitive on the 16-bit lengths at `rounds`, on the
// sets of seed.
Verdict Judged(Primitive primitive, int blocks, int keys, int rounds, uint32_t seed,
               double alpha = kDefaultAlpha) {
  BuildPermTable();  // SkipJack2 encrypts with it
  const RunSettings params = RunSettingsFor(16, 16, blocks, keys, rounds);
  const InputSets sets = SetsOf(params, &seed);
  const auto counts = std::make_unique<AvalancheCounts>();
  CollectAvalanche(params, sets, primitive, *counts);
  // The distinct trials, as the command line judges them.
  const DistinctTrials choice = DistinctTrials::Choose(params, sets);
  const auto judged_counts = std::make_unique<AvalancheCounts>();
  CountJudgedTrials(
      params, sets, choice,
      [primitive](TWorkBuf& block, const TWorkBuf& key, uint8_t r) {
        EncryptBlock(primitive, block, key, r);
      },
      *counts, nullptr, *judged_counts, nullptr);
  JudgedTrials judged{.counts = choice.JudgesEveryTrial() ? counts.get() : judged_counts.get(),
                      .block_trials = choice.BlockTrials(),
                      .key_trials = choice.KeyTrials(),
                      .distinct_block_trials = choice.DistinctBlockTrials(),
                      .distinct_key_trials = choice.DistinctKeyTrials(),
                      .keys = choice.DistinctKeys()};
  return JudgeRun(params, judged, ComputeFigures(params, *counts),
                  IdealFigures(16, 16, PairCount(params)), alpha);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// A single run prints its report (and ideal lines) as without --verdict,
// then the core's verdict lines of the same counts.
TEST(CliVerdictTest, SingleRunAddsTheVerdictLinesUnderTheIdealOnes) {
  const std::vector<std::string> base = {"--primitive", "GOST",   "--blocks", "40",     "--keys",
                                         "3",           "--seed", "11",       "--ideal"};
  const std::string plain = CliOk(base);
  for (const char separator : {'.', ','}) {
    SCOPED_TRACE(separator);
    std::vector<std::string> args = base;
    for (const char* more : {"--verdict", "--alpha", "0.001", "--decimal-separator"}) {
      args.emplace_back(more);
    }
    args.emplace_back(1, separator);
    std::vector<std::string> plain_args = base;
    plain_args.insert(plain_args.end(), {"--decimal-separator", std::string(1, separator)});
    const Verdict verdict = Judged(Primitive::kGost, 40, 3, 1, 11, 0.001);
    EXPECT_EQ(CliOk(args), CliOk(plain_args) + Joined(VerdictLines(verdict, separator)));
  }
  // The same lines open with the blank line that parts them from the report.
  const std::string out = CliOk({"--primitive", "GOST", "--verdict"});
  EXPECT_NE(out.find("\n\nT3 - "), std::string::npos) << out;
  EXPECT_NE(out.find("\nBlock bits - distinguishable from an ideal cipher, p < 1E-300"),
            std::string::npos)
      << out;
  EXPECT_EQ(plain.find("Block bits"), std::string::npos);
}

// The verdict's whole-run T3 and T4 are the report's own figures, to the
// last digit ("Serpent(full)" at 3 rounds is a run where adding the classes'
// figures up again would differ in the 14th).
TEST(CliVerdictTest, VerdictFiguresAreTheReports) {
  const auto lines = Lines(CliOk({"--primitive", "Serpent(full)", "--rounds", "3", "--verdict"}));
  ASSERT_GT(lines.size(), 9u);
  for (const char* figure : {"T3 - ", "T4 - "}) {
    SCOPED_TRACE(figure);
    const auto report = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(figure, 0) == 0;
    });
    ASSERT_NE(report, lines.end());
    const auto verdict = std::find_if(report + 1, lines.end(), [&](const std::string& line) {
      return line.rfind(figure, 0) == 0;
    });
    ASSERT_NE(verdict, lines.end());
    EXPECT_EQ(verdict->substr(0, report->size() + 1), *report + ",");
  }
}

// A sweep's table keeps its figure columns, adds verdict and p-value per
// class and ends with the summary lines, all as the core judges each round.
TEST(CliVerdictTest, SweepTableHasVerdictColumnsAndSummaryLines) {
  const std::vector<std::string> base = {"--primitive", "RC5",      "--blocks", "30",     "--keys",
                                         "2",           "--rounds", "1-6",      "--seed", "4"};
  const auto plain = Lines(CliOk(base));
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--verdict", "--ideal"});
  const auto table = Lines(CliOk(args));
  ASSERT_EQ(table.size(), 1 + 6 + 1 + 1 + 2u) << Joined(table);
  EXPECT_EQ(Fields(table[0]), (std::vector<std::string>{"rounds", "T1", "T2", "T3", "T4", "block",
                                                        "p(block)", "key", "p(key)"}));
  std::vector<Verdict> verdicts;
  for (int rounds = 1; rounds <= 6; ++rounds) {
    SCOPED_TRACE(rounds);
    verdicts.push_back(Judged(Primitive::kRc5, 30, 2, rounds, 4));
    const auto fields = Fields(table[static_cast<size_t>(rounds)]);
    auto figures = Fields(plain[static_cast<size_t>(rounds)]);
    ASSERT_GE(fields.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 5), figures);
    const Verdict& v = verdicts.back();
    const auto word = [](const ClassVerdict& c) {
      return c.distinguishable ? " distinguishable " : " consistent ";
    };
    // Compared field by field, as "< 1E-300" is two of them.
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 5, fields.end()),
              Fields(word(v.block) + FormatPValue(v.block.p, '.') + word(v.key) +
                     FormatPValue(v.key.p, '.')));
  }
  EXPECT_EQ(Fields(table[7])[0], "ideal");
  EXPECT_EQ(table[8], "");
  EXPECT_EQ(table[9], SweepVerdictSummary(InputClass::kBlockBits, verdicts) + " (" +
                          SweepVerdictBasis(InputClass::kBlockBits, verdicts) + ")");
  EXPECT_EQ(table[10], SweepVerdictSummary(InputClass::kKeyBits, verdicts) + " (" +
                           SweepVerdictBasis(InputClass::kKeyBits, verdicts) + ")");
}

TEST(CliVerdictTest, SweepTableMatchesItsGoldenText) {
  EXPECT_EQ(CliOk({"--primitive", "GOST", "--rounds", "1-6", "--blocks", "60", "--keys", "2",
                   "--verdict", "--ideal", "--decimal-separator", ","}),
            ReadBytes(AVALANCHE_TESTDATA "/verdict_sweep.txt"));
}

// The verdict object of --json is VerdictJson (whose text text_outputs_test
// checks) of the core's judgement of the same counts at the level given.
TEST(CliVerdictTest, JsonVerdictHoldsTheCoreJudgement) {
  const ProcessResult run =
      Cli({"--primitive", "SkipJack2", "--blocks", "50", "--keys", "3", "--rounds", "6", "--seed",
           "9", "--verdict", "--alpha", "2.5E-2", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["settings"]["alpha"].get<double>(), 0.025);
  EXPECT_EQ(json["settings"]["seed"], 9);
  const Verdict verdict = Judged(Primitive::kSkipJack2, 50, 3, 6, 9, 0.025);
  const auto& judged = json.at("verdict");
  EXPECT_EQ(judged, nlohmann::json::parse(VerdictJson(verdict).dump()));
  // The class follows the level: distinguishable exactly when p < alpha.
  for (const char* name : {"block", "key"}) {
    EXPECT_EQ(judged[name]["distinguishable"].get<bool>(),
              judged[name]["p_value"].get<double>() < 0.025)
        << name;
  }
}

// A p-value below the range is no number in the JSON: "p_value" is null and
// "p_below" says below what, with log10 p still given; one within it is the
// core's number. One round of IDEA at 800 pairs gives p-values far below.
TEST(CliVerdictTest, JsonPValuesBelowTheRangeAreNull) {
  const auto json = nlohmann::json::parse(CliOk({"--primitive", "IDEA", "--blocks", "400", "--keys",
                                                 "2", "--seed", "3", "--verdict", "--json"}));
  const Verdict verdict = Judged(Primitive::kIdea, 400, 2, 1, 3);
  int below = 0;
  int within = 0;
  const auto expect_p = [&below, &within](const nlohmann::json& object, const PValue& p) {
    EXPECT_EQ(object.at("log10_p").get<double>(), p.log10);
    if (p.below_range) {
      ++below;
      EXPECT_TRUE(object.at("p_value").is_null()) << object;
      EXPECT_EQ(object.at("p_below").get<double>(), 1e-300) << object;
      EXPECT_LT(object.at("log10_p").get<double>(), -300) << object;
    } else {
      ++within;
      EXPECT_EQ(object.at("p_value").get<double>(), p.value) << object;
      EXPECT_FALSE(object.contains("p_below")) << object;
    }
  };
  for (const InputClass input_class : kVerdictClasses) {
    const bool block = input_class == InputClass::kBlockBits;
    SCOPED_TRACE(block ? "block" : "key");
    const ClassVerdict& v = verdict.Of(input_class);
    const auto& object = json.at("verdict").at(block ? "block" : "key");
    expect_p(object, v.p);
    for (size_t t = 0; t < kVerdictTestCount; ++t) {
      SCOPED_TRACE(kVerdictTestNames[t]);
      expect_p(object.at("tests").at(std::string(kVerdictTestNames[t])), v.tests[t].p);
    }
    expect_p(object.at("tests").at("worst_cell").at("cell"), v.worst_cell.single);
  }
  // Both kinds are there: the classes' p-values below, some tests' within.
  EXPECT_TRUE(verdict.block.p.below_range && verdict.key.p.below_range);
  EXPECT_GT(within, 0);
  EXPECT_GT(below, 2);
}

// The ideal T3 and T4 are worked out once: the verdict lines and JSON show
// the value of --ideal, to the last digit (at 800 pairs of 16 bits the
// classes' values put together would give a last digit more).
TEST(CliVerdictTest, IdealValuesAreTheSameInEveryOutput) {
  const std::vector<std::string> run = {"--primitive", "IDEA", "--blocks",  "400",
                                        "--keys",      "2",    "--verdict", "--ideal"};
  const auto lines = Lines(CliOk(run));
  for (const std::string figure : {"T3", "T4"}) {
    SCOPED_TRACE(figure);
    const auto ideal_line = std::find(lines.begin(), lines.end(), "") + 1;
    const auto ideal = std::find_if(ideal_line, lines.end(), [&](const std::string& line) {
      return line.rfind("Ideal " + figure + " - ", 0) == 0;
    });
    ASSERT_NE(ideal, lines.end());
    const std::string value = ideal->substr(figure.size() + 9);
    const auto verdict = std::find_if(ideal, lines.end(), [&](const std::string& line) {
      return line.rfind(figure + " - ", 0) == 0;
    });
    ASSERT_NE(verdict, lines.end());
    EXPECT_NE(verdict->find(", ideal " + value + " \u00b1 "), std::string::npos)
        << *verdict << " against " << value;
  }
  std::vector<std::string> json_run = run;
  json_run.emplace_back("--json");
  const auto json = nlohmann::json::parse(CliOk(json_run));
  EXPECT_EQ(json["verdict"]["T3"]["ideal"].get<double>(), json["ideal"]["T3"].get<double>());
  EXPECT_EQ(json["verdict"]["T4"]["ideal"].get<double>(), json["ideal"]["T4"].get<double>());
}

TEST(CliVerdictTest, JsonSweepHasAVerdictInEveryRunObject) {
  const auto json = nlohmann::json::parse(
      CliOk({"--primitive", "IDEA", "--rounds", "1-3", "--json", "--verdict", "--blocks", "20"}));
  ASSERT_EQ(json.size(), 3u);
  for (const auto& run : json) {
    EXPECT_EQ(run["settings"]["alpha"].get<double>(), 1e-6);
    EXPECT_FALSE(run["settings"].contains("seed"));
    EXPECT_TRUE(run["verdict"]["block"]["distinguishable"].is_boolean());
    EXPECT_TRUE(run["verdict"]["key"]["tests"]["sac_chi_square"]["made"].get<bool>());
  }
  const auto plain = nlohmann::json::parse(
      CliOk({"--primitive", "IDEA", "--rounds", "1-3", "--json", "--blocks", "20"}));
  for (const auto& run : plain) {
    EXPECT_FALSE(run.contains("verdict"));
    EXPECT_FALSE(run["settings"].contains("alpha"));
  }
}

// The picture gets the verdict panel with --verdict and stays as it was
// without.
TEST(CliVerdictTest, PlotHasTheVerdictPanelOnlyWithVerdict) {
  if (!AVALANCHE_PICTURES_BUILT) GTEST_SKIP() << "built without the pictures";
  TempDir dir;
  const std::vector<std::string> base = {"--primitive", "GOST",     "--rounds",
                                         "1-4",         "--blocks", "30"};
  std::vector<std::string> with = base;
  with.insert(with.end(), {"--verdict", "--plot", dir.Path("with.svg")});
  std::vector<std::string> without = base;
  without.insert(without.end(), {"--plot", dir.Path("without.svg")});
  CliOk(with);
  CliOk(without);
  const std::string with_svg = ReadBytes(dir.Path("with.svg"));
  const std::string without_svg = ReadBytes(dir.Path("without.svg"));
  for (const char* text :
       {"-log10 p (log scale)", "block bits", "key bits", "level alpha = 1e-06"}) {
    EXPECT_NE(with_svg.find(text), std::string::npos) << text;
    EXPECT_EQ(without_svg.find(text), std::string::npos) << text;
  }
  EXPECT_NE(without_svg.find("T4: strict avalanche"), std::string::npos);
  EXPECT_NE(with_svg.find("T4: strict avalanche"), std::string::npos);
}

// Every run of a weak primitive is told apart from an ideal cipher at the
// default sizes and level, for both classes.
TEST(CliVerdictTest, WeakRoundCountsAreDistinguishableAtTheDefaults) {
  const struct {
    const char* primitive;
    const char* rounds;
  } cases[] = {{"IDEA", "1"},      {"SkipJack(Table)", "1"}, {"RC5", "1"},          {"GOST", "1"},
               {"SkipJack2", "1"}, {"Serpent(full)", "1"},   {"Serpent(full)", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.primitive) + " at " + c.rounds);
    const auto json = nlohmann::json::parse(
        CliOk({"--primitive", c.primitive, "--rounds", c.rounds, "--verdict", "--json"}));
    EXPECT_TRUE(json["verdict"]["block"]["distinguishable"].get<bool>());
    EXPECT_TRUE(json["verdict"]["key"]["distinguishable"].get<bool>());
  }
}

// --seed draws the sets from a generator of its own; without it the sets are
// the program-wide generator's, as they always were.
TEST(CliVerdictTest, SeedPicksTheSets) {
  TempDir dir;
  const RunSettings params = RunSettingsFor(16, 16, 25, 3, 1);
  const auto saved = [&dir](const std::vector<std::string>& seed, const std::string& name) {
    std::vector<std::string> args = {"--primitive", "RC5", "--blocks",      "25",
                                     "--keys",      "3",   "--save-inputs", dir.Path(name)};
    args.insert(args.end(), seed.begin(), seed.end());
    CliOk(args);
    return InputSets{Bytes(ReadBytes(dir.Path(name + ".data"))),
                     Bytes(ReadBytes(dir.Path(name + ".keys")))};
  };
  const InputSets unseeded = saved({}, "none");
  const InputSets first = saved({"--seed", "1"}, "one");
  const InputSets second = saved({"--seed", "2"}, "two");
  const InputSets largest = saved({"--seed", "4294967295"}, "largest");
  const uint32_t one = 1;
  const uint32_t two = 2;
  const uint32_t max = 4294967295U;
  EXPECT_EQ(unseeded.Blocks, SetsOf(params, nullptr).Blocks);
  EXPECT_EQ(unseeded.Keys, SetsOf(params, nullptr).Keys);
  EXPECT_EQ(first.Blocks, SetsOf(params, &one).Blocks);
  EXPECT_EQ(first.Keys, SetsOf(params, &one).Keys);
  EXPECT_EQ(second.Blocks, SetsOf(params, &two).Blocks);
  EXPECT_EQ(largest.Keys, SetsOf(params, &max).Keys);
  EXPECT_NE(first.Blocks, second.Blocks);
  EXPECT_NE(first.Blocks, unseeded.Blocks);
  // The same seed again gives the same report.
  EXPECT_EQ(CliOk({"--primitive", "RC5", "--seed", "1"}),
            CliOk({"--primitive", "RC5", "--seed", "1"}));
}

TEST(CliVerdictTest, AlphaAndSeedErrorsAreUsageErrors) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char* message;  // in the one line on stderr
  } cases[] = {
      {{"--verdict", "--alpha", "0"}, "--alpha: Value 0 not in range 0 to 1, both excluded"},
      {{"--verdict", "--alpha", "1"}, "--alpha: Value 1 not in range 0 to 1, both excluded"},
      {{"--verdict", "--alpha", "1.5"}, "Value 1.5 not in range"},
      {{"--verdict", "--alpha", "1e-400"}, "Value 1e-400 not in range"},
      {{"--verdict", "--alpha", "-0.1"}, "'-0.1' is not a decimal number such as 0.001 or 1e-6"},
      {{"--verdict", "--alpha", "0,01"}, "--alpha: '0,01' is not a decimal number"},
      {{"--verdict", "--alpha", ".5"}, "'.5' is not a decimal number"},
      {{"--verdict", "--alpha", "5."}, "'5.' is not a decimal number"},
      {{"--verdict", "--alpha", "1e"}, "'1e' is not a decimal number"},
      {{"--verdict", "--alpha", "nan"}, "'nan' is not a decimal number"},
      {{"--verdict", "--alpha", "inf"}, "'inf' is not a decimal number"},
      {{"--verdict", "--alpha", "0x1p-3"}, "'0x1p-3' is not a decimal number"},
      {{"--verdict", "--alpha", " 0.1"}, "' 0.1' is not a decimal number"},
      {{"--verdict", "--alpha", ""}, "'' is not a decimal number"},
      {{"--alpha", "0.01"}, "--alpha requires --verdict"},
      {{"--seed", "-1"}, "--seed: Value -1 not in range 0 to 4294967295"},
      {{"--seed", "4294967296"}, "--seed: Value 4294967296 not in range 0 to 4294967295"},
      {{"--seed", "0x10"}, "--seed: '0x10' is not a plain decimal integer"},
      {{"--seed", "+3"}, "'+3' is not a plain decimal integer"},
      {{"--seed", "1e3"}, "'1e3' is not a plain decimal integer"},
      {{"--seed", ""}, "'' is not a plain decimal integer"},
      {{"--seed", "3", "--data", dir.Path("d"), "--key-file", dir.Path("k")},
       "--seed: draws generated sets; --data loads them instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ExpectUsageError(c.args, c.message);
  }
}

// The level reads the same under a locale whose decimal separator is a comma.
TEST(CliVerdictTest, AlphaIgnoresTheLocale) {
  AVALANCHE_REQUIRE_LOCALE(avalanche::testing::kCommaLocale);
  const std::vector<std::string> env = {std::string("LC_ALL=") + avalanche::testing::kCommaLocale};
  const ProcessResult run = Cli({"--verdict", "--json", "--alpha", "0.5"}, env);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["settings"]["alpha"].get<double>(), 0.5);
  const ProcessResult comma = Cli({"--verdict", "--alpha", "0,5"}, env);
  EXPECT_EQ(comma.exit_code, 2);
  EXPECT_NE(comma.err.find("'0,5' is not a decimal number"), std::string::npos) << comma.err;
}

TEST(CliVerdictTest, HelpNamesTheOptionsAndTheDefaultLevel) {
  const std::string help = CliOk({"--help"});
  for (const char* text :
       {"--verdict", "--alpha NUM in (0 - 1)=1e-6", "--seed INT in [0 - 4294967295]"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

// Both forms of a level, and leading zeros, read as the same number.
TEST(CliVerdictTest, AlphaInDecimalOrExponentForm) {
  for (const char* alpha : {"0.001", "1e-3", "1E-3", "1.0e-3", "0001e-0003", "10e-4"}) {
    SCOPED_TRACE(alpha);
    const auto json = nlohmann::json::parse(
        CliOk({"--primitive", "GOST", "--verdict", "--json", "--alpha", alpha}));
    EXPECT_EQ(json["settings"]["alpha"].get<double>(), 0.001);
  }
  const auto seeded =
      nlohmann::json::parse(CliOk({"--primitive", "GOST", "--json", "--seed", "007"}));
  EXPECT_EQ(seeded["settings"]["seed"], 7);
}

}  // namespace
}  // namespace avalanche::cli
