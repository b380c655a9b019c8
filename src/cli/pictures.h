// The picture module of avalanche-cli, loaded from a place fixed relative to
// the program's own file, when a run first needs it.
#pragma once

#include "cli/options.h"
#include "plot/picture_module.h"

namespace avalanche::cli {

// The module's renderers, loaded on the first call. The module is looked for
// relative to the program's own file, never where the working directory or
// the environment would point: first in the installed layout
// (<prefix>/lib/avalanche/avalanche-plot.so for <prefix>/bin/avalanche-cli),
// then beside the program (the build tree). Failure, naming the module,
// when neither exists, it cannot be loaded or it is not of this build.
const plot::PictureRenderers& Pictures();

// Loads the module when options ask for a picture (--heatmap, --plot,
// --heatmap-bic), so that a missing module fails before any input is read,
// output prepared or pair counted. The failure names the first picture
// option and its file: "--heatmap h.png: Cannot load the picture module: ...".
void LoadPicturesIfWanted(const CliOptions& options);

}  // namespace avalanche::cli
