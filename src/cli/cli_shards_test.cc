// avalanche-cli --shard: a part of a run's pairs, counted on the run's sets.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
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
#if defined(_WIN32)
// Windows's own SHA-256 (CNG), as the independent check sha256sum is on Linux.
std::string Sha256Sum(const std::string& path) {
  const std::string bytes = avalanche::testing::ReadBytes(path);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0), 0);
  EXPECT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), 0);
  std::string copy = bytes;
  EXPECT_EQ(BCryptHashData(hash, reinterpret_cast<PUCHAR>(copy.data()),
                           static_cast<ULONG>(copy.size()), 0),
            0);
  EXPECT_EQ(BCryptFinishHash(hash, digest, sizeof digest, 0), 0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}
#else
std::string Sha256Sum(const std::string& path) {
  const ProcessResult run = avalanche::testing::RunProcess("/usr/bin/sha256sum", {path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out.substr(0, 64);
}
#endif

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
            R"("key_count":2,"pairs":3,"format_version":2,"first_rounds":1,"sweep":false,)"
            R"("bic":true,"samples":[{"mode":"generate","seed":9,"blocks":5,"keys":2,)"
            R"("block_count":5,"key_count":2,"shard_count":3,"shards":[2],"pairs":3,)"
            R"("every_trial":true,"block_trials":10,"key_trials":10,)"
            R"("distinct_block_trials":160,"distinct_key_trials":160,"distinct_keys":2,)"
            R"("key_fingerprints":["36ee42ba3c4b0a4c","b0dbcd38200082cb"]}]})");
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

#if !defined(_WIN32)  // a FIFO fed from the shell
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
#endif

  const auto library =
      MatricesSettings({"--primitive-lib", AVALANCHE_WEAK_XOR_PLUGIN, "--blocks", "3"});
  EXPECT_EQ(library["primitive_lib"], AVALANCHE_WEAK_XOR_PLUGIN);
  EXPECT_EQ(library["primitive_lib_sha256"], Sha256Sum(AVALANCHE_WEAK_XOR_PLUGIN));
}

using avalanche::testing::ReadBytes;

// The JSON text of stdout without "elapsed_seconds", the one field that
// differs from run to run.
std::string WithoutTime(const std::string& json_text) {
  auto json = nlohmann::ordered_json::parse(json_text);
  json.erase("elapsed_seconds");
  return json.dump(1);
}

// The outputs of one run or merge, each a file in dir under its own prefix.
struct Outputs {
  std::string stdout_text, json, report, matrices, heatmap, heatmap_bic;
};

// The output files, with bic the heatmap of the BIC counts too.
std::vector<std::string> OutputArgs(const TempDir& dir, const std::string& prefix, bool bic) {
  std::vector<std::string> args = {"--report", dir.Path(prefix + ".txt"), "--matrices",
                                   dir.Path(prefix + ".json")};
#if AVALANCHE_PICTURES_BUILT
  args.insert(args.end(), {"--heatmap", dir.Path(prefix + ".png")});
  if (bic) args.insert(args.end(), {"--heatmap-bic", dir.Path(prefix + "-bic.svg")});
#else
  (void)bic;
#endif
  return args;
}

Outputs Collect(const TempDir& dir, const std::string& prefix, const std::string& stdout_text,
                const std::string& json) {
  return {stdout_text,
          WithoutTime(json),
          ReadBytes(dir.Path(prefix + ".txt")),
          ReadBytes(dir.Path(prefix + ".json")),
          ReadBytes(dir.Path(prefix + ".png")),
          ReadBytes(dir.Path(prefix + "-bic.svg"))};
}

