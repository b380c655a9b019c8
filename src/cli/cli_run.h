// One run of avalanche-cli over the core.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli_options.h"
#include "cli/output_paths.h"

namespace avalanche::cli {

// Runs the test the options describe and returns what goes to stdout: the six
// report lines (UTF-8, LF), followed by the ideal values with --ideal, or one
// JSON object; a round range goes to RunSweep. Makes the report file, the
// saved input sets, the matrices file and the heatmap into outputs, which the
// caller commits. Failures are the core's exceptions; those that concern an
// input file name its option.
std::string RunCli(const CliOptions& options, RunOutputs& outputs);

// A JSON text as the command line prints it: indented by two, and a string
// that is not valid UTF-8 (a file name) with each invalid byte replaced by
// U+FFFD.
std::string JsonText(const nlohmann::ordered_json& json);

}  // namespace avalanche::cli
