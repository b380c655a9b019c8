/*
 * Turns the options into one list of output files, from which both the clash check and the
 * prepared outputs are built. CheckFilesApart compares paths and throws on a clash, while the
 * RunOutputs constructor registers the files with PendingOutputs and keeps the number each one
 * got. Append finds its file by that number.
 */
#include "cli/output_paths.h"

#include <CLI/CLI.hpp>
#include <utility>

#include "core/common/file_io.h"

namespace avalanche::cli {
namespace {

std::vector<std::pair<OutputFile, NamedFile>> Outputs(const CliOptions& options) {
  std::vector<std::pair<OutputFile, NamedFile>> files;
  const auto add = [&files](OutputFile file, const char* option, const std::string& path) {
    if (!path.empty()) files.push_back({file, {option, path}});
  };
  add(OutputFile::kReport, "--report", options.report_file);
  // The prefix is tested before the suffix goes on, since an empty one would become ".data" and
  // pass the check in add.
  if (!options.save_inputs_prefix.empty()) {
    add(OutputFile::kSavedData, "--save-inputs", options.save_inputs_prefix + ".data");
    add(OutputFile::kSavedKeys, "--save-inputs", options.save_inputs_prefix + ".keys");
  }
  add(OutputFile::kMatrices, "--matrices", options.matrices_file);
  add(OutputFile::kHeatmap, "--heatmap", options.heatmap_file);
  add(OutputFile::kPlot, "--plot", options.plot_file);
  return files;
}

}  // namespace

void CheckFilesApart(const CliOptions& options) {
  std::vector<NamedFile> inputs;
  if (!options.data_file.empty()) inputs.push_back({"--data", options.data_file});
  if (!options.key_file.empty()) inputs.push_back({"--key-file", options.key_file});
  if (!options.primitive_lib.empty()) inputs.push_back({"--primitive-lib", options.primitive_lib});
  std::vector<NamedFile> seen;
  for (const auto& [kind, output] : Outputs(options)) {
    // Comparing with earlier outputs alone tests each pair once.
    for (const auto& earlier : seen) {
      if (SameFile(output.path, earlier.path)) {
        throw CLI::ValidationError(earlier.Label() + " and " + output.Label() +
                                   " name the same file");
      }
    }
    // Inputs are not compared with each other, so two options may read one file.
    for (const auto& input : inputs) {
      if (SameFile(output.path, input.path)) {
        throw CLI::ValidationError(output.Label() + " names the same file as " + input.Label() +
                                   ", which is only read");
      }
    }
    seen.push_back(output);
  }
}

RunOutputs::RunOutputs(const CliOptions& options) {
  for (const auto& [kind, file] : Outputs(options)) {
    // The enumerator's value is the slot, so index_ needs one for each OutputFile value; kinds not
    // asked for keep -1.
    index_[static_cast<size_t>(kind)] = pending_.Add(file.path, file.Label());
  }
}

void RunOutputs::Append(OutputFile file, std::string_view contents) {
  if (Wanted(file)) pending_.Append(Index(file), contents);
}

}  // namespace avalanche::cli
