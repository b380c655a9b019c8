/*
 * Registers the picture and matrices options and, once parsing has filled their fields, checks
 * what depends on extensions or on two options together. AddPictureOptions binds references into
 * the caller's CliOptions, so that object must outlive the parse. ApplyRoundsAndOutputs runs
 * afterwards and reports a misfit as a CLI::ValidationError.
 */
#include "cli/output_options.h"

#include <stdexcept>

#include "cli/output_files.h"
#include "cli/round_range.h"

namespace avalanche::cli {
namespace {

void RequireKind(const char* option, const std::string& path, OutputKind a, OutputKind b,
                 const char* names) {
  // An empty path counts as an option not given; NamesAFile has already refused an explicit empty
  // value during parsing.
  if (path.empty()) return;
  const OutputKind kind = OutputKindOf(path);
  if (kind != a && kind != b) {
    throw CLI::ValidationError(option, "'" + path + "' must end in " + names);
  }
}

}  // namespace

CLI::Validator NamesAFile() {
  return CLI::Validator(
      [](const std::string& text) {
        // CLI11 takes an empty returned string as success and other text as the error message.
        return text.empty() ? std::string("an empty value names no file") : std::string();
      },
      "");
}

void AddPictureOptions(CLI::App& app, CliOptions& options) {
  app.add_flag("--ideal", options.ideal,
               "Also print the figures an ideal cipher gives in expectation for the same "
               "lengths and pairs: under the report, or as the last row of a round range's "
               "table (--json always has them)");
  app.add_option("--matrices", options.matrices_file,
                 "Write FlipCounts and DistCounts with the settings to FILE (.csv or .json)")
      ->type_name("FILE")
      ->check(NamesAFile());
  app.add_option("--heatmap", options.heatmap_file,
                 "Draw the flip frequency of every output bit for every inverted input bit to "
                 "FILE (.png or .svg)")
      ->type_name("FILE")
      ->check(NamesAFile());
  app.add_option("--plot", options.plot_file,
                 "Draw T1..T4 against the round count with the ideal values to FILE (.png or "
                 ".svg); needs a round range")
      ->type_name("FILE")
      ->check(NamesAFile());
}

void ApplyRoundsAndOutputs(const std::string& rounds_text, CliOptions& options) {
  // The fields are assigned only after the whole text has parsed, so a std::invalid_argument
  // leaves them as they were.
  try {
    const RoundRange range = ParseRoundRange(rounds_text);
    options.rounds = range.first;
    options.last_rounds = range.last;
    options.round_sweep = range.sweep;
  } catch (const std::invalid_argument& error) {
    throw CLI::ValidationError("--rounds", error.what());
  }
  RequireKind("--matrices", options.matrices_file, OutputKind::kCsv, OutputKind::kJson,
              ".csv or .json");
  RequireKind("--heatmap", options.heatmap_file, OutputKind::kPng, OutputKind::kSvg,
              ".png or .svg");
  RequireKind("--plot", options.plot_file, OutputKind::kPng, OutputKind::kSvg, ".png or .svg");
  // round_sweep comes from the range read above, so this check cannot move ahead of it.
  if (!options.plot_file.empty() && !options.round_sweep) {
    throw CLI::ValidationError("--plot", "needs a round range, for example --rounds 1-16");
  }
}

}  // namespace avalanche::cli
