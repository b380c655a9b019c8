// Runs the built avalanche-cli as a user would and checks what it prints and
// writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/cli_test_support.h"
#include "core/testing/text.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/process.h"
#include "core/testing/temp_dir.h"

namespace avalanche::cli {
namespace {

namespace fs = std::filesystem;
using avalanche::testing::ProcessResult;
using avalanche::testing::ReadBytes;
using avalanche::testing::RunProcess;
using avalanche::testing::TempDir;

// Runs the program as a child process and judges it by its exit code, its two output streams and
// the files it leaves. Much of the checking sets one run against another: a sweep over several
// round counts must agree with separate runs of those counts, as table rows, JSON objects or file
// bytes. Tests that expect success go through RunOk, which appends shared settings, while those
// that expect failure call the program directly. The Linux tests copy the executable into
// directories of their own, because the place it runs from decides where it looks for the picture
// module.
class CliBinaryTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.Path(name); }

  // Runs with the shared settings added and expects success.
  std::string RunOk(std::vector<std::string> args) const {
    // These go after the caller's arguments, so a test passes only what it varies. 12 blocks under
    // 2 keys make the 24 tested blocks that the report's heading shows, and the fixed separator
    // keeps the text independent of the environment's locale.
    for (const char* base :
         {"--primitive", "RC5", "--blocks", "12", "--keys", "2", "--decimal-separator", ","}) {
      args.emplace_back(base);
    }
    return CliOk(args);
  }

  // GoogleTest builds a new fixture for each test, so file names can repeat between tests, and a
  // test can check that the directory is still empty.
  TempDir dir_;
};

using testing::Fields;
using testing::Lines;

// The text after " - " of the lines that begin with prefix, in order.
std::vector<std::string> Values(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> values;
  for (const auto& line : lines) {
    // rfind with position 0 matches only at the start of the line, so "T1" does not pick up "Ideal
    // T1". A matching line must contain " - ": for "T1 - 0,5" the separator is found at 2 and the
    // value is taken from 5.
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(line.find(" - ") + 3));
  }
  return values;
}

TEST_F(CliBinaryTest, SweepTableRowsAreTheSeparateRuns) {
  const auto table = Lines(RunOk({"--rounds", "2-5", "--ideal"}));
  // Stops the test here on a wrong count, since the code below indexes up to table[5].
  ASSERT_EQ(table.size(), 6u);  // header, rounds 2..5, ideal
  EXPECT_EQ(Fields(table[0]), (std::vector<std::string>{"rounds", "T1", "T2", "T3", "T4"}));
  for (int rounds = 2; rounds <= 5; ++rounds) {
    SCOPED_TRACE(rounds);
    const auto report = Lines(RunOk({"--rounds", std::to_string(rounds)}));
    std::vector<std::string> expected = {std::to_string(rounds)};
    for (const char* figure : {"T1", "T2", "T3", "T4"}) {
      const auto values = Values(report, figure);
      ASSERT_EQ(values.size(), 1u);
      expected.push_back(values[0]);
    }
    // The header is row 0 and the sweep starts at 2, so the row for a round count sits at that
    // count minus one: 2 rounds in table[1], 5 rounds in table[4].
    EXPECT_EQ(Fields(table[static_cast<size_t>(rounds - 1)]), expected);
  }
  // The ideal row is what --ideal prints under a single report.
  const auto single = Lines(RunOk({"--rounds", "4", "--ideal"}));
  std::vector<std::string> ideal = {"ideal"};
  for (const char* figure : {"Ideal T1", "Ideal T2", "Ideal T3", "Ideal T4"}) {
    const auto values = Values(single, figure);
    ASSERT_EQ(values.size(), 1u);
    ideal.push_back(values[0]);
  }
  EXPECT_EQ(Fields(table[5]), ideal);
  // Equal lengths show that the columns are padded to a common width, the header and the ideal row
  // included.
  for (const auto& line : table) EXPECT_EQ(line.size(), table[0].size()) << line;
  // One header and four round counts make 5 lines of 5 fields, 25 in all; an ideal row would raise
  // that to 30.
  EXPECT_EQ(Fields(RunOk({"--rounds", "2-5"})).size(), 5u * 5u);  // no ideal row unasked
}

