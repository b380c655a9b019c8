// Running the built avalanche-cli in tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/testing/process.h"

namespace avalanche::cli {

// Runs the program with args (and extra environment entries NAME=VALUE).
testing::ProcessResult Cli(const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {});

// Runs it and expects success with nothing on stderr; what it printed.
std::string CliOk(const std::vector<std::string>& args);

// Runs the program through the shell: setup (umask, ulimit, a redirection of
// standard output) as a user's shell does it, then the program with args.
testing::ProcessResult CliInShell(const std::string& setup, const std::vector<std::string>& args);

// Expects args to be a usage error: exit 2, nothing on stdout, one line on
// stderr that holds `says`.
void ExpectUsageError(const std::vector<std::string>& args, const std::string& says);

// The lines, each ended by LF, as the program prints them.
std::string Joined(const std::vector<std::string>& lines);

// The output of --json (one run's object or a sweep's array of them) without
// its times, which differ from run to run.
nlohmann::json WithoutTimes(nlohmann::json json);

}  // namespace avalanche::cli
