#include "cli/pictures.h"

#if defined(AVALANCHE_PICTURES_LINKED)

#include "plot/bic_heatmap.h"
#include "plot/heatmap.h"
#include "plot/round_plot.h"

namespace avalanche::cli {

const plot::PictureRenderers& Pictures() {
  static constexpr plot::PictureRenderers renderers{plot::kPictureInterface, &plot::RenderHeatmap,
                                                    &plot::RenderRoundPlot,
                                                    &plot::RenderBicHeatmap};
  return renderers;
}

}  // namespace avalanche::cli

#else

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/common/errors.h"

namespace avalanche::cli {
namespace {

// Beside the program itself, never where the working directory or the
// environment would point.
std::filesystem::path ModulePath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw BenchError("Cannot find the program's directory: " + error.message());
  return program.parent_path() / plot::kPictureModuleFile;
}

const plot::PictureRenderers* LoadPictures() {
  const std::string path = ModulePath().string();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    throw BenchError("Cannot load the picture module: " +
                     std::string(reason != nullptr ? reason : path));
  }
  // The module stays loaded for the rest of the process.
  const auto entry =
      reinterpret_cast<plot::PictureModuleEntry>(dlsym(module, plot::kPictureModuleEntry));
  const plot::PictureRenderers* renderers = entry != nullptr ? entry() : nullptr;
  if (renderers == nullptr || renderers->interface != plot::kPictureInterface) {
    throw BenchError("The picture module " + path + " is not of this build");
  }
  return renderers;
}

}  // namespace

const plot::PictureRenderers& Pictures() {
  static const plot::PictureRenderers* const renderers = LoadPictures();
  return *renderers;
}

}  // namespace avalanche::cli

#endif
