#include "cli/run.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cli/pictures.h"
#include "cli/progress.h"
#include "cli/run_inputs.h"
#include "cli/text_outputs.h"
#include "core/common/errors.h"
#include "core/common/file_io.h"
#include "core/common/sha256.h"
#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/distinct_trials.h"
#include "core/counting/input_sets.h"
#include "core/judging/bic.h"
#include "core/judging/figures.h"
#include "core/judging/ideal.h"
#include "core/judging/sweep.h"
#include "core/judging/verdict.h"
#include "core/plugin/plugin_primitive.h"
#include "core/primitives/encrypt_block.h"
#include "core/text/report.h"
#include "core/text/verdict_lines.h"

namespace avalanche::cli {
namespace {

using Clock = std::chrono::steady_clock;

RunSettings AtRounds(const RunSettings& params, int32_t rounds) {
  RunSettings round_params = params;
  round_params.Rounds = rounds;
  return round_params;
}

// The "settings" of a run object, for one of its round counts.
nlohmann::ordered_json SettingsJson(const CliOptions& options, int32_t rounds) {
  nlohmann::ordered_json settings = {{"primitive", options.PrimitiveLabel()}};
  if (!options.primitive_lib.empty()) settings["primitive_lib"] = options.primitive_lib;
  settings.update({
      {"block_bits", options.block_bits},
      {"key_bits", options.key_bits},
      {"blocks", options.blocks},
      {"keys", options.keys},
      {"rounds", rounds},
      {"mode", options.LoadMode() ? "load" : "generate"},
      {"decimal_separator", std::string(1, options.decimal_separator)},
  });
  if (options.LoadMode()) {
    settings["data"] = options.data_file;
    settings["key_file"] = options.key_file;
  }
  if (options.seed) settings["seed"] = *options.seed;
  if (options.verdict) settings["alpha"] = options.alpha;
  if (options.bic) settings["bic"] = true;
  if (options.shard) settings["shard"] = options.shard->Text();
  return settings;
}

nlohmann::ordered_json FiguresJson(const Figures& figures) {
  return {{"T1", figures.T1}, {"T2", figures.T2}, {"T3", figures.T3}, {"T4", figures.T4}};
}

}  // namespace

// The JSON object of one round count of a run; verdict only with --verdict.
nlohmann::ordered_json RoundJson(const CliOptions& options, const RunSettings& round_params,
                                 const SweepRow& row, const Figures& ideal, const Verdict* verdict,
                                 double seconds) {
  nlohmann::ordered_json json = {
      {"settings", SettingsJson(options, row.Rounds)},
      {"block_count", round_params.BlockCount},
      {"key_count", round_params.KeyCount},
      {"pairs", PairCount(round_params)},
      {"T1", row.Values.T1},
      {"T2", row.Values.T2},
      {"T3", row.Values.T3},
      {"T4", row.Values.T4},
      {"ideal", FiguresJson(ideal)},
  };
  if (verdict != nullptr) json["verdict"] = VerdictJson(*verdict);
  json.update({
      {"report", ReportLines(round_params, row.Values, options.decimal_separator)},
      {"encryptions", EncryptionCount(round_params)},
      {"elapsed_seconds", seconds},
  });
  return json;
}

namespace {

// Options checked both extensions, so anything but .svg is a PNG here.
plot::ImageFormat ImageFormatOf(const std::string& path) {
  return OutputKindOf(path) == OutputKind::kSvg ? plot::ImageFormat::kSvg : plot::ImageFormat::kPng;
}

std::string RoundsText(int32_t rounds) {
  return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds");
}

// The SHA-256 of an input file's bytes, named by `name` when it cannot be
// read. A stream cannot be read again: its digest is that of the bytes the
// run held.
std::string InputDigest(const std::string& path, const std::vector<uint8_t>& held,
                        const std::string& name) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return Sha256Hex(std::string_view(reinterpret_cast<const char*>(held.data()), held.size()));
  }
  try {
    return Sha256HexOfFile(path);
  } catch (const Failure& error) {
    throw NamedError(name, error);
  }
}