// The command line of merge over files, with args after them.
std::vector<std::string> Merge(const std::vector<std::string>& files,
                               const std::vector<std::string>& args = {}) {
  std::vector<std::string> all = {"merge"};
  all.insert(all.end(), files.begin(), files.end());
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Merging the N shards of a run gives its outputs byte for byte (the time
// aside): stdout as text and as JSON, the report file, the matrices (which
// merge again) and the heatmap; for generated and loaded sets, with --bic
// and --verdict, BIC counts that N does not divide.
TEST(CliMergeTest, TheShardsOfARunMergeToTheRun) {
  TempDir inputs;
  std::string data_bytes, key_bytes;
  for (int i = 0; i < 90; ++i) data_bytes += static_cast<char>(i * 37 + 5);
  for (int i = 0; i < 40; ++i) key_bytes += static_cast<char>(i * 11 + 3);
  const std::string data = inputs.Write("d.bin", data_bytes);
  const std::string keys = inputs.Write("k.bin", key_bytes);
  struct Case {
    std::vector<std::string> run;    // besides the outputs
    std::vector<std::string> shown;  // the options of what is shown, for merge too
    std::vector<int> shard_counts;
  };
  const Case cases[] = {
      {{"--primitive", "GOST", "--rounds", "4", "--blocks", "7", "--keys", "3", "--bic"},
       {"--verdict"},
       {1, 2, 3, 4}},
      {{"--primitive", "Serpent(full)", "--rounds", "3", "--blocks", "10", "--seed", "77"},
       {"--verdict", "--ideal"},
       {3}},
      {{"--primitive", "RC5", "--rounds", "2", "--data", data, "--key-file", keys, "--blocks", "0",
        "--keys", "0", "--bic"},
       {"--verdict", "--alpha", "0.01"},
       {2, 3}},
      {{"--primitive-lib", AVALANCHE_WEAK_XOR_PLUGIN, "--blocks", "5", "--keys", "2"},
       {"--ideal"},
       {4}},
      {{"--primitive", "SkipJack2", "--rounds", "5", "--blocks", "11"}, {}, {2, 4}},
      // 600 blocks of 16 bits repeat: the verdict judges distinct trials.
      {{"--primitive", "IDEA", "--rounds", "3", "--blocks", "600", "--keys", "3", "--seed", "4",
        "--bic"},
       {"--verdict"},
       {3}},
  };
  for (const Case& c : cases) {
    for (const int n : c.shard_counts) {
      SCOPED_TRACE(::testing::Message() << c.run[1] << " in " << n << " shards");
      TempDir dir;
      const auto run_args = With(c.run, c.shown);
      const std::string whole_text = CliOk(With(run_args, {"--decimal-separator", ","}));
      const bool bic = std::find(c.run.begin(), c.run.end(), "--bic") != c.run.end();
      const std::string whole_json =
          CliOk(With(With(run_args, OutputArgs(dir, "whole", bic)), {"--json"}));
      const Outputs whole = Collect(dir, "whole", whole_text, whole_json);
      std::vector<std::string> shards;
      for (int k = 1; k <= n; ++k) {
        shards.push_back(dir.Path("shard" + std::to_string(k) + ".json"));
        CliOk(With(c.run, {"--shard", std::to_string(k) + "/" + std::to_string(n), "--matrices",
                           shards.back()}));
      }
      // The files in any order give the same union.
      std::vector<std::string> reversed(shards.rbegin(), shards.rend());
      const std::string merged_text =
          CliOk(Merge(reversed, With(c.shown, {"--decimal-separator", ","})));
      const std::string merged_json =
          CliOk(Merge(shards, With(With(c.shown, OutputArgs(dir, "merged", bic)), {"--json"})));
      const Outputs merged = Collect(dir, "merged", merged_text, merged_json);
      EXPECT_EQ(merged.stdout_text, whole.stdout_text);
      EXPECT_EQ(merged.json, whole.json);
      EXPECT_EQ(merged.report, whole.report);
      EXPECT_EQ(merged.matrices, whole.matrices);
      EXPECT_EQ(merged.heatmap, whole.heatmap);
      EXPECT_EQ(merged.heatmap_bic, whole.heatmap_bic);
#if AVALANCHE_PICTURES_BUILT
      EXPECT_FALSE(whole.heatmap.empty());
      EXPECT_EQ(whole.heatmap_bic.empty(), !bic);
#endif
      // The CSV of the matrices too.
      CliOk(With(c.run, {"--matrices", dir.Path("whole.csv")}));
      CliOk(Merge(shards, {"--matrices", dir.Path("merged.csv")}));
      EXPECT_EQ(ReadBytes(dir.Path("merged.csv")), ReadBytes(dir.Path("whole.csv")));
      // The merged matrices are the run's, and merge again to the same.
      const std::string again = CliOk(Merge({dir.Path("merged.json")}, c.shown));
      EXPECT_EQ(again, CliOk(run_args));
    }
  }
}

// Inputs that repeat make trials that repeat; the verdict judges the
// distinct ones. A shard alone, or a part of the shards, cannot say which
// those are, and runs whose keys meet may share trials: --verdict refuses
// them, and says so.
TEST(CliMergeTest, TheVerdictJudgesDistinctTrialsOnly) {
  TempDir dir;
  const std::vector<std::string> run = {"--primitive", "IDEA", "--rounds", "3",
                                        "--blocks",    "600",  "--keys",   "3"};
  const auto json = nlohmann::json::parse(CliOk(With(run, {"--seed", "4", "--verdict", "--json"})));
  for (const char* name : {"block", "key"}) {
    const auto& judged = json["verdict"][name];
    SCOPED_TRACE(name);
    EXPECT_LT(judged["pairs_judged"].get<int64_t>(), 1800);
    EXPECT_GT(judged["pairs_judged"].get<int64_t>(), 1600);
    EXPECT_LT(judged["distinct_trials"].get<int64_t>(), 1800 * 16);
    EXPECT_GE(judged["distinct_trials"].get<int64_t>(), 16 * judged["pairs_judged"].get<int64_t>());
  }
  EXPECT_EQ(json["verdict"]["keys"], 3);
  const std::string text = CliOk(With(run, {"--seed", "4", "--verdict"}));
  EXPECT_NE(text.find(" distinct pairs of 3 keys, alpha 1E-6)"), std::string::npos) << text;

  const ProcessResult shard = Cli(With(run, {"--seed", "4", "--verdict", "--shard", "1/2"}));
  EXPECT_EQ(shard.exit_code, 2);
  EXPECT_EQ(shard.out, "");
  EXPECT_EQ(
      shard.err.rfind("avalanche-cli: --verdict with --shard 1/2: the run's inputs repeat", 0), 0U)
      << shard.err;

  std::vector<std::string> shards;
  for (const char* k : {"1/3", "2/3", "3/3"}) {
    shards.push_back(dir.Path(std::string("s") + k[0] + ".json"));
    CliOk(With(run, {"--seed", "4", "--shard", k, "--matrices", shards.back()}));
  }
  // Two loaded runs with one key file and other data: their keys are the same.
  std::string data_a, data_b;
  for (int i = 0; i < 200; ++i) {
    data_a += static_cast<char>(i * 7 + 1);
    data_b += static_cast<char>(i * 13 + 2);
  }
  const std::string keys = dir.Write("k.bin", std::string("\x11\x22\x33\x44"));
  const std::string loaded_a = dir.Path("la.json");
  const std::string loaded_b = dir.Path("lb.json");
  CliOk({"--primitive", "GOST", "--data", dir.Write("a.bin", data_a), "--key-file", keys,
         "--blocks", "0", "--keys", "0", "--matrices", loaded_a});
  CliOk({"--primitive", "GOST", "--data", dir.Write("b.bin", data_b), "--key-file", keys,
         "--blocks", "0", "--keys", "0", "--matrices", loaded_b});
  const struct {
    std::vector<std::string> files;
    std::string says;
  } refused[] = {
      {{shards[0], shards[2]},
       shards[0] + ": shards 1+3/3 of a run whose inputs repeat; its trials are judged only with "
                   "all 3 shards (or without --verdict)"},
      {{loaded_a, loaded_b},
       loaded_a + " and " + loaded_b +
           ": runs whose keys meet (the same key, or keys one bit apart) may repeat each other's "
           "trials, and --verdict judges distinct trials only; merge runs with other keys"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.says);
    const ProcessResult merged = Cli(Merge(r.files, {"--verdict"}));
    EXPECT_EQ(merged.exit_code, 2);
    EXPECT_EQ(merged.out, "");
    EXPECT_EQ(merged.err, "avalanche-cli merge: " + r.says + "\n");
    // Without --verdict they merge.
    EXPECT_EQ(Cli(Merge(r.files)).exit_code, 0);
  }
  // All three shards give the run's verdict.
  EXPECT_EQ(CliOk(Merge(shards, {"--verdict"})), text);
}

// Runs of other seeds, or of other loaded data, are judged as one: their
// counts summed, their pairs added, every sample kept in the merged file.
TEST(CliMergeTest, RunsOfOtherSamplesAreJudgedTogether) {
  TempDir dir;
  const std::vector<std::string> run = {"--primitive", "IDEA",   "--rounds", "2",    "--blocks",
                                        "6",           "--keys", "2",        "--bic"};
  std::vector<std::string> files;
  for (const char* seed : {"1", "2"}) {
    files.push_back(dir.Path(std::string("seed") + seed + ".json"));
    CliOk(With(run, {"--seed", seed, "--matrices", files.back()}));
  }
  const std::string data = dir.Write("d.bin", std::string("0123456789abcdefghij"));
  const std::string keys = dir.Write("k.bin", std::string("ABCDEF"));
  files.push_back(dir.Path("loaded.json"));
  CliOk({"--primitive", "IDEA", "--rounds", "2", "--data", data, "--key-file", keys, "--blocks",
         "0", "--keys", "0", "--bic", "--matrices", files.back(), "--shard", "2/2"});
  const auto json = nlohmann::ordered_json::parse(
      CliOk(Merge(files, {"--json", "--verdict", "--matrices", dir.Path("union.json")})));
  EXPECT_EQ(json["pairs"], 12 + 12 + 15);
  EXPECT_EQ(json["settings"]["samples"], 3);
  EXPECT_EQ(json["settings"]["seed"], 1);
  EXPECT_EQ(json["report"][1], "Всего тестировано разных блоков - 39 шт (2раундов)");
  EXPECT_TRUE(json["verdict"]["block"]["tests"].contains("bic_worst_r"));
  const auto matrices_of = [&](const std::string& path) {
    return nlohmann::json::parse(ReadBytes(path));
  };
  const auto merged = matrices_of(dir.Path("union.json"));
  for (const char* matrix : {"FlipCounts", "DistCounts", "PairCounts"}) {
    SCOPED_TRACE(matrix);
    nlohmann::json sum = matrices_of(files[0])[matrix]["counts"];
    for (size_t f = 1; f < files.size(); ++f) {
      const auto counts = matrices_of(files[f])[matrix]["counts"];
      for (size_t r = 0; r < sum.size(); ++r) {
        for (size_t col = 0; col < sum[r].size(); ++col) {
          sum[r][col] = sum[r][col].get<int64_t>() + counts[r][col].get<int64_t>();
        }
      }
    }
    EXPECT_EQ(merged[matrix]["counts"], sum);
  }
  const auto& samples = merged["settings"]["samples"];
  ASSERT_EQ(samples.size(), 3U);
  EXPECT_EQ(samples[0]["seed"], 1);
  EXPECT_EQ(samples[1]["seed"], 2);
  EXPECT_EQ(samples[2]["mode"], "load");
  EXPECT_EQ(samples[2]["shards"], nlohmann::json::array({2}));
  EXPECT_EQ(samples[2]["shard_count"], 2);
  // The union holds its samples: merged with one of them it is refused, with
  // the missing shard of the loaded run it takes it in.
  const ProcessResult twice = Cli(Merge({dir.Path("union.json"), files[1]}));
  EXPECT_EQ(twice.exit_code, 2);
  EXPECT_NE(twice.err.find("the same sample twice"), std::string::npos) << twice.err;
  const std::string first_half = dir.Path("loaded1.json");
  CliOk({"--primitive", "IDEA", "--rounds", "2", "--data", data, "--key-file", keys, "--blocks",
         "0", "--keys", "0", "--bic", "--matrices", first_half, "--shard", "1/2"});
  const auto completed =
      nlohmann::ordered_json::parse(CliOk(Merge({dir.Path("union.json"), first_half}, {"--json"})));
  EXPECT_EQ(completed["pairs"], 12 + 12 + 30);
}

// A sample counted twice, files of different settings, and files that are
// not matrices of this format are refused with exit code 2, naming the file
// or both files.
TEST(CliMergeTest, RefusesFilesThatDoNotAddUp) {
  TempDir dir;
  const auto matrices = [&](const std::string& name, const std::vector<std::string>& args) {
    const std::string path = dir.Path(name);
    CliOk(With(args, {"--matrices", path}));
    return path;
  };
  const std::vector<std::string> gost = {"--primitive", "GOST", "--blocks", "6", "--keys", "2"};
  const std::string base = matrices("base.json", With(gost, {"--seed", "5"}));
  const std::string shard1 = matrices("shard1.json", With(gost, {"--seed", "6", "--shard", "1/2"}));
  const std::string shard1_again = dir.Path("shard1_again.json");
  std::filesystem::copy_file(shard1, shard1_again);
  const std::string other_split =
      matrices("other_split.json", With(gost, {"--seed", "6", "--shard", "2/3"}));
  const std::string same_seed =
      matrices("same_seed.json", {"--primitive", "GOST", "--blocks", "7", "--seed", "5"});
  const std::string fixed = matrices("fixed.json", gost);
  // The fixed seed's sets come from the generator of seed 0x5EED2005.
  const std::string its_seed = matrices("its_seed.json", With(gost, {"--seed", "1592598533"}));
  const std::string data = dir.Write("d.bin", std::string(12, 'x'));
  const std::string keys = dir.Write("k.bin", std::string(4, 'y'));
  const auto loaded = [&](const char* blocks) {
    return std::vector<std::string>{"--primitive", "GOST",     "--data", data,     "--key-file",
                                    keys,          "--blocks", blocks,   "--keys", "0"};
  };
  const std::string loaded1 = matrices("loaded1.json", loaded("0"));
  const std::string loaded2 = matrices("loaded2.json", loaded("3"));
  const std::string rc5 = matrices("rc5.json", {"--primitive", "RC5", "--blocks", "3"});
  const std::string bits = matrices("bits.json", With(gost, {"--seed", "1", "--key-bits", "24"}));
  const std::string rounds = matrices("rounds.json", With(gost, {"--seed", "1", "--rounds", "2"}));
  const std::string bic = matrices("bic.json", With(gost, {"--seed", "1", "--bic"}));
  const std::string sweep = matrices("sweep.json", With(gost, {"--seed", "1", "--rounds", "1-2"}));
  const std::string lib = matrices("lib.json", {"--primitive-lib", AVALANCHE_WEAK_XOR_PLUGIN});
  // The same library's name from a file of other bytes.
  const std::string lib_copy = dir.Path("weak_copy.so");
  std::filesystem::copy_file(AVALANCHE_WEAK_XOR_PLUGIN, lib_copy);
  {
    std::ofstream append(lib_copy, std::ios::app | std::ios::binary);
    append << "extra";
  }
  const std::string other_lib =
      matrices("other_lib.json", {"--primitive-lib", lib_copy, "--seed", "3"});
  std::string text = ReadBytes(base);
  const std::string future = dir.Write(
      "future.json", text.replace(text.find("\"format_version\":2"), 18, "\"format_version\":3"));
  const std::string old = dir.Write(
      "old.json", R"({"settings":{"primitive":"GOST","block_bits":16,"key_bits":16,"rounds":1,)"
                  R"("block_count":6,"key_count":2,"pairs":12},"FlipCounts":{}})");
  const std::string not_json = dir.Write("not.json", std::string("FlipCounts,1,2\n"));
  const std::string array = dir.Write("array.json", std::string("[1,2,3]"));
  const std::string whole_text = ReadBytes(base);
  const std::string cut =
      dir.Write("cut.json", whole_text.substr(0, whole_text.find(",\"DistCounts\"")) + "}\n");
  std::string row_text = ReadBytes(base);
  const size_t counts = row_text.find("\"counts\":[[") + 11;
  // The first row loses its first count.
  const std::string short_row =
      dir.Write("short_row.json", row_text.erase(counts, row_text.find(',', counts) + 1 - counts));

  const struct {
    std::vector<std::string> files;
    std::string says;
  } cases[] = {
      {{shard1, shard1_again},
       shard1 + " and " + shard1_again + ": the same sample twice, both hold shard 1/2 of one run"},
      {{shard1, other_split},
       shard1 + " and " + other_split +
           ": the same sample twice, two runs drawn with the same seed 6"},
      {{base, same_seed},
       base + " and " + same_seed + ": the same sample twice, two runs drawn with the same seed 5"},
      {{fixed, its_seed},
       fixed + " and " + its_seed +
           ": the same sample twice, two runs drawn with the same seed 1592598533"},
      {{loaded1, loaded2},
       loaded1 + " and " + loaded2 + ": the same sample twice, two runs loaded from the same data"},
      {{base, rc5}, base + " and " + rc5 + ": different primitives (GOST and RC5)"},
      {{base, bits}, base + " and " + bits + ": different lengths (16/16 bits and 16/24 bits)"},
      {{base, rounds}, base + " and " + rounds + ": different round counts (1 and 2)"},
      {{base, bic}, base + " and " + bic + ": different pair counts (no --bic and --bic)"},
      {{lib, other_lib}, lib + " and " + other_lib + ": different primitive libraries"},
      {{base, sweep},
       sweep + ": holds round count 2 of the range 1-2; only matrices of a single round count "
               "merge"},
      {{base, future}, future + ": format version 3 is not 2, the one this program reads"},
      {{old}, old + ": holds no format version; only matrices JSON files of format 2 merge"},
      {{not_json}, not_json + ": not a matrices JSON file of avalanche-cli (not JSON)"},
      {{array}, array + ": not a matrices JSON file of avalanche-cli (no settings)"},
      {{cut}, cut + ": not a matrices JSON file of avalanche-cli (DistCounts of other rows"},
      {{short_row},
       short_row + ": not a matrices JSON file of avalanche-cli (FlipCounts of other rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string output = dir.Path("out.json");
    const ProcessResult merged = Cli(Merge(c.files, {"--matrices", output}));
    EXPECT_EQ(merged.exit_code, 2);
    EXPECT_EQ(merged.out, "");
    EXPECT_EQ(merged.err.rfind("avalanche-cli merge: " + c.says, 0), 0U) << merged.err;
    EXPECT_FALSE(std::filesystem::exists(output));
  }
#if !defined(_WIN32)  // a FIFO made in the shell
  // Read twice, a FIFO would give its bytes only once.
  const std::string fifo = dir.Path("m.fifo");
  const ProcessResult piped = CliInShell("mkfifo " + fifo + " &&", Merge({base, fifo}));
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_EQ(piped.err, "avalanche-cli merge: " + fifo +
                           ": not a regular file; merge reads each file twice, first its settings "
                           "and then its counts, so a pipe or a FIFO is to be saved to a file "
                           "first\n");
#endif
  ExpectUsageError(Merge({}), "FILE is required");
  ExpectUsageError(Merge({dir.Path("missing.json")}), "missing.json");
  ExpectUsageError(Merge({base}, {"--matrices", base}),
                   "--matrices " + base + " names the same file as the merged " + base);
  // Merge's outputs are checked as a run's are.
  const std::string out = dir.Path("o.json");
  const struct {
    std::vector<std::string> options;
    std::string says;
  } outputs[] = {
      {{"--report", out, "--matrices", out}, "--report " + out + " and --matrices " + out},
      {{"--report", "a", "--report", "b"}, "--report given twice: 'a' and 'b'"},
      {{"--report", ""}, "--report: an empty value names no file"},
      {{"--decimal-separator", "5"}, "--decimal-separator: '5' is not one printable"},
      {{"--heatmap", dir.Path("h.jpg")}, "must end in .png or .svg"},
  };
  for (const auto& c : outputs) ExpectUsageError(Merge({base}, c.options), c.says);
#if !defined(_WIN32)  // standard output redirected by the shell
  const std::string kept = dir.Write("kept.txt", "keepme\n");
  const ProcessResult to_stdout =
      CliInShell("exec >>'" + kept + "';", {"merge", base, "--report", kept});
  EXPECT_EQ(to_stdout.exit_code, 2);
  EXPECT_NE(to_stdout.err.find("names the same file as standard output"), std::string::npos)
      << to_stdout.err;
  EXPECT_EQ(ReadBytes(kept), "keepme\n");
#else
  const std::string kept = dir.Write("kept.txt", "keepme\n");
  const ProcessResult to_stdout = avalanche::testing::RunProcessAppendingTo(
      kept, AVALANCHE_CLI_PATH, {"merge", base, "--report", kept});
  EXPECT_EQ(to_stdout.exit_code, 2);
  EXPECT_NE(to_stdout.err.find("names the same file as standard output"), std::string::npos)
      << to_stdout.err;
  EXPECT_EQ(ReadBytes(kept), "keepme\n");
#endif
}

// Files whose settings say `pairs` pairs each, of the counts of small runs
// of two seeds: merge reads no more of them before it takes or refuses them.
std::vector<std::string> FilesOfPairs(const TempDir& dir, const std::string& pairs) {
  std::vector<std::string> files;
  for (const char* seed : {"1", "2"}) {
    const std::string path = dir.Path(std::string("s") + seed + ".json");
    CliOk({"--primitive", "GOST", "--blocks", "3", "--seed", seed, "--matrices", path});
    std::string text = ReadBytes(path);
    for (size_t at = text.find("\"pairs\":3"); at != std::string::npos;
         at = text.find("\"pairs\":3", at)) {
      text.replace(at, 9, "\"pairs\":" + pairs);
    }
    files.push_back(dir.Write(std::string("big") + seed + ".json", text));
  }
  return files;
}

// A union may hold more trials than one run (80,000,000 pairs of 16/16
// bits, 2,560,000,000 trials), but no more pairs than its counters hold.
TEST(CliMergeTest, UnionsPastOneRunsTrialsMergeUpTo2147483647Pairs) {
  TempDir dir;
  const auto json =
      nlohmann::json::parse(CliOk(Merge(FilesOfPairs(dir, "40000000"), {"--json", "--verdict"})));
  EXPECT_EQ(json["pairs"], 80000000);
  EXPECT_EQ(json["report"][1], "Всего тестировано разных блоков - 80000000 шт (1раундов)");
  EXPECT_EQ(json["encryptions"], int64_t{80000000} * 34);
  // Each cell changed in at most 6 of the pairs: far from 1/2.
  EXPECT_LT(json["T4"].get<double>(), 0.001);
  EXPECT_EQ(json["verdict"]["block"]["distinguishable"], true);

  const ProcessResult merged = Cli(Merge(FilesOfPairs(dir, "1100000000")));
  EXPECT_EQ(merged.exit_code, 1);
  EXPECT_EQ(merged.err,
            "Integer overflow. 2200000000 pairs are more than 2147483647, the most that merged "
            "counts hold.\n");
}

}  // namespace
}  // namespace avalanche::cli
