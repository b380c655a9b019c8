// avalanche-cli --shard: a part of a run's pairs, counted on the run's sets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"

namespace avalanche::cli {
namespace {

using avalanche::testing::ProcessResult;
using avalanche::testing::TempDir;

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A shard reports its own pairs and the run's lengths and counts; the
// report's pair count is the shard's.
TEST(CliShardTest, ReportAndJsonDescribeTheShard) {
  const std::vector<std::string> run = {"--primitive", "GOST", "--blocks", "5", "--keys", "2"};
  const auto json = nlohmann::json::parse(CliOk(With(run, {"--shard", "2/3", "--json"})));
  EXPECT_EQ(json["settings"]["shard"], "2/3");
  EXPECT_EQ(json["block_count"], 5);
  EXPECT_EQ(json["key_count"], 2);
  EXPECT_EQ(json["pairs"], 3);  // 3..6 of 10
  EXPECT_EQ(json["encryptions"], 3 * 34);
  EXPECT_EQ(json["report"][1], "Всего тестировано разных блоков - 3 шт (1раундов)");
  const auto whole = nlohmann::json::parse(CliOk(With(run, {"--json"})));
  EXPECT_FALSE(whole["settings"].contains("shard"));
  // The only shard of one is the run.
  const auto one = nlohmann::json::parse(CliOk(With(run, {"--shard", "1/1", "--json"})));
  EXPECT_EQ(one["T4"], whole["T4"]);
  EXPECT_EQ(one["report"], whole["report"]);
}

// The trial limit holds for the shard's own pairs: a run past it is counted
// in shards, and a shard past it fails before any set is drawn.
TEST(CliShardTest, TheTrialLimitAppliesToEachShard) {
  const ProcessResult too_big =
      Cli({"--blocks", "5592406", "--keys", "2", "--shard", "1/2", "--threads", "2"});
  EXPECT_EQ(too_big.exit_code, 1);
  EXPECT_EQ(too_big.err,
            "--blocks 5592406 and --keys 2 with --shard 1/2: Integer overflow. 5592406 pairs of "
            "shard 1/2 × (128 + 256) input bits are more than 2147483647 trials.\n");
  const ProcessResult whole = Cli({"--primitive", "GOST", "--blocks", "67108864", "--keys", "1"});
  EXPECT_EQ(whole.exit_code, 1);
  EXPECT_NE(whole.err.find("Integer overflow"), std::string::npos) << whole.err;
  // 67,108,864 pairs of 16/16 bits are one more than a run may count; each
  // of its shards is within the limit (the last of 64 is counted here, on
  // the sets of the whole run).
  const ProcessResult part = Cli(
      {"--primitive", "GOST", "--blocks", "67108864", "--keys", "1", "--shard", "64/64", "--json"});
  ASSERT_EQ(part.exit_code, 0) << part.err;
  EXPECT_EQ(nlohmann::json::parse(part.out)["pairs"], 1048576);
}

TEST(CliShardTest, RefusesAShardWithoutPairsAndAMalformedShard) {
  const ProcessResult empty =
      Cli({"--primitive", "GOST", "--blocks", "2", "--keys", "2", "--shard", "3/5"});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err,
            "--shard 3/5: Range check error. 4 pairs make no 5 shards of a pair or more.\n");
  TempDir dir;
  const std::string data = dir.Write("d.bin", std::string(6, 'a'));
  const std::string keys = dir.Write("k.bin", std::string(2, 'b'));
  const ProcessResult loaded = Cli({"--primitive", "GOST", "--data", data, "--key-file", keys,
                                    "--blocks", "0", "--keys", "0", "--shard", "2/4"});
  EXPECT_EQ(loaded.exit_code, 1);
  EXPECT_EQ(loaded.err,
            "--shard 2/4: Range check error. 3 pairs make no 4 shards of a pair or more.\n");
  ExpectUsageError({"--shard", "5/4"}, "--shard: shard 5 of 4: K is at most N");
  ExpectUsageError({"--shard", "1/2", "--shard", "2/2"}, "--shard given twice: '1/2' and '2/2'");
}

}  // namespace
}  // namespace avalanche::cli
