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

// sha256sum's digest of the file at path.
std::string Sha256Sum(const std::string& path) {
  const ProcessResult run = avalanche::testing::RunProcess("/usr/bin/sha256sum", {path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out.substr(0, 64);
}

nlohmann::ordered_json MatricesSettings(const std::vector<std::string>& args) {
  TempDir dir;
  const std::string matrices = dir.Path("m.json");
  CliOk(With(args, {"--matrices", matrices}));
  return nlohmann::ordered_json::parse(avalanche::testing::ReadBytes(matrices))["settings"];
}

// The matrices JSON names the sample its counts come from: the seed, or the
// loaded files with the digests of their bytes (of a stream, of the bytes
// held), the shard, the library and its digest, the round range and --bic.
TEST(CliShardTest, MatricesJsonNamesItsSample) {
  const auto generated = MatricesSettings({"--primitive", "GOST", "--blocks", "5", "--keys", "2",
                                           "--seed", "9", "--shard", "2/3", "--bic"});
  EXPECT_EQ(generated.dump(),
            R"({"primitive":"GOST","block_bits":16,"key_bits":16,"rounds":1,"block_count":5,)"
            R"("key_count":2,"pairs":3,"format_version":1,"first_rounds":1,"sweep":false,)"
            R"("bic":true,"samples":[{"mode":"generate","seed":9,"blocks":5,"keys":2,)"
            R"("block_count":5,"key_count":2,"shard_count":3,"shards":[2],"pairs":3}]})");
  const auto fixed_seed = MatricesSettings({"--primitive", "GOST", "--rounds", "2-3"});
  EXPECT_EQ(fixed_seed["samples"][0]["seed"], nullptr);
  EXPECT_EQ(fixed_seed["samples"][0]["shards"], nlohmann::ordered_json::array({1}));
  EXPECT_EQ(fixed_seed["first_rounds"], 2);
  EXPECT_EQ(fixed_seed["rounds"], 3);
  EXPECT_EQ(fixed_seed["sweep"], true);

  TempDir dir;
  const std::string data = dir.Write("d.bin", std::string("abcdefghij"));
  const std::string keys = dir.Write("k.bin", std::string("0123"));
  // Two of the data file's five blocks are counted; its digest is of all of it.
  const auto loaded = MatricesSettings(
      {"--primitive", "GOST", "--data", data, "--key-file", keys, "--blocks", "2", "--keys", "0"});
  const nlohmann::ordered_json& sample = loaded["samples"][0];
  EXPECT_EQ(sample["mode"], "load");
  EXPECT_FALSE(sample.contains("seed"));
  EXPECT_EQ(sample["data"], data);
  EXPECT_EQ(sample["key_file"], keys);
  EXPECT_EQ(sample["data_sha256"],
            "72399361da6a7754fec986dca5b7cbaf1c810a28ded4abaf56b2106d06cb78b0");
  EXPECT_EQ(sample["key_file_sha256"],
            "1be2e452b46d7a0d9656bbb1f768e8248eba1b75baed65f5d99eafa948899a6a");
  EXPECT_EQ(sample["blocks"], 2);
  EXPECT_EQ(sample["keys"], 0);
  EXPECT_EQ(sample["block_count"], 2);
  EXPECT_EQ(sample["key_count"], 2);

  const std::string fifo = dir.Path("keys.fifo");
  const auto streamed = [&] {
    const ProcessResult run =
        CliInShell("mkfifo " + fifo + " && (printf 0123 > " + fifo + " &) &&",
                   {"--primitive", "GOST", "--data", data, "--key-file", fifo, "--blocks", "2",
                    "--keys", "1", "--matrices", dir.Path("s.json")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return nlohmann::json::parse(avalanche::testing::ReadBytes(dir.Path("s.json")));
  }();
  // Of the stream only the first key was held.
  EXPECT_EQ(streamed["settings"]["samples"][0]["key_file_sha256"],
            "938db8c9f82c8cb58d3f3ef4fd250036a48d26a712753d2fde5abd03a85cabf4");

  const auto library =
      MatricesSettings({"--primitive-lib", AVALANCHE_WEAK_XOR_PLUGIN, "--blocks", "3"});
  EXPECT_EQ(library["primitive_lib"], AVALANCHE_WEAK_XOR_PLUGIN);
  EXPECT_EQ(library["primitive_lib_sha256"], Sha256Sum(AVALANCHE_WEAK_XOR_PLUGIN));
}

}  // namespace
}  // namespace avalanche::cli
