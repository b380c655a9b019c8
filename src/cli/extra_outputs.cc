/*
 * Makes the files a run can write beside its report and hands their contents to RunOutputs. Each
 * Append function first asks outputs whether its file is wanted and does nothing otherwise, so a
 * caller can call them without looking at the options. The pictures come from the renderers behind
 * Pictures(), in the format that the file's extension gives.
 */
#include "cli/extra_outputs.h"

#include "cli/matrices_file.h"
#include "cli/output_files.h"
#include "cli/pictures.h"
#include "core/measure/ideal.h"

namespace avalanche::cli {
namespace {

// Options checked both extensions, so anything but .svg is a PNG here.
plot::ImageFormat ImageFormatOf(const std::string& path) {
  return OutputKindOf(path) == OutputKind::kSvg ? plot::ImageFormat::kSvg : plot::ImageFormat::kPng;
}

std::string RoundsText(int32_t rounds) {
  return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds");
}

}  // namespace

Figures IdealFor(const CliOptions& /*options*/, const TestParams& params) {
  return IdealFigures(params.BlockBits, params.KeyBits, PairCount(params));
}

nlohmann::ordered_json FiguresJson(const Figures& figures) {
  return {{"T1", figures.T1}, {"T2", figures.T2}, {"T3", figures.T3}, {"T4", figures.T4}};
}

void AppendCountFiles(RunOutputs& outputs, const CliOptions& options, const TestParams& params,
                      const AvalancheCounts& counts) {
  if (outputs.Wanted(OutputFile::kMatrices)) {
    outputs.Append(
        OutputFile::kMatrices,
        MatricesFileContents(options.matrices_file, options.PrimitiveLabel(), params, counts));
  }
  if (outputs.Wanted(OutputFile::kHeatmap)) {
    // With 8 rounds and 1000 pairs the title ends in ", 8 rounds, 1000 pairs: flip frequency"; a
    // single round reads "1 round".
    const std::string title = options.PrimitiveLabel() + ", " + RoundsText(params.Rounds) + ", " +
                              std::to_string(PairCount(params)) + " pairs: flip frequency";
    outputs.Append(
        OutputFile::kHeatmap,
        Pictures().render_heatmap(params, counts, title, ImageFormatOf(options.heatmap_file)));
  }
}

void AppendSavedInputs(RunOutputs& outputs, const InputSets& sets) {
  // One question stands for two files: the index of the key file is taken without asking, so both
  // have to be requested together.
  if (outputs.Wanted(OutputFile::kSavedData)) {
    SaveInputSets(sets, outputs.Pending(), outputs.Index(OutputFile::kSavedData),
                  outputs.Index(OutputFile::kSavedKeys));
  }
}

void AppendPlotFile(RunOutputs& outputs, const CliOptions& options, const TestParams& params,
                    const std::vector<SweepRow>& rows, const Figures& ideal) {
  // The title below takes the first and the last row, which an empty vector does not have; rows in
  // ascending order of rounds give a title such as "rounds 1–32".
  if (!outputs.Wanted(OutputFile::kPlot) || rows.empty()) return;
  const std::string title =
      options.PrimitiveLabel() + ", rounds " + std::to_string(rows.front().Rounds) + "–" +
      std::to_string(rows.back().Rounds) + ", " + std::to_string(PairCount(params)) + " pairs";
  outputs.Append(OutputFile::kPlot,
                 Pictures().render_round_plot(rows, ideal, params.BlockBits, title,
                                              ImageFormatOf(options.plot_file)));
}

}  // namespace avalanche::cli
