// The pictures as a module that a program loads when it first draws one, so
// that its other runs start without loading Qt. The module takes the core's
// symbols from the program that loads it (which exports them), so both share
// one core.
// Kept: avalanche-cli --primitive GOST --blocks 10 ends in 4.8 ms, 15.2 ms with Qt linked in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/run_settings.h"
#include "core/judging/figures.h"
#include "core/judging/sweep.h"
#include "core/judging/verdict.h"
#include "plot/image_format.h"

namespace avalanche::plot {

// Changes whenever PictureRenderers does, so that a module of another build
// is refused instead of called wrongly.
inline constexpr uint32_t kPictureInterface = 3;

// What the module draws: RenderHeatmap, RenderRoundPlot and RenderBicHeatmap.
struct PictureRenderers {
  uint32_t interface;
  std::string (*render_heatmap)(const RunSettings& params, const AvalancheCounts& counts,
                                const std::string& title, ImageFormat format);
  std::string (*render_round_plot)(const std::vector<SweepRow>& rows, const Figures& ideal,
                                   int32_t block_bits, const std::string& title, ImageFormat format,
                                   const std::vector<Verdict>* verdicts);
  std::string (*render_bic_heatmap)(const RunSettings& params, const AvalancheCounts& counts,
                                    const BicCounts& bic, const std::string& title,
                                    ImageFormat format);
};

// The module's file name (see avalanche::cli::Pictures for where it is looked for).
inline constexpr char kPictureModuleFile[] = "avalanche-plot.so";

// The module's one exported function: `const PictureRenderers* <name>()`.
inline constexpr char kPictureModuleEntry[] = "AvalanchePictureRenderers";
using PictureModuleEntry = const PictureRenderers* (*)();

}  // namespace avalanche::plot
