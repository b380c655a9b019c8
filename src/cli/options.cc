/*
 * Turns the arguments of avalanche-cli into a ParseOutcome: the checked options, or a text to
 * print with its exit code. CLI11 fills CliOptions directly where a value stands alone, and
 * LateOptions where its meaning depends on another option. Once parsing is over, ParseCliOptions
 * settles the primitive, then the lengths and rounds that depend on it, then the library that may
 * replace them, and last the round range and output files. The text parsers report a bad value as
 * std::invalid_argument and know nothing of options; their callers turn that into a
 * CLI::ValidationError, which ends as one error line and exit code 2. The file checks at namespace
 * level are shared with merge.
 */
#include "cli/options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/option_checks.h"
#include "cli/version.h"
#include "core/common/cpu.h"
#include "core/common/file_io.h"
#include "core/judging/sweep.h"
#include "core/primitives/primitive_table.h"

namespace avalanche::cli {
namespace {

// An empty text counts as not all digits. The range and shard parsers rely on this to refuse a
// missing half, as in "4-" or "/4".
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// ParseDecimal over the range of int64_t.
int64_t ParseWholeNumber(std::string_view text, int64_t lo, int64_t hi) {
  const std::string quoted = "'" + std::string(text) + "'";
  // std::from_chars takes a '-' but no '+' and no spaces; the digit check
  // also refuses a lone '-' and "--5".
  const size_t digits = !text.empty() && text.front() == '-' ? 1 : 0;
  // For "-5" the check sees "5"; for "-" it sees an empty text and refuses it.
  if (!AllDigits(text.substr(digits))) {
    throw std::invalid_argument(quoted + " is not a plain decimal integer");
  }
  // from_chars leaves value untouched when the number does not fit int64_t, so the error code has
  // to be tested before value means anything.
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Needed for "-0": its value 0 would pass a range that starts at 0, though the text carries a
  // sign the range has no use for.
  const bool minus_unwanted = digits == 1 && lo >= 0;
  if (error != std::errc() || end != text.data() + text.size() || minus_unwanted || value < lo ||
      value > hi) {
    // Quotes the text rather than value, because a number too long for int64_t also ends here and
    // has no value to show.
    throw std::invalid_argument("Value " + std::string(text) + " not in range " +
                                std::to_string(lo) + " to " + std::to_string(hi));
  }
  return value;
}

// Reads a value of option `name` with parse into target when parsing ends; a
// text that parse refuses is a usage error naming the option.
template <typename T, typename Parse>
CLI::Option* AddParsedOption(CLI::App& app, const std::string& name, T& target, Parse parse,
                             const std::string& description) {
  // target is held by reference and written when parsing ends, so it must outlive app's parse;
  // name and parse are copied because the lambda outlives this call.
  const auto read = [&target, name, parse](const std::string& text) {
    try {
      // When parse throws, the assignment does not happen and target keeps its default.
      target = parse(text);
    } catch (const std::invalid_argument& error) {
      // Converts std::invalid_argument alone; another kind of exception would pass through to the
      // caller of app.parse.
      throw CLI::ValidationError(name, error.what());
    }
  };
  return app.add_option_function<std::string>(name, read, description);
}

// Adds option name to app: its value is read with ParseDecimal(value, lo, hi)
// into target when parsing ends, and a text that it refuses is a usage error
// naming the option. The help shows no default.
CLI::Option* AddDecimalOption(CLI::App& app, const std::string& name, int& target,
                              const std::string& description, int lo = INT_MIN, int hi = INT_MAX) {
  // The bounds are copied into the lambda, since lo and hi are gone by the time the text is read.
  CLI::Option* option = AddParsedOption(
      app, name, target, [lo, hi](std::string_view text) { return ParseDecimal(text, lo, hi); },
      description);
  // The reader is a function over text, so CLI11 cannot derive a number type for the help; it is
  // set here. Bounds 8 and 512 show as "INT in [8 - 512]", while the full int range shows as plain
  // "INT".
  option->type_name(lo == INT_MIN && hi == INT_MAX
                        ? std::string("INT")
                        : "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]");
  return option;
}

// The item texts of the list in its order: "IDEA, SkipJack(Table), ...".
std::string PrimitiveNamesListed() {
  std::string names;
  for (const BuiltInPrimitive& primitive : BuiltInPrimitives()) {
    names += (names.empty() ? "" : ", ") + std::string(primitive.name);
  }
  return names;
}

// What a length of the built-in primitives defaults to, as the help says it:
// the values of the primitives that differ from most with their names, then
// the value of the others: "128 for Serpent(full), else 16".
std::string DefaultsByPrimitive(int32_t BuiltInPrimitive::*length) {
  // The member pointer selects which length is compared, so one function serves both the block and
  // the key length.
  const std::span<const BuiltInPrimitive> primitives = BuiltInPrimitives();
  // Counts how many primitives share this one's length, itself included, so the result is at least
  // 1.
  const auto takers = [&](const BuiltInPrimitive& primitive) {
    return std::count_if(primitives.begin(), primitives.end(), [&](const BuiltInPrimitive& other) {
      return other.*length == primitive.*length;
    });
  };
  // max_element keeps the first of equal counts, so on a tie the value met first in the list
  // becomes the usual one. The list must not be empty, as the result is dereferenced next.
  const auto most_common =
      std::max_element(primitives.begin(), primitives.end(),
                       [&](const auto& a, const auto& b) { return takers(a) < takers(b); });
  const int32_t usual = (*most_common).*length;
  std::string text;
  for (const BuiltInPrimitive& primitive : primitives) {
    if (primitive.*length != usual) {
      text += std::to_string(primitive.*length) + " for " + std::string(primitive.name) + ", ";
    }
  }
  // With lengths 128, 16 and 16 the counts are 1, 2 and 2, so 16 is usual and the text is "128 for
  // NAME, else 16". When the primitives agree, nothing was appended and the number stands alone.
  return text.empty() ? std::to_string(usual) : text + "else " + std::to_string(usual);
}

// Accepts an item text (any case) or an index of the list in plain decimal.
Primitive ParsePrimitive(const std::string& text) {
  // Names are tried before indexes, so a text that is a known name never reaches the number
  // parser.
  if (const auto by_name = PrimitiveFromName(text)) return *by_name;
  const int last = PrimitiveCount() - 1;
  if (!text.empty() && text.front() != '-') {
    try {
      // The cast relies on the enum's values being the list's indexes, 0 to last; ParseDecimal has
      // already refused anything beyond.
      return static_cast<Primitive>(ParseDecimal(text, 0, last));
    } catch (const std::invalid_argument&) {
      // falls through to the message that lists the names too
    }
  }
  // Unknown names, negative numbers and indexes past the end share this message, which shows both
  // accepted forms instead of a bare range error.
  throw CLI::ValidationError("--primitive", "'" + text + "' is not one of " +
                                                PrimitiveNamesListed() + " or 0 to " +
                                                std::to_string(last));
}

// taker: what takes min to max, as the message names it.
void RequireWithin(const char* option, int32_t value, int32_t min, int32_t max,
                   std::string_view taker, const char* unit) {
  // Both ends belong to the range. With 8 to 64, a value of 64 passes and 65 gives "65 is outside
  // the 8 to 64 bits that ... takes".
  if (value < min || value > max) {
    throw CLI::ValidationError(option, std::to_string(value) + " is outside the " +
                                           std::to_string(min) + " to " + std::to_string(max) +
                                           " " + unit + " that " + std::string(taker) + " takes");
  }
}

// Loads --primitive-lib (every failure a usage error naming the file), then
// sets the lengths and rounds that were not given to the library's defaults;
// those given must lie within its ranges.
void ApplyPrimitiveLib(CliOptions& options, bool block_given, bool key_given,
                       std::string& rounds_text, bool rounds_given) {
  try {
    options.plugin = PluginPrimitive::Load(options.primitive_lib);
  } catch (const PluginError& error) {
    throw CLI::ValidationError("--primitive-lib", error.what());
  }
  const avalanche_primitive& api = options.plugin->Api();
  // The given flags are needed because the fields already hold the built-in primitive's defaults
  // by now, so a value alone does not tell whether the user chose it.
  if (!block_given) options.block_bits = api.default_block_bits;
  if (!key_given) options.key_bits = api.default_key_bits;
  // The default goes back into text form so that ApplyRoundsAndOutputs parses and checks it the
  // same way as a given --rounds.
  if (!rounds_given) rounds_text = std::to_string(api.default_rounds);
  // Runs after the defaults are filled in, so it tests the length that will be used, whichever
  // source it came from. The 8 to 512 check made at parsing is the outer limit; this one applies
  // the library's own.
  RequireWithin("--block-bits", options.block_bits, api.min_block_bits, api.max_block_bits,
                options.plugin->Path(), "bits");
  RequireWithin("--key-bits", options.key_bits, api.min_key_bits, api.max_key_bits,
                options.plugin->Path(), "bits");
}

// Reads --rounds into options and checks the output files' extensions and
// that --plot has a range.
void ApplyRoundsAndOutputs(const std::string& rounds_text, CliOptions& options) {
  try {
    options.rounds = ParseRoundRange(rounds_text);
  } catch (const std::invalid_argument& error) {
    throw CLI::ValidationError("--rounds", error.what());
  }
  // Testing the last round count is enough for the upper limit, because ParseRoundRange has made
  // sure that the first is not above it.
  if (options.plugin) {
    RequireWithin("--rounds", options.rounds.last, 1, options.plugin->Api().max_rounds,
                  options.plugin->Path(), "rounds");
  } else {
    RequireWithin("--rounds", options.rounds.last, 1,
                  BuiltInPrimitiveOf(options.primitive).max_rounds,
                  PrimitiveName(options.primitive), "rounds");
  }
  // Each RequireKind call passes over an empty path, so outputs that were not asked for need no
  // test here.
  RequireKind("--matrices", options.matrices_file, OutputKind::kCsv, OutputKind::kJson,
              ".csv or .json");
  RequireKind("--heatmap", options.heatmap_file, OutputKind::kPng, OutputKind::kSvg,
              ".png or .svg");
  RequireKind("--plot", options.plot_file, OutputKind::kPng, OutputKind::kSvg, ".png or .svg");
  // The test is on the form, not the number of rows: "8-8" is a range and passes, "8" is a single
  // count and is refused.
  if (!options.plot_file.empty() && !options.rounds.sweep) {
    throw CLI::ValidationError("--plot", "needs a round range, for example --rounds 1-16");
  }
  RequireKind("--heatmap-bic", options.heatmap_bic_file, OutputKind::kPng, OutputKind::kSvg,
              ".png or .svg");
}

// The texts parsed after CLI11 is done, and the options whose presence
// decides a default.
struct LateOptions {
  // Starts as the default primitive's name, so ParsePrimitive gets a valid text even when
  // --primitive is not given.
  std::string primitive{PrimitiveName(CliOptions{}.primitive)};
  // Set by ParseCliOptions before parsing; it must hold one character, because its first is read
  // without a further test.
  std::string separator;
  // The default primitive's, which the help shows; the chosen one's applies.
  std::string rounds = std::to_string(BuiltInPrimitiveOf(CliOptions{}.primitive).default_rounds);
  // These handles belong to the CLI::App and are valid while it lives. Their count() tells a given
  // option from an untouched default, which the value cannot.
  CLI::Option* block_bits = nullptr;
  CLI::Option* key_bits = nullptr;
  CLI::Option* rounds_option = nullptr;
};

// The options bind to members of options and late by reference, so both must stay in place until
// parsing is over.
void AddPrimitiveOptions(CLI::App& app, CliOptions& options, LateOptions& late) {
  // Kept as text and resolved by ParsePrimitive after parsing, since either a name or an index may
  // be given.
  auto* primitive = app.add_option("--primitive", late.primitive,
                                   PrimitiveNamesListed() + " (any case) or 0-" +
                                       std::to_string(PrimitiveCount() - 1))
                        ->capture_default_str();
  // The exclusion holds both ways: --primitive together with --primitive-lib is a usage error, so
  // there is no question of which one is measured.
  app.add_option("--primitive-lib", options.primitive_lib,
                 "Measure the primitive of the shared library at PATH (include/avalanche/"
                 "primitive.h) instead; lengths and rounds default to the library's. Loading runs "
                 "the library's code: name only a library you trust")
      ->type_name("PATH")
      ->excludes(primitive);
  // The default is spelled out in the description because it depends on the primitive;
  // ParseCliOptions fills it in when count() is 0.
  late.block_bits = AddDecimalOption(
      app, "--block-bits", options.block_bits,
      "Block length in bits [default: " +
          DefaultsByPrimitive(&BuiltInPrimitive::default_block_bits) + ", or the library's]",
      8, 512);
  late.key_bits = AddDecimalOption(
      app, "--key-bits", options.key_bits,
      "Key length in bits [default: " + DefaultsByPrimitive(&BuiltInPrimitive::default_key_bits) +
          ", or the library's]",
      8, 512);
  // No bounds are passed, since 0 and negative values have a meaning here. The default text is
  // taken from the field now, before parsing can change it.
  AddDecimalOption(app, "--blocks", options.blocks,
                   "Largest number of blocks; 0 or less: every whole block of --data, in load "
                   "mode only. Blocks x keys x (block bits + key bits) is at most 2147483647")
      ->default_str(std::to_string(options.blocks));
  AddDecimalOption(app, "--keys", options.keys,
                   "Largest number of keys; 0 or less: every whole key of --key-file, in load "
                   "mode only")
      ->default_str(std::to_string(options.keys));
  // Stays a text because a count and a range share the option; ParseRoundRange tells them apart
  // later.
  late.rounds_option =
      app.add_option("--rounds", late.rounds,
                     "Number of rounds (1-128; with --primitive-lib at most the library's, whose "
                     "default it is), or a range A-B to measure every round count from A to B on "
                     "the same inputs and print one row per round count; --report, --matrices "
                     "and --heatmap then hold the last round count")
          ->type_name("N|A-B")
          ->capture_default_str();
}

void AddInputOptions(CLI::App& app, CliOptions& options) {
  auto* data = app.add_option("--data", options.data_file, "Data file (load mode, with --key-file)")
                   ->check(NamesAFile());
  auto* key_file =
      app.add_option("--key-file", options.key_file, "Key file (load mode, with --data)")
          ->check(NamesAFile());
  // needs works in one direction, so both calls are required: without the second, --key-file alone
  // would be accepted and its keys would have no data.
  data->needs(key_file);
  key_file->needs(data);
  app.add_option("--save-inputs", options.save_inputs_prefix,
                 "Write the sets used to PREFIX.data and PREFIX.keys")
      ->check(NamesAFile());
}

// An empty path in CliOptions stands for an output not asked for, so NamesAFile is put on the file
// options: otherwise --report "" would be dropped without a word.
void AddOutputOptions(CLI::App& app, CliOptions& options, LateOptions& late) {
  app.add_option("--report", options.report_file,
                 "Also write the report file (Windows-1251, CR LF) there")
      ->check(NamesAFile());
  // There is no default_str because the default varies with the caller's default_separator; the
  // description explains it instead.
  app.add_option("--decimal-separator", late.separator,
                 "Decimal separator of the figures: one printable ASCII character, not a digit, "
                 "'+', '-', 'E' or 'e' [default: the locale's, else '.']")
      ->check(CheckSeparator);
  app.add_flag("--json", options.json,
               "Print one JSON object: settings, pairs, T1..T4, ideal values, report lines, "
               "encryptions, time (for a round range, an array of them)");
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
  // The handle is kept so that --heatmap-bic can require the flag; --bic itself may be given
  // without the image.
  auto* bic = app.add_flag(
      "--bic", options.bic,
      "Also count, for every inverted input bit and pair of compared output bits, the pairs in "
      "which both changed (the bit independence criterion): two more tests per class with "
      "--verdict, \"PairCounts\" in --matrices, and --heatmap-bic");
  app.add_option("--heatmap-bic", options.heatmap_bic_file,
                 "Draw the largest |r| over the input bits for every pair of output bits to FILE "
                 "(.png or .svg), block bits below the diagonal, key bits above it")
      ->type_name("FILE")
      ->check(NamesAFile())
      ->needs(bic);
  // CLI11's needs could test only whether --rounds is present, not whether it is a range, so
  // ApplyRoundsAndOutputs makes that check.
  app.add_option("--plot", options.plot_file,
                 "Draw T1..T4 against the round count with the ideal values to FILE (.png or "
                 ".svg); needs a round range. With --verdict a second panel shows -log10 p of "
                 "each class and the level")
      ->type_name("FILE")
      ->check(NamesAFile());
}

void AddVerdictOptions(CLI::App& app, CliOptions& options) {
  auto* verdict = app.add_flag(
      "--verdict", options.verdict,
      "Also judge the counts against an ideal cipher, for the block bits and the key bits "
      "apart: under the report, as columns and summary lines of a round range's table, as "
      "\"verdict\" in --json");
  // The default_str is help text alone and sets nothing: the level without --alpha is the initial
  // value in CliOptions, and the two must be kept equal.
  AddParsedOption(app, "--alpha", options.alpha, ParseAlpha,
                  "Level below which the smallest corrected p-value of a class makes it "
                  "distinguishable from an ideal cipher, such as 0.001 or 1e-6")
      ->type_name("NUM in (0 - 1)")
      ->default_str("1e-6")
      ->needs(verdict);
  // The clash with --data is checked in ParseCliOptions, not declared here.
  AddParsedOption(app, "--seed", options.seed, ParseSeed,
                  "Seed of the generator that draws the input sets [default: the fixed seed of "
                  "every run without it]; not with --data")
      ->type_name("INT in [0 - 4294967295]");
  AddParsedOption(app, "--shard", options.shard, ParseShard,
                  "Count only the K-th of N equal contiguous parts of the run's pairs (block "
                  "outer, key inner), on the same sets in the same order; parts differ by at "
                  "most one pair. Each part is within the trial limit on its own; "
                  "'avalanche-cli merge' adds the parts' --matrices JSON files up to the run")
      ->type_name("K/N");
}

}  // namespace

// Refuses an empty value, which names no file.
CLI::Validator NamesAFile() {
  // The empty description keeps the validator from adding a note to the option's help.
  return CLI::Validator(
      [](const std::string& text) {
        // CLI11 reads the returned string as the error, so an empty result means the value is
        // accepted.
        return text.empty() ? std::string("an empty value names no file") : std::string();
      },
      "");
}

// A digit, a sign or an exponent letter as the separator would make the
// figures unreadable.
std::string CheckSeparator(const std::string& text) {
  // The two bounds drop the space, control characters, DEL and bytes beyond ASCII, whether char is
  // signed or not. The size test refuses a multi-byte UTF-8 character.
  const bool fits = text.size() == 1 && text[0] > ' ' && text[0] < 0x7F &&
                    std::string_view("0123456789+-Ee").find(text[0]) == std::string_view::npos;
  return fits ? std::string()
              : "'" + text +
                    "' is not one printable ASCII character other than a digit, '+', '-', "
                    "'E' or 'e'";
}

void RequireKind(const char* option, const std::string& path, OutputKind a, OutputKind b,
                 const char* names) {
  // An empty path is an option that was not given, not a file without an extension.
  if (path.empty()) return;
  const OutputKind kind = OutputKindOf(path);
  // A path without a known extension has kind kOther and fails here too, so "out" and "out.txt"
  // are both refused for --heatmap.
  if (kind != a && kind != b) {
    throw CLI::ValidationError(option, "'" + path + "' must end in " + names);
  }
}

// An output that names the same file (see SameFile) as an input, as another
// output or as standard output's file would destroy the one or lose the
// other.
void CheckFilesApart(const CliOptions& options, std::vector<NamedFile> inputs) {
  // inputs is the function's own copy, so adding to it leaves the caller's list alone.
  if (!options.data_file.empty()) inputs.push_back({"--data", options.data_file});
  if (!options.key_file.empty()) inputs.push_back({"--key-file", options.key_file});
  if (!options.primitive_lib.empty()) inputs.push_back({"--primitive-lib", options.primitive_lib});
  // Holds the outputs that have passed so far. Comparing each new one with these covers each pair
  // once.
  std::vector<NamedFile> seen;
  for (const auto& [kind, output] : OutputFiles(options)) {
    // Standard output redirected to a file is an output like the others:
    // replacing that file would lose what the shell put there and the text
    // printed.
    if (NamesOpenRegularFile(output.path, STDOUT_FILENO)) {
      throw CLI::ValidationError(output.Label() + " names the same file as standard output");
    }
    for (const auto& earlier : seen) {
      if (SameFile(output.path, earlier.path)) {
        // The earlier output comes first in the message, so the wording follows the order of
        // OutputFiles, not that of the command line.
        throw CLI::ValidationError(earlier.Label() + " and " + output.Label() +
                                   " name the same file");
      }
    }
    for (const auto& input : inputs) {
      if (SameFile(output.path, input.path)) {
        throw CLI::ValidationError(output.Label() + " names the same file as " + input.Label() +
                                   ", which is only read");
      }
    }
    // Added after its own checks, since an output would otherwise be found to clash with itself.
    seen.push_back(output);
  }
}

// An option that takes a value is given once. CLI11 refuses a second one
// without quoting either; this refuses the first option given more than once
// with its texts as given: "--plot given twice: 'a.png' and 'b.png'".
void RefuseRepeatedValues(const CLI::App& app) {
  // Options are walked in the order they were added to app, which decides the one named when
  // several are repeated.
  for (const CLI::Option* option : app.get_options()) {
    // These are the raw texts gathered so far, so they can be quoted even when parsing stopped
    // before converting them.
    const std::vector<std::string>& texts = option->results();
    // Flags and options that gather many values (merge's files) are no
    // repetition.
    if (option->get_expected_min() == 0 || option->get_items_expected_max() > 1 ||
        texts.size() < 2) {
      continue;
    }
    std::string quoted;
    for (size_t i = 0; i < texts.size(); ++i) {
      // Three texts give "'a', 'b' and 'c'": nothing before the first, " and " before the last, a
      // comma before those between.
      quoted += (i == 0 ? "" : i + 1 == texts.size() ? " and " : ", ") + ("'" + texts[i] + "'");
    }
    // Two texts read "twice", three read "3 times".
    const std::string times =
        texts.size() == 2 ? std::string("twice") : std::to_string(texts.size()) + " times";
    throw CLI::ValidationError(option->get_name() + " given " + times + ": " + quoted);
  }
}

// "7" gives first and last 7 without the sweep mark; "1-16" gives 1 and 16 with it. Failures are
// std::invalid_argument, left for the caller to tie to an option.
RoundRange ParseRoundRange(const std::string& text) {
  // The shape is checked on the whole text, so that the message quotes it as
  // given ("-3", not the empty count in front of its dash).
  const size_t dash = text.find('-');
  const bool sweep = dash != std::string::npos;
  // Without a dash the length is npos, which takes the whole text.
  const std::string_view first_text = std::string_view(text).substr(0, dash);
  // The split is at the first dash, so "1-2-3" leaves "2-3" as its second half and fails the digit
  // check.
  const std::string_view last_text = sweep ? std::string_view(text).substr(dash + 1) : first_text;
  if (!AllDigits(first_text) || !AllDigits(last_text)) {
    throw std::invalid_argument("'" + text + "' is not a round count or a range A-B");
  }
  // The limits are tested on each half before the order, so a count out of range is reported as
  // such and not as a backwards range.
  const int first = ParseDecimal(first_text, kMinRounds, kMaxRounds);
  const int last = ParseDecimal(last_text, kMinRounds, kMaxRounds);
  if (!sweep) return {first, first, false};
  // Equal ends are allowed: "8-8" is a sweep of one round count.
  if (first > last) {
    throw std::invalid_argument("the range " + text + " runs backwards; write A-B with A <= B");
  }
  return {first, last, true};
}

// K counts from 1: "1/4" is the first of four parts and "4/4" the last.
Shard ParseShard(const std::string& text) {
  const size_t slash = text.find('/');
  const std::string_view index_text = std::string_view(text).substr(0, slash);
  // A text without a slash leaves the count empty, so a plain "4" is refused by the digit check
  // below.
  const std::string_view count_text =
      slash == std::string::npos ? std::string_view() : std::string_view(text).substr(slash + 1);
  if (!AllDigits(index_text) || !AllDigits(count_text)) {
    throw std::invalid_argument("'" + text + "' is not a shard K/N such as 1/4");
  }
  // The lower bound of 1 refuses "0/4" and "1/0", so the count is never zero for code that divides
  // by it.
  const Shard shard{ParseDecimal(index_text, 1), ParseDecimal(count_text, 1)};
  if (shard.index > shard.count) {
    throw std::invalid_argument("shard " + std::to_string(shard.index) + " of " +
                                std::to_string(shard.count) + ": K is at most N");
  }
  return shard;
}

uint32_t ParseSeed(std::string_view text) {
  // The bounds make the cast exact. The parser works in int64_t because values above INT_MAX, up
  // to 4294967295, must pass.
  return static_cast<uint32_t>(ParseWholeNumber(text, 0, UINT32_MAX));
}

double ParseAlpha(std::string_view text) {
  // std::from_chars would also take "inf", "nan", a '-' and hexadecimal
  // digits; only the forms a user writes for a level pass this check.
  size_t at = 0;
  // Moves at past a run of digits and says whether there was one; the checks below share at and so
  // consume the text from left to right.
  const auto digits = [&text, &at] {
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start;
  };
  // A digit must come first, so ".5" is refused. "1e-6" passes as digits, no point, then an
  // exponent with its sign and digits.
  bool fits = digits();
  if (fits && at < text.size() && text[at] == '.') {
    ++at;
    // The point needs a digit after it, so "1." is refused.
    fits = digits();
  }
  if (fits && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    // The sign is optional, but digits must follow the exponent letter either way: "1e" and "1e-"
    // both fail.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    fits = digits();
  }
  // Text left over after a complete number, such as the "x" in "0.01x", is caught by the position
  // and not by fits.
  if (!fits || at != text.size()) {
    throw std::invalid_argument("'" + std::string(text) +
                                "' is not a decimal number such as 0.001 or 1e-6");
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An underflow is out of range too: the level would round to 0.
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || !(value < 1)) {
    // Reached by "0" and "1", which are well formed but lie on the excluded ends, and by "1e-400",
    // which is too small for a double.
    throw std::invalid_argument("Value " + std::string(text) +
                                " not in range 0 to 1, both excluded");
  }
  return value;
}

int ParseDecimal(std::string_view text, int lo, int hi) {
  // The cast loses nothing, since the result lies between two int bounds.
  return static_cast<int>(ParseWholeNumber(text, lo, hi));
}

OutputKind OutputKindOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory name: "run.d/out" has no extension, while
  // "run.d/out.csv" is CSV.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return OutputKind::kOther;
  }
  // For a path that ends in a dot this is empty, which matches no kind.
  std::string extension = path.substr(dot + 1);
  // Makes "A.PNG" the same kind as "a.png". The parameter is unsigned char because std::tolower is
  // undefined for negative values, which bytes of a non-ASCII name can be.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "csv") return OutputKind::kCsv;
  if (extension == "json") return OutputKind::kJson;
  if (extension == "png") return OutputKind::kPng;
  if (extension == "svg") return OutputKind::kSvg;
  return OutputKind::kOther;
}

