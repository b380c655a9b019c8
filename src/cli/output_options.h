// The command line's options for round ranges, the ideal values, the
// matrices file and the pictures.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/cli_options.h"

namespace avalanche::cli {

// Refuses an empty value, which names no file, as a usage error.
CLI::Validator NamesAFile();

// Adds --ideal, --matrices, --heatmap and --plot to app, writing into options.
void AddPictureOptions(CLI::App& app, CliOptions& options);

// After parsing: reads --rounds (one count or a range A-B) into options and
// checks the output files' extensions and that --plot has a range.
// CLI::ValidationError, a usage error, when they do not fit.
void ApplyRoundsAndOutputs(const std::string& rounds_text, CliOptions& options);

}  // namespace avalanche::cli
