// avalanche-cli with --primitive-lib: the built program run on the example
// libraries and on broken ones built for the tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/testing/loaded_library.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"
#include "core/testing/text.h"

namespace avalanche {
namespace {

using cli::Cli;

using testing::ProcessResult;
using testing::ReadBytes;
using testing::TempDir;

std::string TestPlugin(const std::string& name) {
  return std::string(AVALANCHE_TEST_PLUGIN_DIR) + "/" + name + testing::kLibrarySuffix;
}

// A failure before any work: exit 2, one line on stderr that begins with
// `begins` and holds `says`, nothing on stdout and no file written.
void ExpectUsageError(std::vector<std::string> args, const std::string& begins,
                      const std::string& says) {
  const TempDir dir;
  const std::string report = dir.Path("report.txt");
  args.insert(args.end(), {"--report", report, "--save-inputs", dir.Path("inputs")});
  const ProcessResult run = Cli(args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(begins, 0), 0U) << run.err;
  EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Root())) << run.err;
}

TEST(PrimitiveLibTest, EveryLoadErrorExitsTwoNamingTheFile) {
  const TempDir dir;
  const std::string text = dir.Write("text.so", std::string(100, 't'));
  struct Case {
    std::string path;
    std::string says;
  };
  // The loader's own texts; Windows's differ from wine's, so there the name
  // alone is checked.
#if defined(_WIN32)
  const std::string missing_says;
  const std::string text_says;
#else
  const std::string missing_says = "cannot open shared object file: No such file or directory";
  const std::string text_says = "invalid ELF header";
#endif
  const Case cases[] = {
      {dir.Path("missing.so"), missing_says},
      {text, text_says},
      {TestPlugin("no_symbol"), "exports no avalanche_primitive_v1"},
      {TestPlugin("bad_abi"), "interface version 2 is not known"},
      {TestPlugin("block_below_8"), "block bits 4..512 (default 64) not within 8..512"},
      {TestPlugin("block_min_over_max"), "block bits 128..64 (default 64) not within 8..512"},
      {TestPlugin("rounds_above_128"), "rounds 1..129 (default 4) not within 1..128"},
      {TestPlugin("key_default_outside"), "the default lies outside the range"},
      {TestPlugin("null_set_key"), "set_key is a null function"},
      {TestPlugin("null_encrypt"), "encrypt is a null function"},
      {TestPlugin("null_name"), "the primitive has no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ExpectUsageError({"--primitive-lib", c.path},
                     "avalanche-cli: --primitive-lib: " + c.path + ": ", c.says);
  }
}

TEST(PrimitiveLibTest, SettingsOutsideTheLibraryRangesExitTwo) {
  const std::string aes = AVALANCHE_AES_PLUGIN;
  struct Case {
    std::vector<std::string> args;
    std::string begins;
    std::string says;
  };
  const Case cases[] = {
      {{"--primitive", "RC5"}, "avalanche-cli: --primitive", "excludes"},
      {{"--block-bits", "64"},
       "avalanche-cli: --block-bits: 64 is outside the 128 to 128 bits",
       aes},
      {{"--key-bits", "120"}, "avalanche-cli: --key-bits: 120 is outside the 128 to 256 bits", aes},
      {{"--rounds", "15"}, "avalanche-cli: --rounds: 15 is outside the 1 to 14 rounds", aes},
      {{"--rounds", "3-15"}, "avalanche-cli: --rounds: 15 is outside", aes},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--primitive-lib", aes};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[2]);
    ExpectUsageError(args, c.begins, c.says);
  }
}

TEST(PrimitiveLibTest, AnOutputOverTheLibraryIsAUsageError) {
  const TempDir dir;
  const std::string library = dir.Path("aes.so");
  std::filesystem::copy_file(AVALANCHE_AES_PLUGIN, library);
  const std::string bytes = ReadBytes(library);
  const ProcessResult run = Cli({"--primitive-lib", library, "--report", library});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(
      run.err.find("--report " + library + " names the same file as --primitive-lib " + library),
      std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(library), bytes);
}

