/*
 * Measures all round counts in one SweepRounds call, then builds the outputs from the rows it
 * returns. While the sweep runs, the row observer and the progress callback share the vector of
 * row times: the observer adds to it, and the callback reads its length to know how many rows are
 * done. The report and the count files are made from the last row's parameters, the plot from all
 * rows. The returned text is the table or the JSON array.
 */
#include "cli/sweep_run.h"

#include <chrono>
#include <memory>
#include <vector>

#include "cli/cli_run.h"
#include "cli/extra_outputs.h"
#include "cli/progress.h"
#include "cli/sweep_table.h"
#include "core/measure/avalanche.h"
#include "core/measure/report.h"
#include "core/measure/statistics.h"
#include "core/measure/sweep.h"

namespace avalanche::cli {

std::string RunSweep(const CliOptions& options, const TestParams& params, const InputSets& sets,
                     const nlohmann::ordered_json& settings, RunOutputs& outputs) {
  const auto counts = std::make_unique<AvalancheCounts>();
  std::vector<double> seconds;
  // The observer moves this on at each call, so a row's time runs from the end of the row before
  // it.
  auto round_start = std::chrono::steady_clock::now();
  // One bar over the whole sweep: each round count's pairs are a slice of it.
  CollectOptions collect;
  collect.threads = options.threads;
  if (auto bar = StderrProgress(params.BlockBits + params.KeyBits + 2)) {
    const int64_t round_counts = options.last_rounds - options.rounds + 1;
    collect.progress = [bar, round_counts, &seconds](int64_t done, int64_t total) {
      // One time is stored per finished row, so the length is the number of rows before the
      // current one. With rounds 8 to 10 and 1000 steps a row, 200 steps into the second row show
      // as 1200 of 3000.
      const auto before = static_cast<int64_t>(seconds.size());
      bar(before * total + done, round_counts * total);
    };
  }
  const SweepObserver time_rows = [&](const SweepRow&, const AvalancheCounts&) {
    const auto now = std::chrono::steady_clock::now();
    seconds.push_back(std::chrono::duration<double>(now - round_start).count());
    round_start = now;
  };
  const auto rows =
      options.plugin ? SweepRounds(params, sets, PluginCounterFactory(options.plugin),
                                   options.rounds, options.last_rounds, *counts, time_rows, collect)
                     : SweepRounds(params, sets, options.primitive, options.rounds,
                                   options.last_rounds, *counts, time_rows, collect);
  const auto at_rounds = [&params](int32_t rounds) {
    TestParams round_params = params;
    round_params.Rounds = rounds;
    return round_params;
  };
  // Needs at least one row, since back() has no meaning on an empty vector.
  const TestParams last = at_rounds(rows.back().Rounds);
  if (outputs.Wanted(OutputFile::kReport)) {
    outputs.Append(OutputFile::kReport, ReportFileContents(ReportLines(last, rows.back().Values,
                                                                       options.decimal_separator)));
  }
  AppendCountFiles(outputs, options, last, *counts);
  const Figures ideal = IdealFor(options, params);
  AppendPlotFile(outputs, options, params, rows, ideal);
  AppendSavedInputs(outputs, sets);

  if (options.json) {
    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    // Row i takes its time from seconds[i], which relies on the observer having been called once
    // per row, in row order.
    for (size_t i = 0; i < rows.size(); ++i) {
      const TestParams round_params = at_rounds(rows[i].Rounds);
      nlohmann::ordered_json round_settings = settings;
      round_settings["rounds"] = rows[i].Rounds;
      result.push_back({
          {"settings", std::move(round_settings)},
          {"block_count", params.BlockCount},
          {"key_count", params.KeyCount},
          {"pairs", PairCount(params)},
          {"T1", rows[i].Values.T1},
          {"T2", rows[i].Values.T2},
          {"T3", rows[i].Values.T3},
          {"T4", rows[i].Values.T4},
          {"ideal", FiguresJson(ideal)},
          {"report", ReportLines(round_params, rows[i].Values, options.decimal_separator)},
          {"encryptions", EncryptionCount(round_params)},
          {"elapsed_seconds", seconds[i]},
      });
    }
    return JsonText(result) + "\n";
  }
  return SweepTable(rows, options.ideal ? &ideal : nullptr, options.decimal_separator);
}

}  // namespace avalanche::cli
