// The command line of avalanche-cli.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/plugin/plugin_primitive.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche::cli {

struct CliOptions {
  Primitive primitive = Primitive::kSerpentFull;
  int block_bits = 128;  // the primitive's default unless given
  int key_bits = 256;
  int blocks = 100;  // 0 or less: no limit
  int keys = 1;
  int rounds = 1;
  std::string data_file;  // both set: load mode; both empty: generate mode
  std::string key_file;
  std::string save_inputs_prefix;  // writes <prefix>.data and <prefix>.keys
  std::string report_file;
  char decimal_separator = '.';
  bool json = false;
  // --rounds A-B: rounds = A, last_rounds = B, round_sweep set.
  int last_rounds = 1;
  bool round_sweep = false;
  bool ideal = false;
  std::string matrices_file;  // .csv or .json
  std::string heatmap_file;   // .png or .svg
  std::string plot_file;      // .png or .svg; only with a sweep
  int threads = 0;            // counting threads; 0: one per core (CollectOptions)
  // --primitive-lib: the library as named and as loaded, measured instead of
  // `primitive`.
  std::string primitive_lib;
  std::shared_ptr<const PluginPrimitive> plugin;

  bool LoadMode() const { return !data_file.empty(); }

  // The measured primitive's name as the outputs show it.
  std::string PrimitiveLabel() const {
    return plugin ? std::string(plugin->Name()) : std::string(PrimitiveName(primitive));
  }
};

// What parsing came to: options to run with, or a text to print and an exit
// code (the help or the version on stdout with 0, a one-line usage error on stderr with 2).
struct ParseOutcome {
  std::optional<CliOptions> options;
  std::string text;
  int exit_code = 0;
};

// Parses argv. default_separator is the decimal separator used when
// --decimal-separator is not given.
ParseOutcome ParseCliOptions(int argc, const char* const* argv, char default_separator);

}  // namespace avalanche::cli
