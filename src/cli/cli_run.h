// One run of avalanche-cli over the core.
#pragma once

#include <string>

#include "cli/cli_options.h"

namespace avalanche::cli {

// Runs the test the options describe and returns what goes to stdout: the six
// report lines (UTF-8, LF) or one JSON object. Writes the report file and the
// saved input sets when asked. Failures are the core's exceptions.
std::string RunCli(const CliOptions& options);

}  // namespace avalanche::cli
