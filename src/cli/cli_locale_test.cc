// Runs the built avalanche-cli under a comma locale: its numbers must not
// follow the process's LC_NUMERIC, which Qt sets from the environment when
// the picture module draws.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/testing/locale.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"

namespace avalanche::cli {
namespace {

using avalanche::testing::kCommaLocale;
using avalanche::testing::ProcessResult;
using avalanche::testing::ReadBytes;
using avalanche::testing::TempDir;

// What one run printed and wrote.
struct Outputs {
  std::string out;
  std::vector<std::string> files;
};

// Runs avalanche-cli with args and the environment env, with the named
// output files in dir, and expects success.
Outputs RunCli(const TempDir& dir, std::vector<std::string> args,
               const std::vector<std::pair<std::string, std::string>>& file_options,
               const std::vector<std::string>& env) {
  for (const auto& [option, name] : file_options) {
    args.push_back(option);
    args.push_back(dir.Path(name));
  }
  const ProcessResult result = Cli(args, env);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  Outputs outputs{result.out, {}};
  for (const auto& file_option : file_options) {
    outputs.files.push_back(ReadBytes(dir.Path(file_option.second)));
  }
  return outputs;
}

// Under the comma locale, set by LC_ALL or by LC_NUMERIC alone, a round
// range with both pictures and a single run with a picture print and write
// byte for byte what the C locale gives with ',' asked for explicitly: the
// locale picks the separator and changes nothing else.
TEST(CliLocaleTest, CommaLocaleOnlyPicksTheSeparator) {
  AVALANCHE_REQUIRE_LOCALE(kCommaLocale);
  const auto locales = testing::CommaLocaleEnvironments();
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
  } runs[] = {
      {{"--rounds", "1-3", "--ideal"},
       {{"--plot", "plot.svg"}, {"--heatmap", "heat.svg"}, {"--report", "report.txt"}}},
      {{"--rounds", "1-3"}, {{"--plot", "plot.png"}, {"--heatmap", "heat.png"}}},
      {{"--rounds", "3", "--ideal"},
       {{"--heatmap", "heat.svg"}, {"--report", "report.txt"}, {"--matrices", "m.csv"}}},
  };
  for (const auto& run : runs) {
    std::vector<std::string> args = {"--primitive", "IDEA", "--blocks", "40", "--keys", "2"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    SCOPED_TRACE(::testing::PrintToString(run.args));
    TempDir c_dir;
    std::vector<std::string> c_args = args;
    c_args.insert(c_args.end(), {"--decimal-separator", ","});
    const Outputs expected = RunCli(c_dir, c_args, run.files, {"LC_ALL=C"});
    ASSERT_NE(expected.out.find(','), std::string::npos) << expected.out;
    for (const auto& locale : locales) {
      SCOPED_TRACE(locale.name);
      TempDir dir;
      const Outputs outputs = RunCli(dir, args, run.files, locale.env);
      EXPECT_EQ(outputs.out, expected.out);
      for (size_t i = 0; i < run.files.size(); ++i) {
        EXPECT_FALSE(outputs.files[i].empty()) << run.files[i].first;
        EXPECT_TRUE(outputs.files[i] == expected.files[i]) << run.files[i].first << " differs";
      }
    }
  }
}

// The JSON numbers keep '.' under the comma locale, and its report lines
// are the C locale's with ','.
TEST(CliLocaleTest, JsonIgnoresTheCommaLocale) {
  AVALANCHE_REQUIRE_LOCALE(kCommaLocale);
  TempDir dir;
  const std::vector<std::string> args = {"--primitive", "IDEA",     "--blocks", "40",    "--keys",
                                         "2",           "--rounds", "1-2",      "--json"};
  std::vector<std::string> c_args = args;
  c_args.insert(c_args.end(), {"--decimal-separator", ","});
  auto expected = nlohmann::json::parse(RunCli(dir, c_args, {}, {"LC_ALL=C"}).out);
  auto got = nlohmann::json::parse(
      RunCli(dir, args, {{"--plot", "plot.svg"}}, {"LC_ALL=" + std::string(kCommaLocale)}).out);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    got[i].erase("elapsed_seconds");
    expected[i].erase("elapsed_seconds");
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace avalanche::cli
