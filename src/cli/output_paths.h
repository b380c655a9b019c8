// The files a run of avalanche-cli reads and writes, by the options that name
// them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "core/common/pending_outputs.h"

namespace avalanche::cli {

enum class OutputFile { kReport, kSavedData, kSavedKeys, kMatrices, kHeatmap, kPlot };

// A file given on the command line, as failure messages name it:
// "--data d.bin", "--save-inputs run1.keys".
struct NamedFile {
  const char* option;
  std::string path;
  std::string Label() const { return std::string(option) + " " + path; }
};

// Throws CLI::ValidationError, a usage error, when an output names the same
// file (see SameFile) as an input or as another output; the message names
// both options and files.
void CheckFilesApart(const CliOptions& options);

// The output files the options ask for, all of them prepared when the object
// is made (so a missing directory fails before any work) and put in place
// together by Commit. Failures name the option and file.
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
  std::array<int, 6> index_{-1, -1, -1, -1, -1, -1};
};

}  // namespace avalanche::cli