// Lists the files that options ask for, in a fixed order that does not depend on the command line.
// CheckFilesApart works from this list, so a new output option has to be added here to be compared
// with the others.
std::vector<std::pair<OutputFile, NamedFile>> OutputFiles(const CliOptions& options) {
  std::vector<std::pair<OutputFile, NamedFile>> files;
  const auto add = [&files](OutputFile file, const char* option, const std::string& path) {
    // Skips outputs that were not asked for, so callers can take each path in the result as
    // non-empty.
    if (!path.empty()) files.push_back({file, {option, path}});
  };
  add(OutputFile::kReport, "--report", options.report_file);
  // The prefix is tested before the suffixes are added: an empty one would become ".data", which
  // add no longer sees as empty. One option yields two files, both labelled --save-inputs.
  if (!options.save_inputs_prefix.empty()) {
    add(OutputFile::kSavedData, "--save-inputs", options.save_inputs_prefix + ".data");
    add(OutputFile::kSavedKeys, "--save-inputs", options.save_inputs_prefix + ".keys");
  }
  add(OutputFile::kMatrices, "--matrices", options.matrices_file);
  add(OutputFile::kHeatmap, "--heatmap", options.heatmap_file);
  add(OutputFile::kPlot, "--plot", options.plot_file);
  add(OutputFile::kHeatmapBic, "--heatmap-bic", options.heatmap_bic_file);
  return files;
}

