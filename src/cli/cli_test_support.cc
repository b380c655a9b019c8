/*
 * Runs the built command-line program as a child process and checks its exit code and output for
 * the tests. Failed checks are recorded without ending the test, so CliOk still returns what was
 * printed.
 */
#include "cli/cli_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace avalanche::cli {

testing::ProcessResult Cli(const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  return testing::RunProcess(AVALANCHE_CLI_PATH, args, env);
}

std::string CliOk(const std::vector<std::string>& args) {
  const testing::ProcessResult run = Cli(args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

testing::ProcessResult CliInShell(const std::string& setup, const std::vector<std::string>& args) {
  // With sh -c, the first argument after the script becomes $0 and the rest "$@", so args reach
  // the program unsplit. setup is pasted in as shell text and must bring its own separator, as in
  // "umask 077;".
  std::vector<std::string> shell_args = {"-c", setup + " exec \"$0\" \"$@\"", AVALANCHE_CLI_PATH};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return testing::RunProcess("/bin/sh", shell_args);
}

void ExpectUsageError(const std::vector<std::string>& args, const std::string& says) {
  const testing::ProcessResult run = Cli(args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
  // Exactly one LF: a message lacking its final newline fails too.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

nlohmann::json WithoutTimes(nlohmann::json json) {
  // A sweep's array holds the times one level down, in each run's object.
  if (json.is_array()) {
    for (auto& run : json) run.erase("elapsed_seconds");
  } else {
    json.erase("elapsed_seconds");
  }
  return json;
}

}  // namespace avalanche::cli
