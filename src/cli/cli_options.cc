/*
 * Turns argv into a ParseOutcome. CLI11 writes the values into a CliOptions and three text
 * variables; the steps after the parse then settle, in a fixed order, the primitive, the default
 * lengths, the library's values, the separator, the rounds and the clashes between files. Later
 * steps read what earlier ones set, so their order matters. Bad input leaves each step as a CLI11
 * exception, and the handlers at the end of ParseCliOptions turn it into a message and an exit
 * code.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/decimal_option.h"
#include "cli/output_options.h"
#include "cli/output_paths.h"
#include "cli/version.h"

namespace avalanche::cli {
namespace {

// Accepts an item text (any case) or an index 0..5 in plain decimal.
Primitive ParsePrimitive(const std::string& text) {
  // Names are tried first, so the text is read as a number only when no name matches.
  if (const auto by_name = PrimitiveFromName(text)) return *by_name;
  if (!text.empty() && text.front() != '-') {
    try {
      // These bounds keep the cast within the enumerators: with six primitives, "5" is the last
      // text accepted.
      return static_cast<Primitive>(ParseDecimal(text, 0, kPrimitiveCount - 1));
    } catch (const std::invalid_argument&) {
      // falls through to the message that lists the names too
    }
  }
  std::string names;
  // The separator is empty before the first name, so the list reads "A, B, C" without a leading
  // comma.
  for (const auto name : kPrimitiveNames) names += (names.empty() ? "" : ", ") + std::string(name);
  // The "0 to 5" is literal text and has to be kept in step with kPrimitiveCount by hand.
  throw CLI::ValidationError("--primitive", "'" + text + "' is not one of " + names + " or 0 to 5");
}

// Both ends are allowed. A key length of 600 against a range of 64 to 128 gives "600 is outside
// the 64 to 128 bits that <path> takes".
void RequireWithin(const char* option, int32_t value, int32_t min, int32_t max,
                   const PluginPrimitive& plugin, const char* unit) {
  if (value < min || value > max) {
    throw CLI::ValidationError(option, std::to_string(value) + " is outside the " +
                                           std::to_string(min) + " to " + std::to_string(max) +
                                           " " + unit + " that " + plugin.Path() + " takes");
  }
}

// Loads --primitive-lib (every failure a usage error naming the file), then
// sets the lengths and rounds that were not given to the library's defaults;
// those given must lie within its ranges.
void ApplyPrimitiveLib(CliOptions& options, bool block_given, bool key_given,
                       std::string& rounds_text, bool rounds_given) {
  try {
    // PluginError is rethrown as a CLI11 error because the handlers in ParseCliOptions catch only
    // CLI11's types.
    options.plugin = PluginPrimitive::Load(options.primitive_lib);
  } catch (const PluginError& error) {
    throw CLI::ValidationError("--primitive-lib", error.what());
  }
  const avalanche_primitive& api = options.plugin->Api();
  // Overwrites the built-in primitive's lengths, which ParseCliOptions has filled in just before,
  // so this has to run after that step.
  if (!block_given) options.block_bits = api.default_block_bits;
  if (!key_given) options.key_bits = api.default_key_bits;
  // The default goes back as text, so it takes the same path through ApplyRoundsAndOutputs as a
  // typed value: 12 becomes "12".
  if (!rounds_given) rounds_text = std::to_string(api.default_rounds);
  RequireWithin("--block-bits", options.block_bits, api.min_block_bits, api.max_block_bits,
                *options.plugin, "bits");
  RequireWithin("--key-bits", options.key_bits, api.min_key_bits, api.max_key_bits, *options.plugin,
                "bits");
}

}  // namespace

ParseOutcome ParseCliOptions(int argc, const char* const* argv, char default_separator) {
  CliOptions options;
  // CLI11 keeps references to these strings and fills them during the parse. They stay text
  // because a primitive may be a name or an index, and rounds a number or a range.
  std::string primitive_text = "Serpent(full)";
  std::string separator_text(1, default_separator);
  std::string rounds_text = "1";

  CLI::App app{
      "Avalanche test bench: measures how a primitive spreads a one-bit change of its input.\n"
      "Prints the six report lines (or one JSON object with --json).",
      "avalanche-cli"};
  auto* primitive =
      app.add_option("--primitive", primitive_text,
                     "IDEA, SkipJack(Table), RC5, GOST, Serpent(full), SkipJack2 (any case) or 0-5")
          ->capture_default_str();
  // When a library is named, primitive_text keeps its default, so ParsePrimitive still succeeds
  // and its result is not the one measured.
  app.add_option("--primitive-lib", options.primitive_lib,
                 "Measure the primitive of the shared library at PATH (include/avalanche/"
                 "primitive.h) instead; lengths and rounds default to the library's. Loading runs "
                 "the library's code: name only a library you trust")
      ->type_name("PATH")
      ->excludes(primitive);
  // The option pointer is kept for count(), which tells a typed 128 from the default 128; the
  // value alone cannot.
  auto* block_bits =
      AddDecimalOption(app, "--block-bits", options.block_bits,
                       "Block length in bits [default: 128 for Serpent(full), else 16, or the "
                       "library's]",
                       8, 512);
  auto* key_bits = AddDecimalOption(
      app, "--key-bits", options.key_bits,
      "Key length in bits [default: 256 for Serpent(full), else 16, or the library's]", 8, 512);
  AddDecimalOption(app, "--blocks", options.blocks, "Largest number of blocks; 0 or less: no limit")
      ->default_str(std::to_string(options.blocks));
  AddDecimalOption(app, "--keys", options.keys, "Largest number of keys; 0 or less: no limit")
      ->default_str(std::to_string(options.keys));
  auto* rounds =
      app.add_option("--rounds", rounds_text,
                     "Number of rounds (1-128; with --primitive-lib at most the library's, whose "
                     "default it is), or a range A-B to measure every round count from A to B on "
                     "the same inputs and print one row per round count; --report, --matrices "
                     "and --heatmap then hold the last round count")
          ->type_name("N|A-B")
          ->capture_default_str();
  auto* data = app.add_option("--data", options.data_file, "Data file (load mode, with --key-file)")
                   ->check(NamesAFile());
  auto* key_file =
      app.add_option("--key-file", options.key_file, "Key file (load mode, with --data)")
          ->check(NamesAFile());
  // Needed in both directions: LoadMode() looks only at data_file, so a lone --key-file would
  // otherwise be accepted and the sets generated.
  data->needs(key_file);
  key_file->needs(data);
  app.add_option("--save-inputs", options.save_inputs_prefix,
                 "Write the sets used to PREFIX.data and PREFIX.keys")
      ->check(NamesAFile());
  app.add_option("--report", options.report_file,
                 "Also write the report file (Windows-1251, CR LF) there")
      ->check(NamesAFile());
  app.add_option("--decimal-separator", separator_text,
                 "Decimal separator of the figures: one printable ASCII character, not a digit, "
                 "'+', '-', 'E' or 'e' [default: the locale's, else '.']")
      ->check([](const std::string& text) {
        // A digit, a sign or an exponent letter would make the figures unreadable.
        const bool fits =
            text.size() == 1 && text[0] > ' ' && text[0] < 0x7F &&
            std::string_view("0123456789+-Ee").find(text[0]) == std::string_view::npos;
        // CLI11 takes an empty string from a check as acceptance and any other text as the error.
        // So ";" passes, while "5", "::" and an empty argument are refused.
        return fits ? std::string()
                    : "'" + text +
                          "' is not one printable ASCII character other than a digit, '+', '-', "
                          "'E' or 'e'";
      });
  app.add_flag("--json", options.json,
               "Print one JSON object: settings, pairs, T1..T4, ideal values, report lines, "
               "encryptions, time (for a round range, an array of them)");
  AddPictureOptions(app, options);
  AddDecimalOption(app, "--threads", options.threads,
                   "Counting threads [default: one per core, at most one per 8192 encryptions]", 1,
                   1024);
  app.set_version_flag("--version", VersionText(),
                       "Print the version and source revision, then exit");

  ParseOutcome outcome;
  try {
    app.parse(argc, argv);
    options.primitive = ParsePrimitive(primitive_text);
    const DefaultLengths lengths = DefaultLengthsFor(options.primitive);
    // Only lengths that were not given follow the primitive: GOST with --key-bits 64 keeps the 64
    // and gets its default block length of 16.
    if (block_bits->count() == 0) options.block_bits = lengths.block_bits;
    if (key_bits->count() == 0) options.key_bits = lengths.key_bits;
    if (!options.primitive_lib.empty()) {
      ApplyPrimitiveLib(options, block_bits->count() > 0, key_bits->count() > 0, rounds_text,
                        rounds->count() > 0);
    }
    // Exactly one character is there: the default is built with one, and a given text has passed
    // the check above.
    options.decimal_separator = separator_text[0];
    // Has to follow ApplyPrimitiveLib, which may have replaced rounds_text with the library's
    // default.
    ApplyRoundsAndOutputs(rounds_text, options);
    if (options.plugin) {
      // Checking the upper end covers a whole range: with a maximum of 16, "4-20" is refused
      // because of the 20.
      RequireWithin("--rounds", options.last_rounds, 1, options.plugin->Api().max_rounds,
                    *options.plugin, "rounds");
    }
    CheckFilesApart(options);
    // Reached only if nothing above threw, so options stays empty for help, version and errors.
    outcome.options = options;
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports help and version as exceptions that also derive from CLI::ParseError, so their
    // handlers must stand before the general one, which would give exit code 2.
    outcome.text = app.help();
    outcome.exit_code = 0;
  } catch (const CLI::CallForVersion&) {
    outcome.text = VersionText() + "\n";
    outcome.exit_code = 0;
  } catch (const CLI::ParseError& error) {
    outcome.text = std::string("avalanche-cli: ") + error.what() + "\n";
    outcome.exit_code = 2;
  }
  return outcome;
}

}  // namespace avalanche::cli