ParseOutcome ParseCliOptions(int argc, const char* const* argv, char default_separator) {
  CliOptions options;
  LateOptions late;
  // CheckSeparator sees only a text given on the command line, so default_separator must be a
  // usable separator as it is.
  late.separator = std::string(1, default_separator);

  // Declared after options and late, whose members its options refer to.
  CLI::App app{
      "Avalanche test bench: measures how a primitive spreads a one-bit change of its input.\n"
      "Prints the six report lines (or one JSON object with --json).",
      "avalanche-cli"};
  app.footer(
      "avalanche-cli merge FILE... sums the counts of --matrices JSON files (the shards of a "
      "run, or runs of other seeds or loaded data) and prints the union's outputs; see "
      "'avalanche-cli merge --help'.");
  AddPrimitiveOptions(app, options, late);
  AddInputOptions(app, options);
  AddOutputOptions(app, options, late);
  AddVerdictOptions(app, options);
  AddDecimalOption(app, "--threads", options.threads,
                   "Counting threads [default: one per core, at most one per 8192 encryptions]", 1,
                   1024);
  app.set_version_flag("--version", VersionText(),
                       "Print the version and source revision, then exit");

  ParseOutcome outcome;
  // The inner try picks the better message for a failed parse; the outer one turns whatever is
  // thrown, from parsing or from the checks after it, into text and exit code.
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::Success&) {
      // Help and version requests are exceptions too, derived from ParseError. They are passed on
      // first so that a repeated option does not replace the help with an error.
      throw;
    } catch (const CLI::ParseError&) {
      // CLI11 stops at a repeated option, or before it at another option's
      // value; the repetition is the one to name.
      RefuseRepeatedValues(app);
      // Reached when no option was repeated; the original error goes on unchanged.
      throw;
    }
    // The steps from here build on each other: the primitive gives the defaults, a library
    // overrides them, and the rounds are parsed once their text is final.
    options.primitive = ParsePrimitive(late.primitive);
    const BuiltInPrimitive& built_in = BuiltInPrimitiveOf(options.primitive);
    // Tests the count rather than the value, so a length given on the command line stays even if
    // it equals some default.
    if (late.block_bits->count() == 0) options.block_bits = built_in.default_block_bits;
    if (late.key_bits->count() == 0) options.key_bits = built_in.default_key_bits;
    if (late.rounds_option->count() == 0) late.rounds = std::to_string(built_in.default_rounds);
    if (!options.primitive_lib.empty()) {
      // Replaces the built-in defaults just set, but leaves alone what the user gave.
      ApplyPrimitiveLib(options, late.block_bits->count() > 0, late.key_bits->count() > 0,
                        late.rounds, late.rounds_option->count() > 0);
    }
    // Checked here rather than by CLI11, whose note would change --data's help.
    if (options.seed && options.LoadMode()) {
      throw CLI::ValidationError("--seed", "draws generated sets; --data loads them instead");
    }
    options.decimal_separator = late.separator[0];
    ApplyRoundsAndOutputs(late.rounds, options);
    CheckFilesApart(options);
    // Assigned after the last check, so a refused command line leaves outcome.options as it was
    // constructed.
    outcome.options = options;
  } catch (const CLI::CallForHelp&) {
    outcome.text = app.help();
    outcome.exit_code = 0;
  } catch (const CLI::CallForVersion&) {
    try {
      // Finding the instruction set can throw Failure. It needs a try of its own, because an
      // exception thrown inside a handler is not caught by the handlers beside it.
      outcome.text = VersionText() + "\ninstruction set: " + std::string(IsaName(BestIsa())) + "\n";
      outcome.exit_code = 0;
    } catch (const Failure& error) {
      outcome.text = std::string("avalanche-cli: ") + error.what() + "\n";
      outcome.exit_code = 2;
    }
  } catch (const CLI::ParseError& error) {
    // This handler must stay below those for help and version, whose types derive from ParseError
    // and would otherwise end here with exit code 2.
    outcome.text = std::string("avalanche-cli: ") + error.what() + "\n";
    outcome.exit_code = 2;
  }
  return outcome;
}

}  // namespace avalanche::cli
