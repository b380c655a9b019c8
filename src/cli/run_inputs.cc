#include "cli/run_inputs.h"

#include <cstdint>
#include <string>

#include "core/common/errors.h"
#include "core/common/random.h"
#include "core/measure/statistics.h"

namespace avalanche::cli {
namespace {

std::string Named(const char* option, int value) {
  return std::string(option) + " " + std::to_string(value);
}

// TrialCount, with its failure named by `names` and told in numbers.
void RequireCountableTrials(const TestParams& params, const std::string& names) {
  try {
    TrialCount(params);
  } catch (const IntOverflowError& error) {
    const int64_t pairs = int64_t{params.BlockCount} * params.KeyCount;
    throw NamedError(names, BenchError(std::string(error.what()) + ". " + std::to_string(pairs) +
                                       " pairs × (" + std::to_string(params.BlockBits) + " + " +
                                       std::to_string(params.KeyBits) +
                                       ") input bits are more than 2147483647 trials"));
  }
}

// The options of 0 or less among --blocks and --keys, as "--blocks 0" or
// "--blocks 0 and --keys -1"; empty when both set a limit.
std::string NoLimitOptions(const CliOptions& options) {
  std::string names;
  for (const auto& [option, value] :
       {std::pair{"--blocks", options.blocks}, std::pair{"--keys", options.keys}}) {
    if (value < 1) names += (names.empty() ? "" : " and ") + Named(option, value);
  }
  return names;
}

void GenerateSets(const CliOptions& options, const TestParams& params, InputSets& sets) {
  if (options.seed) {
    Generator generator(*options.seed);
    GenerateInputSets(params, sets, generator);
  } else {
    GenerateInputSets(params, sets, GlobalGenerator());
  }
}

}  // namespace

void ReadRunInputs(const CliOptions& options, TestParams& params, InputSets& sets) {
  if (options.LoadMode()) {
    LoadInputSets(params, sets, options.data_file, options.key_file, "--data " + options.data_file,
                  "--key-file " + options.key_file);
    RequireCountableTrials(params,
                           "--data " + options.data_file + " and --key-file " + options.key_file);
    return;
  }
  const std::string no_limit = NoLimitOptions(options);
  if (no_limit.empty()) {
    RequireCountableTrials(
        params, Named("--blocks", options.blocks) + " and " + Named("--keys", options.keys));
    GenerateSets(options, params, sets);
    return;
  }
  // No limit means "as many as there are", which a generated set has no
  // end to: drawing it fails on its size, before it is touched.
  try {
    GenerateSets(options, params, sets);
  } catch (const BenchError& error) {
    throw NamedError(no_limit, BenchError(std::string(error.what()) +
                                          ". No limit (0 or less) applies only with --data"));
  }
  RequireCountableTrials(params, no_limit);
}

}  // namespace avalanche::cli
