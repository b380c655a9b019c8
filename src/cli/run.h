// One run of avalanche-cli over the core: a single round count or a sweep
// over a range of them, with every output it asks for.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "cli/text_outputs.h"
#include "core/common/pending_outputs.h"
#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/judging/figures.h"
#include "core/judging/sweep.h"
#include "core/judging/verdict.h"

namespace avalanche::cli {

// The output files the options ask for, all of them checked when the object
// is made (so a missing or read-only folder fails before any work), written
// only once the counting is done (see PendingOutputs) and put in place
// together by Commit. Failures name the option and file.
// Settings a run will not carry out once its inputs are known: the command
// line says so with exit code 2, as a usage error.
class RunRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RunOutputs {
 public:
  explicit RunOutputs(const CliOptions& options);

  bool Wanted(OutputFile file) const { return Index(file) >= 0; }

  // Adds contents to the file; nothing when it was not asked for.
  void Append(OutputFile file, std::string_view contents);

  // The file's number in Pending(), -1 when it was not asked for.
  int Index(OutputFile file) const { return index_[static_cast<size_t>(file)]; }
  PendingOutputs& Pending() { return pending_; }

  void Commit() { pending_.Commit(); }

 private:
  PendingOutputs pending_;
  std::array<int, kOutputFileKinds> index_;
};

// Runs the test the options describe and returns what goes to stdout.
// - One round count: the six report lines (UTF-8, LF), followed by the ideal
//   values with --ideal and then the verdict lines with --verdict, or one
//   JSON object.
// - A round range: the sweep table (with the ideal row, the verdict columns
//   and summary when asked), or with --json an array of one object per round
//   count, each laid out as a single run's object with "rounds" of its
//   settings set to the row's.
// With --seed the sets are drawn from a generator of that seed, else from the
// program-wide one.
// Into outputs, which the caller commits: the report file, the matrices file
// and both heatmaps (of the last round count), the plot of every row, and the
// saved input sets. Failures are the core's exceptions; those that concern
// an input file name its option.
std::string RunCli(const CliOptions& options, RunOutputs& outputs);

// The pieces of a single round count's outputs, shared by RunCli and merge.
// The JSON object of one round count (see RunCli), verdict only with
// --verdict, seconds its "elapsed_seconds".
nlohmann::ordered_json RoundJson(const CliOptions& options, const RunSettings& params,
                                 const SweepRow& row, const Figures& ideal, const Verdict* verdict,
                                 double seconds);

// The report file of figures, the matrices file (its JSON with source) and
// both heatmaps of counts, as the options ask for them.
void AppendRoundFiles(RunOutputs& outputs, const CliOptions& options, const RunSettings& params,
                      const Figures& figures, const AvalancheCounts& counts, const BicCounts* bic,
                      const MatricesSource& source);

// The report lines, then with --ideal the ideal lines, then with verdict its
// lines.
std::string RoundText(const CliOptions& options, const RunSettings& params, const Figures& figures,
                      const Figures* ideal, const Verdict* verdict);

// A JSON text as the command line prints it: indented by two, and a string
// that is not valid UTF-8 (a file name) with each invalid byte replaced by
// U+FFFD.
std::string JsonText(const nlohmann::ordered_json& json);

}  // namespace avalanche::cli