TEST_F(CliBinaryTest, OneRoundCountKeepsTheSixLineReport) {
  const auto plain = Lines(RunOk({"--rounds", "3", "--report", File("plain.txt")}));
  ASSERT_EQ(plain.size(), 6u);
  EXPECT_EQ(plain[0], "");
  EXPECT_EQ(plain[1], "Всего тестировано разных блоков - 24 шт (3раундов)");
  const auto with_ideal = Lines(RunOk({"--rounds", "3", "--ideal", "--report", File("ideal.txt")}));
  // The six report lines, a blank line and the four ideal figures make 11.
  ASSERT_EQ(with_ideal.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(with_ideal.begin(), with_ideal.begin() + 6), plain);
  EXPECT_EQ(with_ideal[6], "");
  EXPECT_EQ(Values(with_ideal, "Ideal T").size(), 4u);
  // The report file knows nothing of the extra lines, and a sweep leaves the
  // last round count's report there.
  RunOk({"--rounds", "1-3", "--report", File("sweep.txt")});
  // The sweep 1-3 ends at 3, the round count of the two single runs, so one expected text serves
  // all three files.
  const std::string report = ReadBytes(File("plain.txt"));
  EXPECT_EQ(ReadBytes(File("ideal.txt")), report);
  EXPECT_EQ(ReadBytes(File("sweep.txt")), report);
  EXPECT_NE(report.find("\r\n"), std::string::npos);
}

TEST_F(CliBinaryTest, JsonSweepIsAnArrayOfSingleRunObjects) {
  auto sweep = nlohmann::json::parse(RunOk({"--rounds", "1-3", "--json"}));
  ASSERT_TRUE(sweep.is_array());
  ASSERT_EQ(sweep.size(), 3u);
  for (int rounds = 1; rounds <= 3; ++rounds) {
    SCOPED_TRACE(rounds);
    auto single = nlohmann::json::parse(RunOk({"--rounds", std::to_string(rounds), "--json"}));
    // A reference into the sweep, so the erase below changes the array element itself. The array
    // has no header, so 1 round is at index 0.
    auto& row = sweep[static_cast<size_t>(rounds - 1)];
    // The time differs from run to run and has to go before the comparison. Erasing an absent key
    // does nothing, so its presence is checked first.
    ASSERT_TRUE(row.contains("elapsed_seconds"));
    row.erase("elapsed_seconds");
    single.erase("elapsed_seconds");
    EXPECT_EQ(row, single);
    EXPECT_EQ(row.at("settings").at("rounds"), rounds);
    // The ideal figures are expected here although --ideal was not passed.
    ASSERT_TRUE(row.contains("ideal"));
    for (const char* figure : {"T1", "T2", "T3", "T4"}) {
      // RunOk asks for a decimal comma, yet the figures must stay JSON numbers and not become
      // strings.
      EXPECT_TRUE(row.at("ideal").at(figure).is_number_float());
    }
  }
}

