// The input sets of one avalanche-cli run, and the refusal of a run that asks
// for more pairs than can be counted, before any counting.
#pragma once

#include "cli/options.h"
#include "core/measure/input_sets.h"
#include "core/measure/test_params.h"

namespace avalanche::cli {

// Fills sets as the options say, params being ReadTestParams of the options:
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
void ReadRunInputs(const CliOptions& options, TestParams& params, InputSets& sets);

}  // namespace avalanche::cli