MatricesSource RunSource(const CliOptions& options, const RunSettings& params,
                         const InputSets& sets, const DistinctTrials& choice) {
  MatricesSource source;
  if (options.plugin) {
    source.primitive_lib = options.primitive_lib;
    source.primitive_lib_sha256 =
        InputDigest(options.primitive_lib, {}, "--primitive-lib " + options.primitive_lib);
  }
  source.first_rounds = options.rounds.first;
  source.sweep = options.rounds.sweep;
  source.bic = options.bic;
  MatricesSample sample;
  sample.loaded = options.LoadMode();
  if (sample.loaded) {
    sample.data = options.data_file;
    sample.key_file = options.key_file;
    sample.data_sha256 = InputDigest(options.data_file, sets.Blocks, "--data " + options.data_file);
    // One regular file named as both is read once; a stream held its two
    // sets' bytes apart.
    struct stat status {};
    const bool one_file = SameFile(options.data_file, options.key_file) &&
                          ::stat(options.data_file.c_str(), &status) == 0 &&
                          S_ISREG(status.st_mode);
    sample.key_file_sha256 =
        one_file ? sample.data_sha256
                 : InputDigest(options.key_file, sets.Keys, "--key-file " + options.key_file);
  } else {
    sample.seed = options.seed;
  }
  sample.blocks = options.blocks;
  sample.keys = options.keys;
  sample.block_count = params.BlockCount;
  sample.key_count = params.KeyCount;
  if (options.shard) {
    sample.shard_count = options.shard->count;
    sample.shards = {options.shard->index};
  }
  sample.pairs = PairCount(params);
  sample.every_trial = choice.JudgesEveryTrial();
  sample.block_trials = choice.BlockTrials();
  sample.key_trials = choice.KeyTrials();
  sample.distinct_block_trials = choice.DistinctBlockTrials();
  sample.distinct_key_trials = choice.DistinctKeyTrials();
  const auto& key_repeats = choice.KeyRepeats().repeats;
  sample.distinct_keys = choice.DistinctKeys();
  for (int32_t k = 0; k < params.KeyCount; ++k) {
    if (std::binary_search(key_repeats.begin(), key_repeats.end(), k)) continue;
    sample.key_fingerprints.push_back(UnitFingerprint(
        sets.Keys.data() + static_cast<ptrdiff_t>(k) * params.KeyBytes, params.KeyBits));
  }
  source.samples.push_back(std::move(sample));
  return source;
}

// The matrices file and the heatmaps, from the counts of a run with params
// (bic: its BIC counts, with --bic; source: what the JSON holds for merging).
void AppendCountFiles(RunOutputs& outputs, const CliOptions& options, const RunSettings& params,
                      const AvalancheCounts& counts, const BicCounts* bic,
                      const MatricesSource& source) {
  if (outputs.Wanted(OutputFile::kMatrices)) {
    WriteMatricesFile(
        options.matrices_file,
        [&](std::string_view piece) { outputs.Append(OutputFile::kMatrices, piece); },
        options.PrimitiveLabel(), params, counts, bic, &source);
  }
  const std::string title_start = options.PrimitiveLabel() + ", " + RoundsText(params.Rounds) +
                                  ", " + std::to_string(PairCount(params)) + " pairs: ";
  if (outputs.Wanted(OutputFile::kHeatmap)) {
    outputs.Append(OutputFile::kHeatmap,
                   Pictures().render_heatmap(params, counts, title_start + "flip frequency",
                                             ImageFormatOf(options.heatmap_file)));
  }
  if (outputs.Wanted(OutputFile::kHeatmapBic)) {
    outputs.Append(OutputFile::kHeatmapBic,
                   Pictures().render_bic_heatmap(params, counts, *bic,
                                                 title_start + "worst |r| over the input bits",
                                                 ImageFormatOf(options.heatmap_bic_file)));
  }
}

void AppendPlotFile(RunOutputs& outputs, const CliOptions& options, const RunSettings& params,
                    const std::vector<SweepRow>& rows, const Figures& ideal,
                    const std::vector<Verdict>& verdicts) {
  const std::string title =
      options.PrimitiveLabel() + ", rounds " + std::to_string(rows.front().Rounds) + "–" +
      std::to_string(rows.back().Rounds) + ", " + std::to_string(PairCount(params)) + " pairs";
  outputs.Append(OutputFile::kPlot,
                 Pictures().render_round_plot(rows, ideal, params.BlockBits, title,
                                              ImageFormatOf(options.plot_file),
                                              options.verdict ? &verdicts : nullptr));
}

// The counts of the trials a verdict takes of a round count (all of them
// when no input repeats).
struct JudgedRound {
  AvalancheCounts counts;
  BicCounts bic;
};

// What judging takes besides the counts: which trials (for the whole run),
// the run's encryption to count them again, and the judged counts of the
// last round count, for the matrices file.
struct Judging {
  std::optional<DistinctTrials> choice;
  BlockEncryptor encrypt;
  std::unique_ptr<JudgedRound> last;
};

BlockEncryptor RunEncryptor(const CliOptions& options, const RunSettings& params) {
  if (options.plugin) return PluginEncryptor(options.plugin, AtRounds(params, options.rounds.last));
  const Primitive primitive = options.primitive;
  return [primitive](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
    EncryptBlockReentrant(primitive, block, key, rounds);
  };
}

