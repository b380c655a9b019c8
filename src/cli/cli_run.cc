/*
 * Carries out one run from parsed options: it loads or generates the input sets, counts with
 * either the loaded library or the built-in primitive, computes the figures and returns the text
 * for standard output. Contents meant for files go into the caller's RunOutputs and are not part
 * of the returned text. A range of rounds branches off to RunSweep once the sets exist, so that
 * all its round counts share the same inputs.
 */
#include "cli/cli_run.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/extra_outputs.h"
#include "cli/progress.h"
#include "cli/sweep_run.h"
#include "cli/sweep_table.h"
#include "core/common/random.h"
#include "core/measure/avalanche.h"
#include "core/measure/input_sets.h"
#include "core/measure/report.h"
#include "core/measure/statistics.h"

namespace avalanche::cli {
namespace {

nlohmann::ordered_json SettingsJson(const CliOptions& options) {
  nlohmann::ordered_json settings = {{"primitive", options.PrimitiveLabel()}};
  // ordered_json keeps the order of insertion, so this key is added before the update to stand
  // right after "primitive".
  if (options.plugin) settings["primitive_lib"] = options.primitive_lib;
  settings.update({
      {"block_bits", options.block_bits},
      {"key_bits", options.key_bits},
      {"blocks", options.blocks},
      {"keys", options.keys},
      {"rounds", options.rounds},
      {"mode", options.LoadMode() ? "load" : "generate"},
      {"decimal_separator", std::string(1, options.decimal_separator)},
  });
  if (options.LoadMode()) {
    settings["data"] = options.data_file;
    settings["key_file"] = options.key_file;
  }
  return settings;
}

}  // namespace

std::string JsonText(const nlohmann::ordered_json& json) {
  // File names in the settings are raw bytes and need not be UTF-8. The default handler would
  // throw on them; this one puts U+FFFD in place of the invalid bytes.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string RunCli(const CliOptions& options, RunOutputs& outputs) {
  const auto start = std::chrono::steady_clock::now();
  TestParams params = ReadTestParams(options.block_bits, options.key_bits, options.blocks,
                                     options.keys, options.rounds);
  InputSets sets;
  if (options.LoadMode()) {
    LoadInputSets(params, sets, options.data_file, options.key_file, "--data " + options.data_file,
                  "--key-file " + options.key_file);
  } else {
    GenerateInputSets(params, sets, GlobalGenerator());
  }
  // RunSweep returns the finished text itself, so nothing below applies to a range.
  if (options.round_sweep) return RunSweep(options, params, sets, SettingsJson(options), outputs);
  const auto counts = std::make_unique<AvalancheCounts>();
  CollectOptions collect;
  collect.threads = options.threads;
  collect.progress = StderrProgress(params.BlockBits + params.KeyBits + 2);
  if (options.plugin) {
    CollectAvalanche(params, sets, PluginCounterFactory(options.plugin), *counts, collect);
  } else {
    CollectAvalanche(params, sets, options.primitive, *counts, collect);
  }
  const Figures figures = ComputeFigures(params, *counts);
  const auto lines = ReportLines(params, figures, options.decimal_separator);
  // Nothing is appended before the counting has ended, so a run that fails earlier has handed over
  // no contents.
  outputs.Append(OutputFile::kReport, ReportFileContents(lines));
  AppendCountFiles(outputs, options, params, *counts);
  AppendSavedInputs(outputs, sets);
  // Covers reading or generating the inputs, the counting and the preparation of the files, but
  // not the building of the text below.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  if (options.json) {
    const nlohmann::ordered_json result = {
        {"settings", SettingsJson(options)},
        {"block_count", params.BlockCount},
        {"key_count", params.KeyCount},
        {"pairs", PairCount(params)},
        {"T1", figures.T1},
        {"T2", figures.T2},
        {"T3", figures.T3},
        {"T4", figures.T4},
        {"ideal", FiguresJson(IdealFor(options, params))},
        {"report", lines},
        {"encryptions", EncryptionCount(params)},
        {"elapsed_seconds", elapsed.count()},
    };
    return JsonText(result) + "\n";
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  // The JSON object above carries the ideal values in every case; the plain text adds them only on
  // request.
  if (options.ideal) {
    for (const auto& line : IdealLines(IdealFor(options, params), options.decimal_separator)) {
      text += line + "\n";
    }
  }
  return text;
}

}  // namespace avalanche::cli
