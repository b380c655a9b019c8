// Round sweeps as a user runs them: every row of a sweep is what a run of
// that round count alone prints, and the files a sweep writes are the last
// round count's, for every built-in primitive, with and without --bic, on
// several thread counts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"

namespace avalanche::cli {
namespace {

using avalanche::testing::ReadBytes;
using avalanche::testing::TempDir;

// The tests take run[1] as the primitive's name for their traces, so --primitive and its value
// must come first in run. Both first and last belong to the range.
struct SweepCase {
  std::vector<std::string> run;  // primitive and lengths
  int first;
  int last;
};

// The list is built at the first call and lives until the program ends, so the reference returned
// stays valid.
const std::vector<SweepCase>& SweepCases() {
  static const std::vector<SweepCase> cases = {
      {{"--primitive", "IDEA", "--blocks", "6", "--keys", "2"}, 1, 4},
      {{"--primitive", "SkipJack(Table)", "--block-bits", "24", "--blocks", "5", "--keys", "2"},
       126,
       128},
      {{"--primitive", "RC5", "--key-bits", "40", "--blocks", "5", "--keys", "2"}, 3, 6},
      {{"--primitive", "GOST", "--blocks", "6", "--keys", "2"}, 1, 3},
      {{"--primitive", "Serpent(full)", "--blocks", "3", "--keys", "2"}, 30, 34},
      {{"--primitive", "Serpent(full)", "--block-bits", "100", "--key-bits", "64", "--blocks", "3",
        "--keys", "2"},
       1,
       3},
      {{"--primitive", "SkipJack2", "--blocks", "6", "--keys", "2"}, 2, 5},
  };
  return cases;
}

// Takes args by value, so the caller's vector is left as it was and calls can be nested to add
// options in steps.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Runs each range once on one thread, compares every element with a separate run of that round
// count, then repeats the sweep on more threads against the first result.
TEST(CliSweepTest, EveryRowIsTheRunOfItsRoundCount) {
  for (const SweepCase& c : SweepCases()) {
    SCOPED_TRACE(c.run[1] + " " + std::to_string(c.first) + "-" + std::to_string(c.last));
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--bic", "--verdict"}}) {
      SCOPED_TRACE(extra.empty() ? "plain" : "--bic --verdict");
      const std::string range = std::to_string(c.first) + "-" + std::to_string(c.last);
      // Times differ from run to run, so both sides of each comparison go through WithoutTimes
      // first.
      const nlohmann::json sweep = WithoutTimes(nlohmann::json::parse(
          CliOk(With(c.run, With(extra, {"--rounds", range, "--json", "--threads", "1"})))));
      // A range of 126-128 must give 3 elements. The test stops here if the size is off, as the
      // loop below indexes the array by round count.
      ASSERT_EQ(sweep.size(), static_cast<size_t>(c.last - c.first + 1));
      for (int rounds = c.first; rounds <= c.last; ++rounds) {
        SCOPED_TRACE(rounds);
        const nlohmann::json single = WithoutTimes(nlohmann::json::parse(
            CliOk(With(c.run, With(extra, {"--rounds", std::to_string(rounds), "--json"})))));
        // Element 0 belongs to the first round count: in 126-128, round count 127 is element 1.
        EXPECT_EQ(sweep[static_cast<size_t>(rounds - c.first)], single);
      }
      for (const char* threads : {"2", "7"}) {
        EXPECT_EQ(WithoutTimes(nlohmann::json::parse(CliOk(With(
                      c.run, With(extra, {"--rounds", range, "--json", "--threads", threads}))))),
                  sweep)
            << threads << " threads";
      }
    }
  }
}

// Pairs a sweep with a run of its last round count alone, such as 30-34 with 34, and compares the
// matrices files the two write.
TEST(CliSweepTest, TheMatricesAreTheLastRoundCounts) {
  TempDir dir;
  for (const SweepCase& c : SweepCases()) {
    SCOPED_TRACE(c.run[1]);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--bic"}}) {
      SCOPED_TRACE(extra.empty() ? "plain" : "--bic");
      for (const char* kind : {".json", ".csv"}) {
        // The extension selects the format of the file, and so which of the two comparisons below
        // applies.
        const std::string sweep_file = dir.Path(std::string("sweep") + kind);
        const std::string single_file = dir.Path(std::string("single") + kind);
        CliOk(With(c.run,
                   With(extra, {"--rounds", std::to_string(c.first) + "-" + std::to_string(c.last),
                                "--matrices", sweep_file})));
        CliOk(With(c.run,
                   With(extra, {"--rounds", std::to_string(c.last), "--matrices", single_file})));
        if (std::string(kind) == ".csv") {
          EXPECT_EQ(ReadBytes(sweep_file), ReadBytes(single_file));
        } else {
          // The settings name the range; all else is the last round count's.
          nlohmann::json sweep = nlohmann::json::parse(ReadBytes(sweep_file));
          nlohmann::json single = nlohmann::json::parse(ReadBytes(single_file));
          // Checked before the keys are erased, as the comparison of the whole files no longer
          // sees them.
          EXPECT_EQ(sweep["settings"]["first_rounds"], c.first);
          EXPECT_EQ(sweep["settings"]["sweep"], true);
          // The two settings go from both files, since the single run has values of its own for
          // them. Whatever else differs still fails the comparison.
          for (const char* key : {"first_rounds", "sweep"}) {
            sweep["settings"].erase(key);
            single["settings"].erase(key);
          }
          EXPECT_EQ(sweep, single);
        }
      }
    }
  }
}

}  // namespace
}  // namespace avalanche::cli
