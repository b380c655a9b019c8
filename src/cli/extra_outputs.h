// The outputs beyond the report: the ideal values, the matrices file and the
// pictures.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "core/measure/avalanche.h"
#include "core/measure/statistics.h"
#include "core/measure/sweep.h"
#include "core/measure/test_params.h"

namespace avalanche::cli {

// The expected figures of an ideal cipher for the run's lengths and pairs,
// worked out on the threads the options allow the counting.
Figures IdealFor(const CliOptions& options, const TestParams& params);

// {"T1": ..., "T2": ..., "T3": ..., "T4": ...}
nlohmann::ordered_json FiguresJson(const Figures& figures);

// Writes the matrices file and the heatmap the options ask for, from counts
// of a run with params. Failures are the core's exceptions.
void WriteCountFiles(const CliOptions& options, const TestParams& params,
                     const AvalancheCounts& counts);

// Writes the round plot the options ask for.
void WritePlotFile(const CliOptions& options, const TestParams& params,
                   const std::vector<SweepRow>& rows, const Figures& ideal);

}  // namespace avalanche::cli
