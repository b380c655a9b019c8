// End-to-end tests of avalanche-cli: the built program is run as a user would.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/common/cpu.h"
#include "core/common/random.h"
#include "core/common/sha256.h"
#include "core/primitives/encrypt_block.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/loaded_library.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"
#include "core/testing/text.h"
#include "core/text/number_format.h"
#include "core/text/report.h"

namespace avalanche {
namespace {

using cli::Cli;
using cli::ExpectUsageError;

using testing::ProcessResult;
using testing::ReadBytes;
using testing::RunProcess;
using testing::TempDir;

// The bytes depend only on size and seed, so a test's input files are the same on every run.
// Different seeds keep the inputs of one test distinct.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  Generator generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(generator.Below(256));
  return bytes;
}

// The output without arguments is compared byte for byte with a stored report, then with a second
// run, then with a run that gives the defaults as options. A change to the generated sets, the
// figures or the report's wording therefore shows here, and the stored file has to change with it.
TEST(CliTest, DefaultRunIsSerpentOnGeneratedSetsAndRepeatable) {
  const ProcessResult first = Cli({});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, ReadBytes(AVALANCHE_TESTDATA "/default_report.txt"));
  EXPECT_EQ(Cli({}).out, first.out);
  // The defaults spelled out give the same run.
  EXPECT_EQ(Cli({"--primitive", "4", "--block-bits", "128", "--key-bits", "256", "--blocks", "100",
                 "--keys", "1", "--rounds", "1"})
                .out,
            first.out);
}

// The generated sets come from the program-wide generator as start-up left
// it, after the draws of PermTable: every primitive's sets keep the digests
// they have had since the table was drawn at start-up.
TEST(CliTest, GeneratedSetsAreTheSameAsEver) {
  TempDir dir;
  const std::string prefix = dir.Path("sets");
  // One pair of digests serves five primitives: their default lengths are 16 bits for blocks and
  // keys alike, and the sets drawn depend on the lengths and counts, not on the primitive.
  // Serpent(full) defaults to 128 and 256 bits and so has digests of its own.
  const std::string digest16_data =
      "153acdae85ea14cfbec33ae81526b1c82c0e2d1a3b46e501e18a8917b3cd0bfd";
  const std::string digest16_keys =
      "aad6f8fc51f08fb8becb05d40b8486aa35809a88ced99a5621824c25e1e2ee16";
  const struct {
    const char* primitive;
    std::string data, keys;
  } cases[] = {
      {"IDEA", digest16_data, digest16_keys},
      {"SkipJack(Table)", digest16_data, digest16_keys},
      {"RC5", digest16_data, digest16_keys},
      {"GOST", digest16_data, digest16_keys},
      {"Serpent(full)", "6690a18c467c0247062656cd95eea9a2baf2189495a433b107055c22ec20f070",
       "354fdc94f0ce6b83301b12b9f8e27a22d4967e211a66034b31f088fc3219e4a7"},
      {"SkipJack2", digest16_data, digest16_keys},
  };
  for (const auto& c : cases) {
    const ProcessResult run =
        Cli({"--primitive", c.primitive, "--blocks", "20", "--keys", "3", "--save-inputs", prefix});
    // Every case saves under the same prefix. Going on after a failed run could mean taking the
    // digests of the files that the case before had left.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Sha256HexOfFile(prefix + ".data"), c.data) << c.primitive;
    EXPECT_EQ(Sha256HexOfFile(prefix + ".keys"), c.keys) << c.primitive;
  }
}

