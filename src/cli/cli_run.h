// One run of avalanche-cli over the core.
#pragma once

#include <string>

#include "cli/cli_options.h"

namespace avalanche::cli {

// Runs the test the options describe and returns what goes to stdout: the six
// report lines (UTF-8, LF), followed by the ideal values with --ideal, or one
// JSON object; a round range goes to RunSweep. Writes the report file, the
// saved input sets, the matrices file and the heatmap when asked. Failures
// are the core's exceptions.
std::string RunCli(const CliOptions& options);

}  // namespace avalanche::cli
