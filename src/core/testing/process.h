// Runs a program for a test and collects what it printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avalanche::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
  int64_t peak_memory_kib = 0;  // the most resident memory it held at once
};

// Runs program with args (no shell involved) with an empty standard input;
// extra_env entries ("NAME=value") are added to the environment, each in
// place of an inherited variable of the same name.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env = {});

}  // namespace avalanche::testing
