// The command line of avalanche-cli: what a run is asked to do, read from
// argv and checked before any work.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/judging/verdict.h"
#include "core/plugin/plugin_primitive.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche::cli {

// The --rounds argument: one round count or a range of them.
struct RoundRange {
  int first = 1;
  int last = 1;
  bool sweep = false;  // given as a range A-B, even when A = B

  int Count() const { return last - first + 1; }
};

// "R" gives {R, R, false}, "A-B" gives {A, B, true}, for round counts in
// plain decimal from kMinRounds to kMaxRounds and A <= B.
// std::invalid_argument with the reason otherwise, quoting a text of any
// other shape whole: "'-3' is not a round count or a range A-B".
RoundRange ParseRoundRange(const std::string& text);

// Reads text as a plain decimal integer from lo to hi: one or more digits '0'
// to '9', after a '-' for a negative value. Leading zeros do not make it
// octal: "010" is 10. A '+', spaces, a base prefix ("0x10"), an exponent or a
// digit group separator make it no number. std::invalid_argument otherwise,
// whose message quotes the text: "'0x10' is not a plain decimal integer", or
// "Value 600 not in range 8 to 512" (also for "-0" when lo is not negative).
int ParseDecimal(std::string_view text, int lo = INT_MIN, int hi = INT_MAX);

// Reads text as a seed of the generator that draws the input sets: a plain
// decimal integer as ParseDecimal takes it, from 0 to 4294967295.
// std::invalid_argument otherwise, with ParseDecimal's messages.
uint32_t ParseSeed(std::string_view text);

// Reads text as a level of significance: digits, optionally a '.' and more
// digits, optionally an exponent ("e" or "E", an optional sign, digits), read
// the same in every locale, with a value strictly between 0 and 1.
// std::invalid_argument otherwise, whose message quotes the text:
// "'0,01' is not a decimal number such as 0.001 or 1e-6", or
// "Value 1.5 not in range 0 to 1, both excluded".
double ParseAlpha(std::string_view text);

// The --shard argument: part `index` of `count` equal parts of a run's pairs.
struct Shard {
  int32_t index = 1;  // 1..count
  int32_t count = 1;

  std::string Text() const { return std::to_string(index) + "/" + std::to_string(count); }
  friend bool operator==(const Shard&, const Shard&) = default;
};

// "K/N" with K and N plain decimal (as ParseDecimal takes them) and
// 1 <= K <= N <= 2147483647. std::invalid_argument with the reason
// otherwise, quoting the text: "'3' is not a shard K/N such as 1/4", or
// "shard 5 of 4: K is at most N".
Shard ParseShard(const std::string& text);

enum class OutputKind { kCsv, kJson, kPng, kSvg, kOther };

// The kind named by the file's extension, in any case: ".csv", ".json",
// ".png", ".svg"; kOther for anything else.
OutputKind OutputKindOf(const std::string& path);

struct CliOptions {
  Primitive primitive = Primitive::kSerpentFull;
  int block_bits = 128;  // the primitive's default unless given
  int key_bits = 256;
  int blocks = 100;  // 0 or less: no limit
  int keys = 1;
  RoundRange rounds;
  std::string data_file;  // both set: load mode; both empty: generate mode
  std::string key_file;
  std::string save_inputs_prefix;  // writes <prefix>.data and <prefix>.keys
  std::string report_file;
  char decimal_separator = '.';
  bool json = false;
  bool ideal = false;
  std::string matrices_file;  // .csv or .json
  std::string heatmap_file;   // .png or .svg
  std::string plot_file;      // .png or .svg; only with a sweep
  // --bic: count the BIC counts of the bit independence criterion too.
  bool bic = false;
  std::string heatmap_bic_file;  // .png or .svg; only with bic
  int threads = 0;               // counting threads; 0: one per core (CollectOptions)
  // --verdict: judge every round count against an ideal cipher at level alpha.
  bool verdict = false;
  double alpha = kDefaultAlpha;
  // --seed: the sets are drawn from a generator with this seed instead of the
  // program-wide one (generate mode only).
  std::optional<uint32_t> seed;
  // --shard: count only this part of the run's pairs (see ShardPairs).
  std::optional<Shard> shard;
  // --primitive-lib: the library as named and as loaded, measured instead of
  // `primitive`.
  std::string primitive_lib;
  std::shared_ptr<const PluginPrimitive> plugin;
  // merge: the primitive's name as the merged files give it.
  std::string merged_primitive;

  bool LoadMode() const { return !data_file.empty(); }

  // The measured primitive's name as the outputs show it.
  std::string PrimitiveLabel() const {
    if (!merged_primitive.empty()) return merged_primitive;
    return plugin ? std::string(plugin->Name()) : std::string(PrimitiveName(primitive));
  }
};

// The files a run writes, each named by an option.
enum class OutputFile { kReport, kSavedData, kSavedKeys, kMatrices, kHeatmap, kPlot, kHeatmapBic };
inline constexpr int kOutputFileKinds = static_cast<int>(OutputFile::kHeatmapBic) + 1;

// A file given on the command line, as failure messages name it:
// "--data d.bin", "--save-inputs run1.keys".
struct NamedFile {
  const char* option;
  std::string path;
  std::string Label() const { return std::string(option) + " " + path; }
};

// The output files that options ask for, in the order above.
std::vector<std::pair<OutputFile, NamedFile>> OutputFiles(const CliOptions& options);

// What parsing came to: options to run with, or a text to print and an exit
// code (the help or the version on stdout with 0, a one-line usage error on
// stderr with 2).
struct ParseOutcome {
  std::optional<CliOptions> options;
  std::string text;
  int exit_code = 0;
};

// Parses argv. default_separator is the decimal separator used when
// --decimal-separator is not given. Loads the --primitive-lib library, and
// refuses an output that names the same file as an input, another output or
// the regular file that standard output is redirected to, and an option that
// takes a value given more than once.
ParseOutcome ParseCliOptions(int argc, const char* const* argv, char default_separator);

}  // namespace avalanche::cli
