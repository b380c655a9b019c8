// Runs the built avalanche-cli on every instruction set this processor has
// (AVALANCHE_ISA) and checks that the paths print and write the same.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/common/cpu.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"

namespace avalanche::cli {
namespace {

using avalanche::testing::ProcessResult;
using avalanche::testing::ReadBytes;
using avalanche::testing::TempDir;

// What one path printed with --bic --verdict --json (without its times) and
// wrote with --matrices into a CSV and a JSON file.
struct RunOutputs {
  nlohmann::json printed;
  std::string matrices_csv;
  std::string matrices_json;
};

// Makes three runs with the same forced instruction set: one for the printed JSON, one for the CSV
// and one for the JSON file. The set's name is part of the file names, so several sets can share
// dir without overwriting each other.
RunOutputs RunOn(Isa isa, const std::vector<std::string>& args, const TempDir& dir) {
  const std::string name(IsaName(isa));
  const std::string env = "AVALANCHE_ISA=" + name;
  std::vector<std::string> printing = args;
  printing.insert(printing.end(), {"--bic", "--verdict", "--json"});
  const ProcessResult printed = Cli(printing, {env});
  EXPECT_EQ(printed.exit_code, 0) << name << " " << printed.err;
  EXPECT_EQ(printed.err, "") << name;
  std::vector<std::string> writing = args;
  const std::string csv = dir.Path(name + ".csv");
  const std::string json = dir.Path(name + ".json");
  writing.insert(writing.end(), {"--matrices", csv});
  EXPECT_EQ(Cli(writing, {env}).exit_code, 0) << name;
  // The last argument is still the CSV path, so replacing it turns the same command into the JSON
  // run. --bic must be added after this, or back() would be that option instead of the path.
  writing.back() = json;
  writing.push_back("--bic");
  EXPECT_EQ(Cli(writing, {env}).exit_code, 0) << name;
  return {WithoutTimes(nlohmann::json::parse(printed.out)), ReadBytes(csv), ReadBytes(json)};
}

TEST(CliIsaTest, EveryInstructionSetPrintsAndWritesTheSame) {
  const std::vector<std::vector<std::string>> runs = {
      {"--primitive", "IDEA", "--blocks", "300", "--keys", "2"},
      {"--primitive", "RC5", "--rounds", "32", "--blocks", "100"},
      {"--primitive", "IDEA", "--block-bits", "9", "--key-bits", "21", "--rounds", "3"},
      {"--primitive", "RC5", "--block-bits", "40", "--key-bits", "12", "--rounds", "2"},
      {"--primitive", "IDEA", "--rounds", "1-4", "--blocks", "200"},
      {"--primitive", "GOST", "--rounds", "5"},
      {"--primitive", "SkipJack(Table)", "--rounds", "2"},
      {"--primitive", "SkipJack2", "--rounds", "3"},
      {"--primitive", "Serpent(full)", "--rounds", "2", "--blocks", "20"},
  };
  for (const auto& args : runs) {
    // Labels failures with the primitive and the number of arguments, which tells apart the runs
    // that share a primitive.
    SCOPED_TRACE(args[1] + " " + std::to_string(args.size()));
    TempDir dir;
    const RunOutputs portable = RunOn(Isa::kPortable, args, dir);
    // Guards the comparisons below, since two empty files would also be equal.
    EXPECT_FALSE(portable.matrices_csv.empty());
    for (const Isa isa : kEveryIsa) {
      // The portable run is the reference already, and a set this processor lacks cannot be run.
      if (isa == Isa::kPortable || !IsaSupported(isa)) continue;
      const RunOutputs other = RunOn(isa, args, dir);
      EXPECT_EQ(other.printed, portable.printed) << IsaName(isa);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full, as
      // EXPECT_EQ would.
      EXPECT_TRUE(other.matrices_csv == portable.matrices_csv) << IsaName(isa);
      EXPECT_TRUE(other.matrices_json == portable.matrices_json) << IsaName(isa);
    }
  }
}

}  // namespace
}  // namespace avalanche::cli