// The trials of round_params' counts (bic: their BIC counts, or null) that
// the verdict takes, counted into `into` where they are not all of them.
JudgedTrials TakeJudged(const RunSettings& round_params, const InputSets& sets,
                        const Judging& judging, const AvalancheCounts& counts, const BicCounts* bic,
                        JudgedRound& into) {
  const DistinctTrials& choice = *judging.choice;
  JudgedTrials judged{.counts = &counts,
                      .block_trials = choice.BlockTrials(),
                      .key_trials = choice.KeyTrials(),
                      .distinct_block_trials = choice.DistinctBlockTrials(),
                      .distinct_key_trials = choice.DistinctKeyTrials(),
                      .keys = choice.DistinctKeys()};
  if (choice.JudgesEveryTrial()) {
    // A shard judges its own pairs.
    judged.block_trials = judged.key_trials = PairCount(round_params);
    judged.distinct_block_trials = judged.block_trials * round_params.BlockBits;
    judged.distinct_key_trials = judged.key_trials * round_params.KeyBits;
    return judged;
  }
  CountJudgedTrials(round_params, sets, choice, judging.encrypt, counts, bic, into.counts,
                    bic != nullptr ? &into.bic : nullptr);
  judged.counts = &into.counts;
  return judged;
}

// Counts every round count of options' range on sets, with bic (null
// without --bic) the BIC counts as well; seconds gets the time of each, the
// first one from `start`, and with --verdict verdicts the judgement of each
// against ideal, which its time takes in. work_out_ideal sets ideal (when it
// is wanted) while the first round count is counted.
std::vector<SweepRow> CountRounds(const CliOptions& options, const RunSettings& params,
                                  const InputSets& sets, AvalancheCounts& counts, BicCounts* bic,
                                  const std::function<void()>& work_out_ideal,
                                  const std::optional<Figures>& ideal, std::vector<double>& seconds,
                                  std::vector<Verdict>& verdicts, Judging& judging,
                                  Clock::time_point start) {
  CollectOptions collect;
  collect.threads = options.threads;
  collect.bic = bic;
  collect.side_work = work_out_ideal;
  // One bar over the whole range, as the sweep reports it.
  if (auto bar = StderrProgress(params.BlockBits + params.KeyBits + 2)) collect.progress = bar;
  auto round_start = start;
  const SweepObserver time_rows = [&](const SweepRow& row, const AvalancheCounts& row_counts) {
    const bool last_row = row.Rounds == options.rounds.last;
    if (options.verdict || (last_row && judging.choice)) {
      const RunSettings round_params = AtRounds(params, row.Rounds);
      auto judged_round = std::make_unique<JudgedRound>();
      const JudgedTrials judged =
          TakeJudged(round_params, sets, judging, row_counts, bic, *judged_round);
      if (options.verdict) {
        verdicts.push_back(JudgeRun(round_params, judged, row.Values, *ideal, options.alpha));
        if (bic != nullptr) {
          AddBicTests(ComputeBic(round_params, *judged.counts,
                                 judged.counts == &row_counts ? *bic : judged_round->bic),
                      verdicts.back());
        }
      }
      if (last_row && judged.counts != &row_counts) judging.last = std::move(judged_round);
    }
    const auto now = Clock::now();
    seconds.push_back(std::chrono::duration<double>(now - round_start).count());
    round_start = now;
  };
  const RoundRange& range = options.rounds;
  return options.plugin ? SweepRounds(params, sets, PluginCounterFactory(options.plugin),
                                      range.first, range.last, counts, time_rows, collect)
                        : SweepRounds(params, sets, options.primitive, range.first, range.last,
                                      counts, time_rows, collect);
}

}  // namespace

void AppendRoundFiles(RunOutputs& outputs, const CliOptions& options, const RunSettings& params,
                      const Figures& figures, const AvalancheCounts& counts, const BicCounts* bic,
                      const MatricesSource& source) {
  outputs.Append(OutputFile::kReport,
                 ReportFileContents(ReportLines(params, figures, options.decimal_separator)));
  AppendCountFiles(outputs, options, params, counts, bic, source);
}

std::string RoundText(const CliOptions& options, const RunSettings& params, const Figures& figures,
                      const Figures* ideal, const Verdict* verdict) {
  std::string text;
  for (const auto& line : ReportLines(params, figures, options.decimal_separator)) {
    text += line + "\n";
  }
  if (options.ideal) {
    for (const auto& line : IdealLines(*ideal, options.decimal_separator)) text += line + "\n";
  }
  if (verdict != nullptr) {
    for (const auto& line : VerdictLines(*verdict, options.decimal_separator)) {
      text += line + "\n";
    }
  }
  return text;
}