TEST(PrimitiveLibTest, HelpSaysToNameOnlyATrustedLibrary) {
  const ProcessResult run = Cli({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("--primitive-lib PATH"), std::string::npos);
  EXPECT_NE(run.out.find("Loading runs the library's code: name only a library you trust"),
            std::string::npos);
}

TEST(PrimitiveLibTest, LengthsAndRoundsDefaultToTheLibrarysAndJsonNamesIt) {
  struct Case {
    std::string path;
    std::string name;
    int block_bits, key_bits, rounds;
  };
  const Case cases[] = {
      {AVALANCHE_AES_PLUGIN, "AES", 128, 128, 10},
      {AVALANCHE_WEAK_XOR_PLUGIN, "weak_xor", 64, 64, 1},
  };
  for (const Case& c : cases) {
    const ProcessResult run = Cli({"--primitive-lib", c.path, "--blocks", "20", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto result = nlohmann::json::parse(run.out);
    const auto& settings = result.at("settings");
    EXPECT_EQ(settings.at("primitive"), c.name);
    EXPECT_EQ(settings.at("primitive_lib"), c.path);
    EXPECT_EQ(settings.at("block_bits"), c.block_bits);
    EXPECT_EQ(settings.at("key_bits"), c.key_bits);
    EXPECT_EQ(settings.at("rounds"), c.rounds);
    EXPECT_EQ(result.at("encryptions"), 20 * (c.block_bits + c.key_bits + 2));
  }
}

TEST(PrimitiveLibTest, TheXoredBlockChangesOneBitPerTrial) {
  const ProcessResult run = Cli({"--primitive-lib", AVALANCHE_WEAK_XOR_PLUGIN, "--blocks", "50",
                                 "--keys", "3", "--rounds", "1-2", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const auto& row : nlohmann::json::parse(run.out)) {
    EXPECT_EQ(row.at("T1").get<double>(), 1.0);
    // Of the 128 x 64 (input bit, output bit) pairs only the 128 of the bit
    // each input bit is xored into ever change.
    EXPECT_EQ(row.at("T2").get<double>(), 1.0 / 64);
  }
}

TEST(PrimitiveLibTest, ARefusedKeyExitsOne) {
  const TempDir dir;
  const std::string report = dir.Path("report.txt");
  const ProcessResult run =
      Cli({"--primitive-lib", AVALANCHE_AES_PLUGIN, "--key-bits", "160", "--report", report});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(AVALANCHE_AES_PLUGIN) +
                         ": the primitive refused a key (set_key returned 1)\n");
  EXPECT_FALSE(std::filesystem::exists(report));
}

#if defined(_WIN32)
// The Windows form of the POSIX signal test in cli_outputs_test.cc: a crash
// is an exception nobody handles, and the line names the library and the
// call as the signal's would; no output is left.
TEST(PrimitiveLibTest, APrimitiveThatCrashesNamesItselfAndLeavesNoFile) {
  const struct {
    const char* library;
    const char* says;
  } cases[] = {
      {"crash_in_encrypt", "encrypt crashed (SIGSEGV, segmentation fault)"},
      {"crash_in_set_key", "set_key crashed (SIGSEGV, segmentation fault)"},
      {"abort_in_encrypt", "encrypt crashed (SIGABRT, aborted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const TempDir dir;
    const std::string library = TestPlugin(c.library);
    const ProcessResult outcome =
        Cli({"--primitive-lib", library, "--threads", "4", "--blocks", "2000", "--report",
             dir.Path("r.txt"), "--matrices", dir.Path("m.json"), "--save-inputs",
             dir.Path("sets")});
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_NE(outcome.exit_code, 1);  // not a failure the program reported itself
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, library + ": " + c.says + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Root()));
  }
}
#endif

TEST(PrimitiveLibTest, LoadModeAndTheOutputFilesWorkAsForTheBuiltIns) {
  const TempDir dir;
  const std::string aes = AVALANCHE_AES_PLUGIN;
  const ProcessResult generated =
      Cli({"--primitive-lib", aes, "--blocks", "30", "--rounds", "2", "--save-inputs",
           dir.Path("in"), "--matrices", dir.Path("counts.csv"), "--ideal"});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  // The report, an empty line and the four ideal values.
  EXPECT_EQ(testing::Lines(generated.out).size(), 11U) << generated.out;
  EXPECT_EQ(ReadBytes(dir.Path("counts.csv")).rfind("setting,value\nprimitive,AES\n", 0), 0U);

  std::vector<std::string> load = {
      "--primitive-lib",   aes,          "--rounds",          "2",      "--data",
      dir.Path("in.data"), "--key-file", dir.Path("in.keys"), "--ideal"};
  if (AVALANCHE_PICTURES_BUILT) load.insert(load.end(), {"--heatmap", dir.Path("map.svg")});
  const ProcessResult loaded = Cli(load);
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.out, generated.out);
  if (AVALANCHE_PICTURES_BUILT) {
    EXPECT_NE(ReadBytes(dir.Path("map.svg")).find("AES, 2 rounds, 30 pairs"), std::string::npos);
  }
}

// A name that is not UTF-8 (here Windows-1251, as a library built from a
// Russian source may give) is carried into the JSON files with U+FFFD for
// every byte that is not, as the file names are: never a failure after the
// run. The CSV keeps its bytes.
TEST(PrimitiveLibTest, ANameThatIsNotUtf8ReachesEveryOutput) {
  const TempDir dir;
  std::vector<std::string> args = {
      "--primitive-lib", TestPlugin("cp1251_name"), "--blocks", "5", "--bic", "--json",
      "--matrices",      dir.Path("counts.json")};
  if (AVALANCHE_PICTURES_BUILT) args.insert(args.end(), {"--heatmap", dir.Path("map.svg")});
  const ProcessResult run = Cli(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string replaced;
  for (int i = 0; i < 8; ++i) replaced += "\xEF\xBF\xBD";
  EXPECT_EQ(nlohmann::json::parse(run.out).at("settings").at("primitive"), replaced);
  const auto counts = nlohmann::json::parse(ReadBytes(dir.Path("counts.json")));
  EXPECT_EQ(counts.at("settings").at("primitive"), replaced);
  EXPECT_TRUE(counts.contains("PairCounts"));
  if (AVALANCHE_PICTURES_BUILT) {
    EXPECT_NE(ReadBytes(dir.Path("map.svg")).find(replaced + ", 4 rounds"), std::string::npos);
  }

  const ProcessResult csv = Cli({"--primitive-lib", TestPlugin("cp1251_name"), "--blocks", "5",
                                 "--matrices", dir.Path("counts.csv")});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(ReadBytes(dir.Path("counts.csv"))
                .rfind("setting,value\nprimitive,\xCA\xF3\xE7\xED\xE5\xF7\xE8\xEA\n", 0),
            0U);
}

// Python's csv module reads the matrices file of a library whose name holds
// a comma and quotes, or a line end, back into the name and rows of the
// counts' lengths.
TEST(PrimitiveLibTest, ACsvReaderFindsTheNameAndEveryRowOfTheMatrices) {
#if defined(_WIN32)
  GTEST_SKIP() << "python3 runs on the build machine, where the Windows paths mean nothing";
#endif
  if (testing::RunProcess("/usr/bin/env", {"python3", "--version"}).exit_code != 0) {
    GTEST_SKIP() << "python3 is not installed";
  }
  const char* const kReader =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    rows = list(csv.reader(f))\n"
      "print(json.dumps({'primitive': rows[1], 'rows': len(rows),\n"
      "                  'widths': sorted({len(row) for row in rows})}))\n";
  const TempDir dir;
  for (const auto& [plugin, name] : {std::pair{"csv_quoted_name", "AES,128 \"x\""},
                                     std::pair{"newline_name", "first line\nsecond line"}}) {
    SCOPED_TRACE(plugin);
    const std::string csv = dir.Path(std::string(plugin) + ".csv");
    const ProcessResult run = Cli({"--primitive-lib", TestPlugin(plugin), "--block-bits", "16",
                                   "--key-bits", "8", "--blocks", "5", "--bic", "--matrices", csv});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const ProcessResult read = testing::RunProcess("/usr/bin/env", {"python3", "-c", kReader, csv});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    const auto seen = nlohmann::json::parse(read.out);
    EXPECT_EQ(seen.at("primitive"), nlohmann::json({"primitive", name}));
    // Settings and both matrices, each after an empty record, and the 120
    // pairs of 16 compared bits.
    EXPECT_EQ(seen.at("rows"), 8 + 1 + 17 + 1 + 18 + 1 + 121);
    // Empty records, settings, rows of the 24 columns, pair rows.
    EXPECT_EQ(seen.at("widths"), nlohmann::json({0, 2, 25, 26}));
  }
}

}  // namespace
}  // namespace avalanche
