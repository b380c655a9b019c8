/*
 * Hands the loading program a table of the three renderers through one function with an unmangled
 * name, matching kPictureModuleEntry.
 */
#include "plot/picture_module.h"

#include "plot/bic_heatmap.h"
#include "plot/heatmap.h"
#include "plot/round_plot.h"

extern "C" __attribute__((visibility("default"))) const avalanche::plot::PictureRenderers*
AvalanchePictureRenderers() {
  // Static, so the returned pointer outlives the call; the initialisers must follow the field
  // order of PictureRenderers.
  static constexpr avalanche::plot::PictureRenderers renderers{
      avalanche::plot::kPictureInterface, &avalanche::plot::RenderHeatmap,
      &avalanche::plot::RenderRoundPlot, &avalanche::plot::RenderBicHeatmap};
  return &renderers;
}
