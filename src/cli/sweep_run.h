// A round sweep of avalanche-cli over the core.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli_options.h"
#include "cli/output_paths.h"
#include "core/measure/input_sets.h"
#include "core/measure/test_params.h"

namespace avalanche::cli {

// Measures every round count of options' range on the prepared sets and
// returns what goes to stdout: the sweep table (with the ideal row when
// asked), or with --json an array of one object per round count, each laid
// out as a single run's object with `settings` (its "rounds" set to the
// row's) and with the ideal values. Into outputs: the report file, the
// matrices file and the heatmap of the last round count, the plot of every
// row, and the saved input sets.
std::string RunSweep(const CliOptions& options, const TestParams& params, const InputSets& sets,
                     const nlohmann::ordered_json& settings, RunOutputs& outputs);

}  // namespace avalanche::cli
