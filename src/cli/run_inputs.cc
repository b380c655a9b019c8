#include "cli/run_inputs.h"

#include <cstdint>
#include <string>

#include "core/common/errors.h"
#include "core/common/random.h"
#include "core/judging/figures.h"

namespace avalanche::cli {
namespace {

std::string Named(const char* option, int value) {
  return std::string(option) + " " + std::to_string(value);
}

// Narrows params' pairs to those of --shard, when given; a shard without a
// pair fails, named by it.
void ApplyShard(const CliOptions& options, RunSettings& params) {
  if (!options.shard) return;
  const int64_t pairs = EndPairOf(params);
  if (pairs < options.shard->count) {
    throw NamedError(
        "--shard " + options.shard->Text(),
        Failure(RangeError().what() + (". " + std::to_string(pairs)) + " pairs make no " +
                std::to_string(options.shard->count) + " shards of a pair or more"));
  }
  const PairSlice slice = ShardPairs(*options.shard, pairs);
  params.FirstPair = slice.first;
  params.EndPair = slice.end;
}

// TrialCount, with its failure named by `names` and told in numbers.
void RequireCountableTrials(const CliOptions& options, const RunSettings& params,
                            std::string names) {
  try {
    TrialCount(params);
  } catch (const IntOverflowError& error) {
    const int64_t pairs = EndPairOf(params) - params.FirstPair;
    std::string counted = " pairs";
    if (options.shard) {
      names += " with --shard " + options.shard->Text();
      counted += " of shard " + options.shard->Text();
    }
    throw NamedError(
        names, Failure(std::string(error.what()) + ". " + std::to_string(pairs) + counted + " × (" +
                       std::to_string(params.BlockBits) + " + " + std::to_string(params.KeyBits) +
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

void GenerateSets(const CliOptions& options, const RunSettings& params, InputSets& sets) {
  if (options.seed) {
    Generator generator(*options.seed);
    GenerateInputSets(params, sets, generator);
  } else {
    GenerateInputSets(params, sets, GlobalGenerator());
  }
}

}  // namespace

PairSlice ShardPairs(const Shard& shard, int64_t pairs) {
  // pairs = whole * N + rest; K * pairs / N = K * whole + K * rest / N, in
  // which no product passes 64 bits.
  const int64_t count = shard.count;
  const int64_t whole = pairs / count;
  const int64_t rest = pairs % count;
  const auto start_of = [&](int64_t k) { return k * whole + k * rest / count; };
  return {start_of(shard.index - 1), start_of(shard.index)};
}

void ReadRunInputs(const CliOptions& options, RunSettings& params, InputSets& sets) {
  if (options.LoadMode()) {
    LoadInputSets(params, sets, options.data_file, options.key_file, "--data " + options.data_file,
                  "--key-file " + options.key_file);
    ApplyShard(options, params);
    RequireCountableTrials(options, params,
                           "--data " + options.data_file + " and --key-file " + options.key_file);
    return;
  }
  const std::string no_limit = NoLimitOptions(options);
  if (no_limit.empty()) {
    ApplyShard(options, params);
    RequireCountableTrials(
        options, params,
        Named("--blocks", options.blocks) + " and " + Named("--keys", options.keys));
    GenerateSets(options, params, sets);
    return;
  }
  // No limit means "as many as there are", which a generated set has no
  // end to: drawing it fails on its size, before it is touched.
  try {
    GenerateSets(options, params, sets);
  } catch (const Failure& error) {
    throw NamedError(no_limit, Failure(std::string(error.what()) +
                                       ". No limit (0 or less) applies only with --data"));
  }
  ApplyShard(options, params);
  RequireCountableTrials(options, params, no_limit);
}

}  // namespace avalanche::cli
