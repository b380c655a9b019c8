// The picture module of avalanche-cli, loaded on first use from the
// program's own directory.
#pragma once

#include "plot/picture_module.h"

namespace avalanche::cli {

// The module's renderers. BenchError, naming the module, when it cannot be
// loaded or is not of this build.
const plot::PictureRenderers& Pictures();

}  // namespace avalanche::cli
