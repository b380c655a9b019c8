// The input sets of one avalanche-cli run, and the refusal of a run that asks
// for more pairs than can be counted, before any counting.
#pragma once

#include "cli/options.h"
#include "core/counting/input_sets.h"
#include "core/counting/run_settings.h"

namespace avalanche::cli {

// Shard K of N of `pairs` pairs, as places in the pair order: from
// floor((K - 1) * pairs / N) up to floor(K * pairs / N), excluded. So the
// N shards follow one another without a gap, and their sizes differ by at
// most one pair (the later ones take the extra pairs).
struct PairSlice {
  int64_t first = 0;
  int64_t end = 0;
};
PairSlice ShardPairs(const Shard& shard, int64_t pairs);

// Fills sets as the options say, params being RunSettingsFor of the options:
// load mode loads --data and --key-file (LoadInputSets, its failures named by
// those options) and lowers params' counts to what they hold; generate mode
// draws the sets from a generator seeded with --seed, else from the
// program-wide one.
// A run of more trials than TrialCount takes fails with its IntOverflowError
// before any pair is counted: in generate mode before the sets are drawn, in
// load mode as soon as the loaded sets give the pairs. The message names the
// options the pairs come from and the numbers:
//   "--blocks 5592406 and --keys 1: Integer overflow. 5592406 pairs ×
//    (128 + 256) input bits are more than 2147483647 trials"
// In generate mode a --blocks or --keys of 0 or less (no limit) fails as
// GenerateInputSets fails on it ("Integer overflow", or "Out of memory" for
// 8-bit units), named by the option and with a note that no limit applies
// only with --data:
//   "--blocks 0: Integer overflow. No limit (0 or less) applies only with --data"
//
// With --shard K/N, params' pairs become shard K of the run's P pairs (see
// ShardPairs), and the limit of trials applies to them:
//   "--blocks 5592406 and --keys 2 with --shard 1/2: Integer overflow.
//    5592406 pairs of shard 1/2 × (128 + 256) input bits are more than ..."
// A shard without a pair (P < N) fails with RangeError, named by --shard:
//   "--shard 3/8: Range check error. 5 pairs make no 8 shards of a pair or more"
void ReadRunInputs(const CliOptions& options, RunSettings& params, InputSets& sets);

}  // namespace avalanche::cli