TEST_F(CliBinaryTest, SweepFilesHoldTheLastRoundCount) {
  if (!AVALANCHE_PICTURES_BUILT) GTEST_SKIP() << "built without the pictures";
  RunOk({"--rounds", "1-3", "--matrices", File("sweep.csv"), "--heatmap", File("sweep.png"),
         "--plot", File("plot.svg")});
  RunOk({"--rounds", "3", "--matrices", File("single.csv"), "--heatmap", File("single.png")});
  EXPECT_EQ(ReadBytes(File("sweep.csv")), ReadBytes(File("single.csv")));
  EXPECT_EQ(ReadBytes(File("sweep.png")), ReadBytes(File("single.png")));
  // The eight bytes of the PNG signature. Without this check, two equal files that are not
  // pictures would pass the comparison above.
  EXPECT_EQ(ReadBytes(File("single.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
  const std::string svg = ReadBytes(File("plot.svg"));
  EXPECT_NE(svg.find("<svg width=\"980\" height=\"560\""), std::string::npos);
  // The upper-case ending checks that the format is chosen without regard to case, and the range
  // 2-4 must leave 4 as the round count in the matrices file.
  RunOk({"--rounds", "2-4", "--plot", File("plot.PNG"), "--matrices", File("m.json")});
  EXPECT_EQ(ReadBytes(File("plot.PNG")).substr(0, 4), "\x89PNG");
  EXPECT_EQ(nlohmann::json::parse(ReadBytes(File("m.json"))).at("settings").at("rounds"), 4);
}

#if defined(__linux__)
// Qt comes with the picture module, loaded only to draw: a copy of the
// program without the module beside it runs, and fails only when asked for a
// picture.
TEST_F(CliBinaryTest, OnlyPicturesNeedThePictureModule) {
  const fs::path alone = dir_.Path("alone");
  fs::create_directory(alone);
  const fs::path program = alone / "avalanche-cli";
  fs::copy_file(AVALANCHE_CLI_PATH, program);
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);

  // With this variable set, glibc's loader lists the shared libraries and exits without running
  // the program. Finding libc.so proves that a list was printed; otherwise the search for Qt would
  // pass on empty output.
  const ProcessResult libraries = RunProcess(program.string(), {}, {"LD_TRACE_LOADED_OBJECTS=1"});
  EXPECT_NE(libraries.out.find("libc.so"), std::string::npos) << libraries.out;
  EXPECT_EQ(libraries.out.find("Qt"), std::string::npos) << libraries.out;

  const std::vector<std::string> run = {"--primitive", "RC5", "--blocks", "12", "--keys", "2"};
  const ProcessResult plain = RunProcess(program.string(), run);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, Cli(run).out);

  // Both options run with a range because --plot is refused without one, and that usage error
  // would exit with 2 before the module mattered.
  for (const auto& [option, file] : {std::pair{"--heatmap", "h.png"}, {"--plot", "p.svg"}}) {
    SCOPED_TRACE(option);
    auto args = run;
    args.insert(args.end(), {"--rounds", "1-2", option, File(file)});
    const ProcessResult drawing = RunProcess(program.string(), args);
    EXPECT_EQ(drawing.exit_code, 1);
    EXPECT_NE(drawing.err.find("Cannot load the picture module: "), std::string::npos)
        << drawing.err;
    EXPECT_NE(drawing.err.find("avalanche-plot.so"), std::string::npos) << drawing.err;
    EXPECT_FALSE(fs::exists(File(file)));
  }
}

// A copy of the program at path, executable.
void CopyProgram(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(AVALANCHE_CLI_PATH, path);
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

// A picture without the module fails before any work. The data file is a
// FIFO that nobody writes, so a program that read its inputs first would wait
// until `timeout` ends it.
TEST_F(CliBinaryTest, AMissingPictureModuleFailsBeforeTheInputsAreRead) {
  const fs::path program = dir_.Path("alone/avalanche-cli");
  CopyProgram(program);
  const fs::path outputs = dir_.Path("outputs");
  fs::create_directory(outputs);
  const std::string data = dir_.Path("blocks.data");
  // Opening a FIFO for reading blocks until a writer appears. With an ordinary file here, reading
  // the inputs too early would go unnoticed.
  ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
  const std::string keys = dir_.Write("keys.bin", std::string(8, '\x5a'));
  // This output exists before the run, so the test can tell whether a failing run truncates,
  // replaces or removes it.
  const std::string kept = (outputs / "kept.png").string();
  dir_.Write("outputs/kept.png", "an earlier picture");

  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the message starts with
  };
  const std::string heatmap = (outputs / "h.svg").string();
  const std::string plot = (outputs / "p.png").string();
  const std::string bic = (outputs / "b.png").string();
  // The last case asks for a report and matrices as well as two pictures. The message must name
  // --heatmap, and the two outputs that need no module must not appear either.
  const Case cases[] = {
      {{"--heatmap", kept}, "--heatmap " + kept},
      {{"--rounds", "1-2", "--plot", plot}, "--plot " + plot},
      {{"--bic", "--heatmap-bic", bic}, "--heatmap-bic " + bic},
      {{"--report", (outputs / "r.txt").string(), "--matrices", (outputs / "m.csv").string(),
        "--heatmap", heatmap, "--plot", plot, "--rounds", "1-2"},
       "--heatmap " + heatmap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    // The first argument is timeout's limit in seconds, followed by the command to run. timeout
    // passes on the command's own exit code unless the limit is reached.
    std::vector<std::string> args = {"10", program.string(), "--primitive", "RC5", "--data",
                                     data, "--key-file",     keys};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult outcome = RunProcess("/usr/bin/timeout", args);
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;  // 124: waited on the FIFO
    EXPECT_EQ(outcome.out, "");
    const std::string named = c.named + ": Cannot load the picture module: neither ";
    EXPECT_EQ(outcome.err.rfind(named, 0), 0u) << outcome.err;
    // The program is in alone/, so the installed place is looked up from the parent of its
    // directory: alone/../lib/avalanche.
    EXPECT_NE(outcome.err.find(dir_.Path("lib/avalanche/avalanche-plot.so")), std::string::npos)
        << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(testing::SortedNames(outputs), std::vector<std::string>{"kept.png"});
    EXPECT_EQ(ReadBytes(kept), "an earlier picture");
  }
}

// The installed layout, <prefix>/lib/avalanche beside <prefix>/bin, comes
// before a module beside the program, which only the build tree has.
TEST_F(CliBinaryTest, TheInstalledModuleComesBeforeOneBesideTheProgram) {
  if (!AVALANCHE_PICTURES_BUILT) GTEST_SKIP() << "built without the pictures";
  const fs::path prefix = dir_.Path("prefix");
  const fs::path program = prefix / "bin/avalanche-cli";
  CopyProgram(program);
  const fs::path beside = prefix / "bin/avalanche-plot.so";
  // This file cannot be loaded, so the first run can succeed only if the installed module is tried
  // before it.
  dir_.Write("prefix/bin/avalanche-plot.so", "not a module");
  const fs::path installed = prefix / "lib/avalanche/avalanche-plot.so";
  fs::create_directories(installed.parent_path());
  fs::copy_file(fs::path(AVALANCHE_CLI_PATH).parent_path() / "avalanche-plot.so", installed);

  const std::string picture = File("h.png");
  const std::vector<std::string> args = {"--primitive", "RC5",       "--blocks",
                                         "12",          "--heatmap", picture};
  const ProcessResult installed_run = RunProcess(program.string(), args);
  EXPECT_EQ(installed_run.exit_code, 0) << installed_run.err;
  EXPECT_EQ(ReadBytes(picture).substr(0, 4), "\x89PNG");

  // With the installed module gone, the search must reach the file beside the program, and the
  // error must name it. The first picture is removed too, so that the final check speaks of the
  // second run alone.
  fs::remove(installed);
  fs::remove(picture);
  const ProcessResult beside_run = RunProcess(program.string(), args);
  EXPECT_EQ(beside_run.exit_code, 1);
  EXPECT_NE(beside_run.err.find("Cannot load the picture module: " + beside.string()),
            std::string::npos)
      << beside_run.err;
  EXPECT_FALSE(fs::exists(picture));
}
#endif

TEST_F(CliBinaryTest, UsageErrorsExitWithTwoAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The matrices case appears twice because the message has the temporary path in its middle: one
  // entry matches the text before the path, the other the text after it.
  const Case cases[] = {
      {{"--rounds", "0"}, "--rounds: Value 0 not in range 1 to 128"},
      {{"--rounds", "5-3"}, "--rounds: the range 5-3 runs backwards"},
      {{"--rounds", "1-x"}, "--rounds: '1-x' is not a round count or a range A-B"},
      {{"--rounds", "1-2", "--matrices", File("m.txt")}, "--matrices: '"},
      {{"--rounds", "1-2", "--matrices", File("m.txt")}, "m.txt' must end in .csv or .json"},
      {{"--heatmap", File("h.jpg")}, "h.jpg' must end in .png or .svg"},
      {{"--plot", File("p.png")}, "--plot: needs a round range"},
      {{"--plot", File("p.gif"), "--rounds", "1-2"}, "p.gif' must end in .png or .svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult outcome = Cli(c.args);
    // Wrong usage exits with 2, whereas a missing picture module exits with 1.
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  // The output paths in the cases lie in this directory, so a file created before the arguments
  // were refused would show up here.
  EXPECT_TRUE(fs::is_empty(dir_.Root()));
}

TEST_F(CliBinaryTest, HelpNamesTheNewOptions) {
  const ProcessResult outcome = Cli({"--help"});
  EXPECT_EQ(outcome.exit_code, 0);
  for (const char* option : {"--rounds", "--ideal", "--matrices", "--heatmap", "--plot"}) {
    EXPECT_NE(outcome.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace avalanche::cli