TEST(CliTest, SavedInputsLoadBackToTheSameReport) {
  TempDir dir;
  const std::string prefix = dir.Path("sets");
  // The lower-case name is meant: primitives are accepted in any case.
  for (const char* primitive : {"Serpent(full)", "rc5", "SkipJack2"}) {
    const ProcessResult generated = Cli({"--primitive", primitive, "--blocks", "7", "--keys", "3",
                                         "--rounds", "3", "--save-inputs", prefix});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    // Limits of 0 take every block and key in the files, so the counts of 7 and 3 have to come
    // back from the lengths of the saved files.
    const ProcessResult loaded =
        Cli({"--primitive", primitive, "--blocks", "0", "--keys", "0", "--rounds", "3", "--data",
             prefix + ".data", "--key-file", prefix + ".keys"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_EQ(loaded.out, generated.out) << primitive;
    // 7 blocks and 3 keys make the 21 pairs. Equal outputs alone would not show that the counts
    // and the rounds are the ones asked for.
    EXPECT_NE(generated.out.find(" - 21 шт (3раундов)"), std::string::npos) << generated.out;
  }
}

TEST(CliTest, JsonCarriesTheFiguresExactlyAndTheReport) {
  TempDir dir;
  const std::string report = dir.Path("report.txt");
  // The same run without --json supplies the report lines that the JSON output must carry.
  const ProcessResult text = Cli({"--primitive", "GOST", "--blocks", "20", "--keys", "2"});
  const ProcessResult run =
      Cli({"--primitive", "GOST", "--blocks", "20", "--keys", "2", "--json", "--report", report});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["pairs"], 40);
  // The 20 blocks and 2 keys make 40 pairs, and 34 encryptions for each come to 1360.
  EXPECT_EQ(json["encryptions"], 40 * 34);
  EXPECT_EQ(json["settings"]["primitive"], "GOST");
  EXPECT_EQ(json["settings"]["block_bits"], 16);
  EXPECT_EQ(json["settings"]["key_bits"], 16);
  EXPECT_EQ(json["settings"]["mode"], "generate");
  EXPECT_GE(json["elapsed_seconds"].get<double>(), 0.0);
  const auto lines = json["report"].get<std::vector<std::string>>();
  EXPECT_EQ(lines, testing::Lines(text.out));
  const char* names[] = {"T1", "T2", "T3", "T4"};
  for (size_t i = 0; i < 4; ++i) {
    // The figures start at the third line of the report. Formatting the number parsed from the
    // JSON must give the very text of that line, so the JSON must not lose digits that the report
    // shows.
    EXPECT_EQ(lines[2 + i], std::string(names[i]) + " - " + FormatGeneral(json[names[i]], '.'));
  }
  // The report file is not a plain copy of standard output, so the expected bytes are made from
  // the lines by ReportFileContents.
  EXPECT_EQ(ReadBytes(report), ReportFileContents(lines));
}

TEST(CliTest, DecimalSeparatorOption) {
  const ProcessResult run =
      Cli({"--primitive", "IDEA", "--blocks", "3", "--decimal-separator", ","});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto lines = testing::Lines(run.out);
  ASSERT_EQ(lines.size(), 6U);
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(lines[i].find('.'), std::string::npos) << lines[i];
  // The check for points would also pass if no figure had a fraction; finding a comma shows that
  // the separator was really used.
  EXPECT_NE(run.out.find(','), std::string::npos);
}

// Faults in the arguments exit with 2, whereas failures of the run itself exit with 1. Nothing may
// be printed on standard output, and the message must be a single line that names the option.
TEST(CliTest, UsageErrorsNameTheOptionAndExitTwo) {
  // named is the option to be found in the message, which need not be the one given: --data
  // without --key-file must name the missing --key-file, and the other way round. PrimitiveCount()
  // is one past the last number, as the numbers start at 0, and stays so when the list grows.
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--blocks", "many"}, "--blocks"},
      {{"--blocks", "99999999999"}, "--blocks"},
      {{"--block-bits", "7"}, "--block-bits"},
      {{"--key-bits", "513"}, "--key-bits"},
      {{"--rounds", "0"}, "--rounds"},
      {{"--rounds", "129"}, "--rounds"},
      {{"--primitive", "AES"}, "--primitive"},
      {{"--primitive", std::to_string(PrimitiveCount())}, "--primitive"},  // past the list
      {{"--data", "x"}, "--key-file"},
      {{"--key-file", "x"}, "--data"},
      {{"--decimal-separator", ",,"}, "--decimal-separator"},
      {{"--threads", "0"}, "--threads"},
      {{"--threads", "1025"}, "--threads"},
  };
  for (const auto& c : cases) {
    const ProcessResult run = Cli(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// Numbers are plain decimal: leading zeros never make them octal, and a limit
// takes the whole int range.
TEST(CliTest, ReadsNumbersAsPlainDecimal) {
  TempDir dir;
  // One file serves as data and as keys. At the default lengths of 128 and 256 bits its 64 bytes
  // are 4 blocks and 2 keys, so even a limit of 2147483647 leaves at most 8 pairs to count.
  const std::string data = dir.Write("data", RandomBytes(64, 3));
  // Load mode, so that limits of any sign run at once.
  const std::vector<std::string> load = {"--data", data, "--key-file", data, "--json"};
  // As octal, 010 would be 8 and 08 would not be a number at all, so these values tell the two
  // readings apart. The smallest int is written as -2147483647 - 1 because 2147483648, the literal
  // in the direct form, does not fit a 32-bit int.
  const struct {
    std::vector<std::string> args;
    const char* setting;  // nullptr: the value is not among the printed settings
    nlohmann::json value;
  } cases[] = {
      {{"--blocks", "010"}, "blocks", 10},
      {{"--blocks", "-010"}, "blocks", -10},
      {{"--blocks", "2147483647"}, "blocks", 2147483647},
      {{"--blocks", "-2147483648"}, "blocks", -2147483647 - 1},
      {{"--keys", "08"}, "keys", 8},
      {{"--block-bits", "016"}, "block_bits", 16},
      {{"--key-bits", "0024"}, "key_bits", 24},
      {{"--rounds", "0000000003"}, "rounds", 3},
      {{"--primitive", "03"}, "primitive", "GOST"},
      {{"--threads", "09"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = load;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = Cli(args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // A failed run prints no JSON, and parsing its output would throw and hide the other cases.
    // The --threads case has no setting to look up and is judged by its exit code alone.
    if (c.setting != nullptr && run.exit_code == 0) {
      EXPECT_EQ(nlohmann::json::parse(run.out)["settings"][c.setting], c.value);
    }
  }
}

// Values that could be misread (a base prefix, a '+', spaces, an exponent, a
// separator that looks like part of a number) or that name no file are usage
// errors that quote the option and its value.
TEST(CliTest, RefusesValuesThatCannotMeanWhatTheyLookLike) {
  TempDir dir;
  // A real file for the other option of the pair, so that the empty value is the only fault in
  // those cases.
  const std::string data = dir.Write("data", RandomBytes(64, 4));
  // The expected text is the whole message, so the value must be quoted exactly as typed, spaces
  // included. 2147483648 is a plain decimal number but one past the largest int, which is why it
  // gets the range message instead.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--blocks", "0x10"}, "--blocks: '0x10' is not a plain decimal integer"},
      {{"--blocks", "+16"}, "--blocks: '+16' is not a plain decimal integer"},
      {{"--blocks", "1e3"}, "--blocks: '1e3' is not a plain decimal integer"},
      {{"--blocks", "-"}, "--blocks: '-' is not a plain decimal integer"},
      {{"--keys", " 2"}, "--keys: ' 2' is not a plain decimal integer"},
      {{"--keys", "2 "}, "--keys: '2 ' is not a plain decimal integer"},
      {{"--block-bits", "0x10"}, "--block-bits: '0x10' is not a plain decimal integer"},
      {{"--key-bits", "+16"}, "--key-bits: '+16' is not a plain decimal integer"},
      {{"--threads", "0x2"}, "--threads: '0x2' is not a plain decimal integer"},
      {{"--blocks", "2147483648"},
       "--blocks: Value 2147483648 not in range -2147483648 to 2147483647"},
      {{"--data", "", "--key-file", data}, "--data: an empty value names no file"},
      {{"--data", data, "--key-file", ""}, "--key-file: an empty value names no file"},
      {{"--save-inputs", ""}, "--save-inputs: an empty value names no file"},
      {{"--report", ""}, "--report: an empty value names no file"},
      {{"--matrices", ""}, "--matrices: an empty value names no file"},
      {{"--heatmap", ""}, "--heatmap: an empty value names no file"},
      {{"--rounds", "1-2", "--plot", ""}, "--plot: an empty value names no file"},
      {{"--decimal-separator", "5"},
       "--decimal-separator: '5' is not one printable ASCII character other than a digit, '+', "
       "'-', 'E' or 'e'"},
      {{"--decimal-separator", "E"},
       "--decimal-separator: 'E' is not one printable ASCII character other than a digit, '+', "
       "'-', 'E' or 'e'"},
      {{"--decimal-separator", "e"},
       "--decimal-separator: 'e' is not one printable ASCII character other than a digit, '+', "
       "'-', 'E' or 'e'"},
      {{"--decimal-separator", "+"},
       "--decimal-separator: '+' is not one printable ASCII character other than a digit, '+', "
       "'-', 'E' or 'e'"},
      {{"--decimal-separator", "-"},
       "--decimal-separator: '-' is not one printable ASCII character other than a digit, '+', "
       "'-', 'E' or 'e'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectUsageError(c.args, std::string("avalanche-cli: ") + c.message + "\n");
  }
}

// A run as counted on every core and on 1, 2, 3 and 7 threads: the pairs are
// split among the workers differently each time, the outputs stay the same.
struct ThreadCountCase {
  // Becomes part of the test's name through the generator function at the end of the suite's
  // instantiation.
  std::string name;
  std::vector<std::string> args;
  // A report has 6 lines, while the table of the plain sweep over 2-4 has 4 for its 3 round
  // counts.
  size_t lines;           // what the run prints: the report or the sweep's table
  // Looked up at the start of a line and followed by a comma, so it must be the exact first field
  // of a row.
  std::string csv_holds;  // the last block of the matrices file
};

// Googletest finds this by argument-dependent lookup and prints the case by its name. Without it,
// a failure would show the raw bytes of the struct.
void PrintTo(const ThreadCountCase& c, std::ostream* out) {
  *out << c.name;
}

// Every instruction set the processor has counts the same: the report,
// the verdict with the pair counts, and the matrices file, for Serpent's
// lengths and others, one round and many.
TEST(CliTest, EveryInstructionSetGivesTheSameOutputs) {
  // Each instruction set writes a file of its own here, and the next entry of runs writes over it.
  const TempDir dir;
  const std::vector<std::vector<std::string>> runs = {
      {"--primitive", "Serpent(full)", "--rounds", "1", "--blocks", "40", "--keys", "3"},
      {"--primitive", "Serpent(full)", "--rounds", "32", "--blocks", "20", "--keys", "3"},
      {"--primitive", "Serpent(full)", "--block-bits", "104", "--key-bits", "300", "--rounds", "5",
       "--blocks", "20", "--keys", "2"},
      {"--primitive", "SkipJack2", "--rounds", "32", "--blocks", "50", "--keys", "2"},
  };
  for (const auto& run : runs) {
    std::string plain_json;
    std::string plain_matrices;
    // The loop relies on kPortable being supported and coming before the others in kEveryIsa: its
    // round stores the outputs that the later rounds are compared with. An instruction set tried
    // earlier would be compared with empty strings.
    for (const Isa isa : kEveryIsa) {
      if (!IsaSupported(isa)) continue;
      const std::string name(IsaName(isa));
      SCOPED_TRACE(run[1] + " " + run[3] + ", " + name);
      const std::string matrices = dir.Path(name + ".json");
      std::vector<std::string> args = run;
      args.insert(args.end(), {"--bic", "--verdict", "--json", "--matrices", matrices});
      // The environment variable, not an option, tells the program which instruction set to count
      // with.
      const ProcessResult outcome = Cli(args, {"AVALANCHE_ISA=" + name});
      ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
      const std::string json = cli::WithoutTimes(nlohmann::json::parse(outcome.out)).dump();
      if (isa == Isa::kPortable) {
        plain_json = json;
        plain_matrices = ReadBytes(matrices);
        continue;
      }
      EXPECT_EQ(json, plain_json);
      EXPECT_EQ(ReadBytes(matrices), plain_matrices);
    }
  }
}

class EveryThreadCountTest : public ::testing::TestWithParam<ThreadCountCase> {};

// Counts once without --threads and takes that as the reference. It first checks that this output
// has the expected shape, so that the comparisons with it cannot pass on empty or wrong output,
// and then repeats the run on fixed thread counts.
TEST_P(EveryThreadCountTest, GivesTheSameOutputs) {
  const TempDir dir;
  struct Outputs {
    std::string text;
    std::string csv;
    nlohmann::json json;
  };
  // Runs the program twice for one thread count, first for the text and the matrices file, then
  // for the JSON. An empty string leaves --threads out, which means every core.
  const auto counted = [&](const std::string& threads) {
    std::vector<std::string> args = GetParam().args;
    if (!threads.empty()) args.insert(args.end(), {"--threads", threads});
    // The thread count is part of the name (m.csv, m1.csv, m2.csv), so no run writes over
    // another's file.
    const std::string csv = dir.Path("m" + threads + ".csv");
    std::vector<std::string> text_args = args;
    text_args.insert(text_args.end(), {"--matrices", csv});
    Outputs outputs;
    outputs.text = cli::CliOk(text_args);  // and nothing on stderr: no progress bar off a terminal
    outputs.csv = ReadBytes(csv);
    // Added only now, after text_args was copied from args, so the first run prints text and the
    // second prints JSON.
    args.emplace_back("--json");
    outputs.json = cli::WithoutTimes(nlohmann::json::parse(cli::CliOk(args)));
    return outputs;
  };
  const Outputs all_cores = counted("");
  EXPECT_EQ(testing::Lines(all_cores.text).size(), GetParam().lines) << all_cores.text;
  // The newline and the comma around the name make this match a whole first field and not part of
  // some other text.
  EXPECT_NE(all_cores.csv.find("\n" + GetParam().csv_holds + ","), std::string::npos);
  for (const char* threads : {"1", "2", "3", "7"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const Outputs outputs = counted(threads);
    EXPECT_EQ(outputs.text, all_cores.text);
    EXPECT_EQ(outputs.csv, all_cores.csv);
    EXPECT_EQ(outputs.json, all_cores.json);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EveryThreadCountTest,
    ::testing::Values(ThreadCountCase{"Serpent32Rounds",
                                      {"--blocks", "30", "--keys", "2", "--rounds", "32"},
                                      6,
                                      "DistCounts"},
                      ThreadCountCase{"IdeaSweep",
                                      {"--primitive", "IDEA", "--blocks", "200", "--keys", "9",
                                       "--rounds", "2-4"},
                                      4,
                                      "DistCounts"},
                      ThreadCountCase{"PrimitiveLibrarySweep",
                                      {"--primitive-lib", AVALANCHE_AES_PLUGIN, "--blocks", "60",
                                       "--keys", "2", "--rounds", "1-3", "--key-bits", "256"},
                                      4,
                                      "DistCounts"},
                      ThreadCountCase{"SerpentSweepWithVerdictAndBic",
                                      {"--primitive", "Serpent(full)", "--blocks", "60", "--keys",
                                       "3", "--rounds", "1-2", "--verdict", "--bic"},
                                      6,
                                      "PairCounts"}),
    [](const ::testing::TestParamInfo<ThreadCountCase>& param_info) {
      // Googletest takes this as the suffix of the test's name, so the names have to be unique and
      // made of letters and digits.
      return param_info.param.name;
    });

// Looks for pieces of the help text rather than the whole of it, so the layout may change freely.
// The second list is stricter: it fixes the exact wording of the defaults and of the primitives'
// names and numbers.
TEST(CliTest, HelpListsEveryOptionWithItsDefault) {
  const ProcessResult run = Cli({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* option :
       {"--primitive", "--block-bits", "--key-bits", "--blocks", "--keys", "--rounds", "--data",
        "--key-file", "--save-inputs", "--report", "--decimal-separator", "--json", "--threads",
        "Serpent(full)", "100"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  // The texts made from the list of primitives, which the manual page and
  // the bash completion are made from in turn.
  for (const char* text :
       {"--primitive TEXT=Serpent(full)",
        "IDEA, SkipJack(Table), RC5, GOST, Serpent(full), SkipJack2 (any case) or 0-5\n",
        "Block length in bits [default: 128 for Serpent(full), else 16, or the library's]\n",
        "Key length in bits [default: 256 for Serpent(full), else 16, or the library's]\n",
        "--rounds N|A-B=1 "}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

// Each case passes the check of its arguments and fails in the run, so it exits with 1, prints
// nothing on standard output and gives its message on one line of standard error. The directory is
// looked at once, after every case has run.
TEST(CliTest, RunFailuresPrintTheShownMessageAndLeaveNoReport) {
  TempDir dir;
  const std::string data = dir.Write("data", RandomBytes(64, 1));
  const std::string empty = dir.Write("empty", "");
  // One byte less than a default block of 128 bits, so the file holds no whole block.
  const std::string short_data = dir.Write("short", RandomBytes(15, 2));
  const std::string report = dir.Path("out.txt");
  const std::string no_limit = "No limit (0 or less) applies only with --data.";
  // A failure that concerns one file names it by its option.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--data", dir.Path("missing"), "--key-file", data},
       "--data " + dir.Path("missing") + ": File not found."},
      {{"--data", data, "--key-file", empty}, "--key-file " + empty + ": Range check error."},
      {{"--data", short_data, "--key-file", data}, "--data " + short_data + ": Range check error."},
      {{"--data", dir.Path(""), "--key-file", data},
       "--data " + dir.Path("") + ": File access denied."},
      {{"--data", data, "--key-file", data, "--blocks", "0", "--report", dir.Path("no/out.txt")},
       "--report " + dir.Path("no/out.txt") + ": File not found."},
      {{"--data", data, "--key-file", data, "--report", dir.Path("")},
       "--report " + dir.Path("") + ": File access denied."},
      // No limit in generate mode fails as drawing the sets fails on it.
      {{"--blocks", "0"}, "--blocks 0: Integer overflow. " + no_limit},
      {{"--keys", "-5"}, "--keys -5: Integer overflow. " + no_limit},
      {{"--blocks", "0", "--keys", "0"}, "--blocks 0 and --keys 0: Integer overflow. " + no_limit},
      {{"--primitive", "IDEA", "--block-bits", "8", "--blocks", "-1"},
       "--blocks -1: Out of memory. " + no_limit},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Adds the shared report path only where the case has none of its own. A second --report would
    // be a usage error with exit code 2, and the failure under test would not be reached.
    if (std::find(args.begin(), args.end(), "--report") == args.end()) {
      args.insert(args.end(), {"--report", report});
    }
    const ProcessResult run = Cli(args);
    EXPECT_EQ(run.exit_code, 1) << c.message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(report));
  // Counts the entries of the directory itself. A leftover of any name raises the count above 3,
  // which the check for out.txt alone would miss.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()),
                          std::filesystem::directory_iterator()),
            3);  // the three inputs; no temporary or half-written file
}

// A run of more trials than can be counted (pairs × (block bits + key bits)
// over 2147483647) fails before any set is drawn or pair counted. The
// primitive ends the process at its first key, so a run that began counting
// would not exit with 1.
TEST(CliTest, RunsOfTooManyTrialsFailBeforeTheirCounting) {
  TempDir dir;
  // This library must be loaded before the failure, as two of the messages below quote its default
  // lengths, but it must not be given a key.
  const std::string aborting =
      std::string(AVALANCHE_TEST_PLUGIN_DIR) + "/aborting" + testing::kLibrarySuffix;
  // 8193 blocks and 8192 keys of 16 bits: 67117056 pairs × 32 bits.
  const std::string data = dir.Write("data", RandomBytes(2 * 8193, 5));
  const std::string keys = dir.Write("keys", RandomBytes(2 * 8192, 6));
  const std::string report = dir.Path("out.txt");
  // The common end of the two messages for loaded files, which differ only in the number of pairs.
  const std::string sixteen = "16 + 16) input bits are more than 2147483647 trials.";
  // The messages name the source of the counts: --blocks and --keys when the sets are generated,
  // the two files when they are loaded. In the third case the product, 2147483647 × 3 =
  // 6442450941, must be printed in full, so it must not wrap at 32 bits.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      // The library's default lengths, 64 + 64 bits: 16777215 pairs at most.
      {{"--blocks", "16777216"},
       "--blocks 16777216 and --keys 1: Integer overflow. 16777216 pairs × (64 + 64) input bits "
       "are more than 2147483647 trials."},
      {{"--blocks", "4096", "--keys", "4097"},
       "--blocks 4096 and --keys 4097: Integer overflow. 16781312 pairs × (64 + 64) input bits "
       "are more than 2147483647 trials."},
      // The pairs themselves past 32 bits.
      {{"--blocks", "2147483647", "--keys", "3"},
       "--blocks 2147483647 and --keys 3: Integer overflow. 6442450941 pairs × (64 + 64) input "
       "bits are more than 2147483647 trials."},
      {{"--block-bits", "16", "--key-bits", "16", "--data", data, "--key-file", keys, "--blocks",
        "0", "--keys", "0"},
       "--data " + data + " and --key-file " + keys + ": Integer overflow. 67117056 pairs × (" +
           sixteen},
      // A limit of --data's blocks, still too many with every key.
      {{"--block-bits", "16", "--key-bits", "16", "--data", data, "--key-file", keys, "--blocks",
        "8192", "--keys", "0", "--rounds", "1-3", "--verdict", "--json"},
       "--data " + data + " and --key-file " + keys + ": Integer overflow. 67108864 pairs × (" +
           sixteen},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--primitive-lib", aborting, "--report", report};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = Cli(args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + "\n");
  }
  // Checked once for every case, since they all name the same report.
  EXPECT_FALSE(std::filesystem::exists(report));
}

// Every option that takes a value takes it once, and a round range that is
// neither a count nor A-B is quoted whole.
TEST(CliTest, UsageErrorsQuoteTheTextsAsGiven) {
  // Repeating an option is an error even when both values are equal, as with --key-bits 16, and it
  // is reported before any value is read: '5' and 'x' are quoted although x is no number. The
  // number 6 is one past the last primitive.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--primitive", "IDEA", "--primitive", "GOST"},
       "--primitive given twice: 'IDEA' and 'GOST'"},
      {{"--primitive-lib", "a.so", "--primitive-lib", "b.so"},
       "--primitive-lib given twice: 'a.so' and 'b.so'"},
      {{"--block-bits", "16", "--block-bits", "32"}, "--block-bits given twice: '16' and '32'"},
      {{"--key-bits", "16", "--key-bits", "16"}, "--key-bits given twice: '16' and '16'"},
      {{"--blocks", "5", "--blocks", "x"}, "--blocks given twice: '5' and 'x'"},
      {{"--keys", "2", "--keys", "3"}, "--keys given twice: '2' and '3'"},
      {{"--rounds", "1", "--rounds", "2-4"}, "--rounds given twice: '1' and '2-4'"},
      {{"--data", "d", "--key-file", "k", "--data", "e"}, "--data given twice: 'd' and 'e'"},
      {{"--data", "d", "--key-file", "k", "--key-file", "l"},
       "--key-file given twice: 'k' and 'l'"},
      {{"--save-inputs", "a", "--save-inputs", "b"}, "--save-inputs given twice: 'a' and 'b'"},
      {{"--report", "a.txt", "--report", "b.txt"}, "--report given twice: 'a.txt' and 'b.txt'"},
      {{"--decimal-separator", ",", "--decimal-separator", "."},
       "--decimal-separator given twice: ',' and '.'"},
      {{"--matrices", "a.csv", "--matrices", "b.json"},
       "--matrices given twice: 'a.csv' and 'b.json'"},
      {{"--heatmap", "a.png", "--heatmap", "b.png"}, "--heatmap given twice: 'a.png' and 'b.png'"},
      {{"--bic", "--heatmap-bic", "a.png", "--heatmap-bic", "b.svg"},
       "--heatmap-bic given twice: 'a.png' and 'b.svg'"},
      {{"--plot", "a.png", "--plot", "b.png"}, "--plot given twice: 'a.png' and 'b.png'"},
      {{"--verdict", "--alpha", "0.1", "--alpha", "0.2"}, "--alpha given twice: '0.1' and '0.2'"},
      {{"--seed", "1", "--seed", "1"}, "--seed given twice: '1' and '1'"},
      {{"--threads", "2", "--threads", "4"}, "--threads given twice: '2' and '4'"},
      // Any form, any number of times; the repetition comes before the
      // values' own faults.
      {{"--rounds", "1-2", "--plot=a.png", "--plot", "", "--plot", "c.svg"},
       "--plot given 3 times: 'a.png', '' and 'c.svg'"},
      {{"--blocks", "x", "--threads", "0", "--threads", "0"}, "--threads given twice: '0' and '0'"},
      {{"--rounds", "-3"}, "--rounds: '-3' is not a round count or a range A-B"},
      {{"--rounds", "3-"}, "--rounds: '3-' is not a round count or a range A-B"},
      {{"--rounds", "1-2-3"}, "--rounds: '1-2-3' is not a round count or a range A-B"},
      {{"--rounds", ""}, "--rounds: '' is not a round count or a range A-B"},
      {{"--primitive", "AES"},
       "--primitive: 'AES' is not one of IDEA, SkipJack(Table), RC5, GOST, Serpent(full), "
       "SkipJack2 or 0 to 5"},
      {{"--primitive", "6"},
       "--primitive: '6' is not one of IDEA, SkipJack(Table), RC5, GOST, Serpent(full), "
       "SkipJack2 or 0 to 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectUsageError(c.args, std::string("avalanche-cli: ") + c.message + "\n");
  }
}

// Arguments and paths outside any one code page (Cyrillic and Latin
// letters together) name their files as written, and standard output has the
// same bytes whatever the files are called.
TEST(CliTest, PathsOfAnyLettersNameTheirFiles) {
  // Needs three things to hold at once: the files have exactly the names given, the output does
  // not depend on those names, and such paths work for reading as well as for writing.
  TempDir dir;
  const std::string report = dir.Path("отчёт ü.txt");
  const std::string matrices = dir.Path("счёт ü.json");
  const ProcessResult named =
      Cli({"--primitive", "IDEA", "--blocks", "20", "--report", report, "--matrices", matrices});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  // Comparing the whole listing shows that the names came out unchanged and that nothing else was
  // left behind. The data file is written further down because it would appear here as a third
  // name.
  EXPECT_EQ(testing::SortedNames(dir.Root()),
            (std::vector<std::string>{"отчёт ü.txt", "счёт ü.json"}));
  EXPECT_EQ(named.out, cli::CliOk({"--primitive", "IDEA", "--blocks", "20"}));
  // The report file starts with an empty line, and its text is in a one-byte code page whatever
  // letters its path has.
  EXPECT_EQ(ReadBytes(report).substr(0, 6), "\r\n\xC2\xF1\xE5\xE3");  // "\r\nВсег" in CP1251
  // The one file is given as both data and keys, so each of the two options has to open such a
  // path.
  const std::string data = dir.Write("данные ü.bin", RandomBytes(64, 3));
  const ProcessResult loaded =
      Cli({"--primitive", "IDEA", "--rounds", "2", "--data", data, "--key-file", data});
  EXPECT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.err, "");
}

// The same measurement by an independent implementation of the whole run.
TEST(CliTest, AgreesWithTheReferenceImplementation) {
#if defined(_WIN32)
  GTEST_SKIP() << "the reference model runs in the build machine's python3, where the Windows "
                  "paths mean nothing";
#endif
  // env looks python3 up in PATH. A machine without it skips the test instead of failing it.
  if (RunProcess("/usr/bin/env", {"python3", "--version"}).exit_code != 0) {
    GTEST_SKIP() << "python3 is not installed";
  }
  TempDir dir;
  const std::string data = dir.Write("data", RandomBytes(400, 11));
  const std::string keys = dir.Write("keys", RandomBytes(300, 12));
  auto table = std::make_unique<TPermTable>();
  // Rebuilds the permutation table from its fixed seed and writes it out as raw memory, so the
  // reference works with the same table instead of having to draw one.
  Generator generator(kPermTableSeed);
  BuildPermTable(*table, generator);
  const std::string perm_table = dir.Write(
      "perm", std::string_view(reinterpret_cast<const char*>(table->data()), sizeof(TPermTable)));
  // The counts are limits on the two files and stay within their 400 and 300 bytes: the three
  // 128-bit blocks take 48 bytes, for example. Besides the usual lengths there are some that are
  // no whole bytes, such as the 12-bit and 100-bit keys.
  const struct {
    const char* primitive;
    int block_bits, key_bits, blocks, keys, rounds;
  } cases[] = {
      {"IDEA", 16, 16, 40, 3, 2},          {"SkipJack(Table)", 16, 16, 30, 4, 5},
      {"RC5", 24, 12, 20, 5, 3},           {"GOST", 8, 16, 50, 2, 4},
      {"SkipJack2", 16, 16, 40, 3, 2},     {"Serpent(full)", 128, 256, 3, 1, 32},
      {"Serpent(full)", 64, 100, 2, 2, 3}, {"IDEA", 32, 40, 4, 3, 1},
  };
  for (const auto& c : cases) {
    // Both programs take these options in the same spelling, so one list guarantees that they are
    // asked for the same measurement.
    const std::vector<std::string> common = {"--primitive",  c.primitive,
                                             "--block-bits", std::to_string(c.block_bits),
                                             "--key-bits",   std::to_string(c.key_bits),
                                             "--blocks",     std::to_string(c.blocks),
                                             "--keys",       std::to_string(c.keys),
                                             "--rounds",     std::to_string(c.rounds),
                                             "--data",       data,
                                             "--key-file",   keys};
    std::vector<std::string> cli_args = common;
    const std::string matrices = dir.Path("matrices.json");
    cli_args.insert(cli_args.end(), {"--json", "--matrices", matrices});
    const ProcessResult cli = Cli(cli_args);
    ASSERT_EQ(cli.exit_code, 0) << cli.err;
    std::vector<std::string> ref_args = {AVALANCHE_REFERENCE_SCRIPT};
    ref_args.insert(ref_args.end(), common.begin(), common.end());
    // These go to the reference alone, just as --json and --matrices go to the program alone.
    ref_args.insert(ref_args.end(), {"--perm-table", perm_table, "--rounding", "extended"});
    // The lambda is called on the spot to put python3 ahead of the script and its options, because
    // env runs its first argument as the command.
    const ProcessResult ref = RunProcess("/usr/bin/env", [&] {
      std::vector<std::string> args = {"python3"};
      args.insert(args.end(), ref_args.begin(), ref_args.end());
      return args;
    }());
    // The failure message carries the script's standard error, which is where Python prints a
    // traceback.
    ASSERT_EQ(ref.exit_code, 0) << ref.err;
    const auto ours = nlohmann::json::parse(cli.out);
    const auto theirs = nlohmann::json::parse(ref.out);
    SCOPED_TRACE(c.primitive);
    EXPECT_EQ(ours["pairs"], theirs["pairs"]);
    // The reference repeats the rounding steps of the program, so the figures
    // agree bit for bit and the report lines character for character.
    for (const char* figure : {"T1", "T2", "T3", "T4"}) {
      EXPECT_EQ(ours[figure].get<double>(), theirs[figure].get<double>()) << figure;
    }
    const auto our_lines = ours["report"].get<std::vector<std::string>>();
    const auto their_lines = theirs["lines"].get<std::vector<std::string>>();
    ASSERT_EQ(our_lines.size(), 6U);
    EXPECT_EQ(our_lines, their_lines);
    // The counts behind the figures, cell by cell.
    const auto our_matrices = nlohmann::json::parse(ReadBytes(matrices));
    // The reference gives bare counts without a row number, so the number of the first row is
    // checked against constants: 1 for FlipCounts, 0 for DistCounts.
    EXPECT_EQ(our_matrices["FlipCounts"]["first_row"], 1);
    EXPECT_EQ(our_matrices["FlipCounts"]["counts"], theirs["flip_counts"]);
    EXPECT_EQ(our_matrices["DistCounts"]["first_row"], 0);
    EXPECT_EQ(our_matrices["DistCounts"]["counts"], theirs["dist_counts"]);
  }
}

}  // namespace
}  // namespace avalanche