RunOutputs::RunOutputs(const CliOptions& options) {
  index_.fill(-1);
  for (const auto& [kind, file] : OutputFiles(options)) {
    index_[static_cast<size_t>(kind)] = pending_.Add(file.path, file.Label());
  }
}

void RunOutputs::Append(OutputFile file, std::string_view contents) {
  if (Wanted(file)) pending_.Append(Index(file), contents);
}

std::string JsonText(const nlohmann::ordered_json& json) {
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string RunCli(const CliOptions& options, RunOutputs& outputs) {
  const auto start = Clock::now();
  RunSettings params = RunSettingsFor(options.block_bits, options.key_bits, options.blocks,
                                      options.keys, options.rounds.first);
  InputSets sets;
  ReadRunInputs(options, params, sets);
  const auto counts = std::make_unique<AvalancheCounts>();
  std::unique_ptr<BicCounts> bic;
  if (options.bic) bic = std::make_unique<BicCounts>();
  // One ideal for every output that shows it, the verdicts among them. It
  // takes one core tens of milliseconds for a large run (22 ms for 300,000
  // pairs of 128/256 bits), which the calling thread spends on it while the
  // other workers count.
  std::optional<Figures> ideal;
  const bool ideal_wanted =
      options.json || options.ideal || options.verdict || outputs.Wanted(OutputFile::kPlot);
  const std::function<void()> work_out_ideal = [&] {
    if (ideal_wanted && !ideal) {
      ideal = IdealFigures(params.BlockBits, params.KeyBits, PairCount(params));
    }
  };
  // The verdicts judge distinct trials only, and a matrices JSON file says
  // which those are, for merging.
  Judging judging;
  if (options.verdict || (outputs.Wanted(OutputFile::kMatrices) &&
                          OutputKindOf(options.matrices_file) == OutputKind::kJson)) {
    judging.choice = DistinctTrials::Choose(params, sets);
    judging.encrypt = RunEncryptor(options, params);
    if (options.verdict && options.shard && !judging.choice->JudgesEveryTrial()) {
      throw RunRefusal("--verdict with --shard " + options.shard->Text() +
                       ": the run's inputs repeat, so a shard's trials are judged only with the "
                       "other shards': merge their --matrices JSON files with --verdict");
    }
  }
  std::vector<double> seconds;
  std::vector<Verdict> verdicts;
  const std::vector<SweepRow> rows =
      CountRounds(options, params, sets, *counts, bic.get(), work_out_ideal, ideal, seconds,
                  verdicts, judging, start);
  // The verdict of row i, or none without --verdict.
  const auto verdict_of = [&verdicts](size_t i) {
    return verdicts.empty() ? nullptr : &verdicts[i];
  };

  const RunSettings last = AtRounds(params, rows.back().Rounds);
  MatricesSource source;
  AvalancheCounts left_out;
  BicCounts left_out_bic;
  if (outputs.Wanted(OutputFile::kMatrices) && judging.choice) {
    source = RunSource(options, params, sets, *judging.choice);
    if (judging.last) {
      SubtractCounts(*counts, judging.last->counts, left_out);
      if (bic) SubtractPairCounts(*bic, judging.last->bic, left_out_bic);
      source.left_out = &left_out;
      source.left_out_bic = bic ? &left_out_bic : nullptr;
    }
  }
  AppendRoundFiles(outputs, options, last, rows.back().Values, *counts, bic.get(), source);
  if (outputs.Wanted(OutputFile::kPlot)) {
    AppendPlotFile(outputs, options, params, rows, *ideal, verdicts);
  }
  if (outputs.Wanted(OutputFile::kSavedData)) {
    SaveInputSets(sets, outputs.Pending(), outputs.Index(OutputFile::kSavedData),
                  outputs.Index(OutputFile::kSavedKeys));
  }
  // A single run's time also takes in its outputs.
  if (!options.rounds.sweep) {
    seconds.back() = std::chrono::duration<double>(Clock::now() - start).count();
  }

  if (options.json) {
    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    for (size_t i = 0; i < rows.size(); ++i) {
      result.push_back(RoundJson(options, AtRounds(params, rows[i].Rounds), rows[i], *ideal,
                                 verdict_of(i), seconds[i]));
    }
    // A single round count is its one object, a range the array of them.
    return JsonText(options.rounds.sweep ? result : result[0]) + "\n";
  }
  if (options.rounds.sweep) {
    return SweepTable(rows, options.ideal ? &*ideal : nullptr, options.decimal_separator,
                      options.verdict ? &verdicts : nullptr);
  }
  return RoundText(options, last, rows.back().Values, ideal ? &*ideal : nullptr,
                   options.verdict ? &verdicts.back() : nullptr);
}

}  // namespace avalanche::cli
