// avalanche-cli merge: the counts of several --matrices JSON files summed and
// shown as one run's.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "cli/text_outputs.h"
#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/run_settings.h"

namespace avalanche::cli {

// A file merge will not take, or files it will not take together: the
// message names the file or both files. The command line says it with exit
// code 2, as a usage error.
class MergeRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the settings of a matrices JSON file say.
struct MatricesHeader {
  std::string path;
  std::string primitive;
  int32_t block_bits = 0;
  int32_t key_bits = 0;
  int32_t rounds = 0;
  int64_t pairs = 0;
  MatricesSource source;
};

// The settings of the matrices JSON file at path, read as a stream up to
// their end. MergeRefusal when the file is not a matrices JSON file of
// kMatricesFormatVersion ("a.json: format version 3 is not 2, the one this
// program reads"), or holds the counts of a part of a round range; the
// file's InOutError, named by its path, when it cannot be read.
MatricesHeader ReadMatricesHeader(const std::string& path);

// The files' samples as one: the settings must agree (primitive, and with a
// library its name and SHA-256; lengths; round count; --bic), no sample
// may be counted twice (the same shard of a run in two files, or two runs of
// the same seed or of the same loaded files), and shards of one run must
// come from the same split. A run whose every shard is there becomes the run
// itself (shard 1 of 1). MergeRefusal naming both files otherwise. The
// samples keep the order of the files.
MatricesSource CombineSources(const std::vector<MatricesHeader>& headers);

// The counts of the files summed, with the settings of headers (which
// ReadMatricesHeader gave and CombineSources accepted). A failure with
// IntOverflowError's text when the union has more than 2,147,483,647
// pairs, the most its 32-bit counters hold, before any count is read;
// MergeRefusal when a file's counts are not those of its settings (rows,
// columns, pairs of output bits, a count above its pairs); a file's
// InOutError, named by its path. bic is filled only when the files have
// pair counts. left_out (and left_out_bic, with pair counts) gets the sum of
// the counts of the trials the verdict leaves out, which files without
// repeated inputs do not hold; the result says whether any file held them.
bool SumMatrices(const std::vector<MatricesHeader>& headers, AvalancheCounts& counts,
                 BicCounts& bic, AvalancheCounts& left_out, BicCounts& left_out_bic);

// The command line of merge, argv[1] being "merge": the files and the
// options of the outputs (--ideal, --verdict, --alpha, --json, --matrices,
// --heatmap, --heatmap-bic, --report, --decimal-separator). ParseOutcome as
// ParseCliOptions gives it, with the files in files.
ParseOutcome ParseMergeOptions(int argc, const char* const* argv, char default_separator,
                               std::vector<std::string>& files);

// Reads, checks and sums the files, then writes the outputs options ask for
// and returns what goes to stdout: byte for byte what the run (or its
// shards) printed, "elapsed_seconds" aside, when the files are the shards of
// one run. The outputs' settings are those of the first file's run, with
// the union's pairs; with several samples "samples" in --json gives their
// number, and the merged --matrices holds every one of them.
std::string RunMerge(const std::vector<std::string>& files, const CliOptions& merge_options,
                     RunOutputs& outputs);

}  // namespace avalanche::cli
