// The outputs beyond the report: the ideal values, the matrices file and the
// pictures.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/output_paths.h"
#include "core/measure/avalanche.h"
#include "core/measure/input_sets.h"
#include "core/measure/statistics.h"
#include "core/measure/sweep.h"
#include "core/measure/test_params.h"

namespace avalanche::cli {

// The expected figures of an ideal cipher for the run's lengths and pairs,
// worked out on the threads the options allow the counting.
Figures IdealFor(const CliOptions& options, const TestParams& params);

// {"T1": ..., "T2": ..., "T3": ..., "T4": ...}
nlohmann::ordered_json FiguresJson(const Figures& figures);

// Makes the matrices file and the heatmap the options ask for, from counts of
// a run with params, into outputs. Failures are the core's exceptions.
void AppendCountFiles(RunOutputs& outputs, const CliOptions& options, const TestParams& params,
                      const AvalancheCounts& counts);

// Makes the saved input sets the options ask for into outputs.
void AppendSavedInputs(RunOutputs& outputs, const InputSets& sets);

// Makes the round plot the options ask for into outputs.
void AppendPlotFile(RunOutputs& outputs, const CliOptions& options, const TestParams& params,
                    const std::vector<SweepRow>& rows, const Figures& ideal);

}  // namespace avalanche::cli
