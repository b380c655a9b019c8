#include "cli/pictures.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/common/errors.h"
#include "core/common/platform_files.h"
#include "core/common/platform_library.h"

namespace avalanche::cli {
namespace {

// The places of the module, in the order they are tried: the installed
// layout, whose folder CMake passes relative to the program's folder, then
// beside the program, where the build tree has it.
std::vector<std::filesystem::path> ModuleCandidates() {
#if defined(_WIN32)
  const std::string program_folder = platform::ProgramFolder();
  if (program_folder.empty()) throw Failure("Cannot find the program's directory");
  const std::filesystem::path folder(platform::Wide(program_folder));
#else
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw Failure("Cannot find the program's directory: " + error.message());
  const std::filesystem::path folder = program.parent_path();
#endif
  return {(folder / AVALANCHE_PICTURE_MODULE_DIR / plot::kPictureModuleFile).lexically_normal(),
          folder / plot::kPictureModuleFile};
}

// A path as the program's messages write it: UTF-8.
std::string PathText(const std::filesystem::path& path) {
#if defined(_WIN32)
  return platform::Utf8(path.native());
#else
  return path.string();
#endif
}

// The first candidate that exists (or whose existence cannot be told, so
// that loading it reports why).
std::string ModulePath() {
  const std::vector<std::filesystem::path> candidates = ModuleCandidates();
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::exists(candidate, error) || error) return PathText(candidate);
  }
  throw Failure("Cannot load the picture module: neither " + PathText(candidates.front()) +
                " nor " + PathText(candidates.back()) + " exists");
}

const plot::PictureRenderers* LoadPictures() {
  const std::string path = ModulePath();
  std::string reason;
  void* module = platform::LoadLibraryAt(path, reason);
  if (module == nullptr) throw Failure("Cannot load the picture module: " + reason);
  // The module stays loaded for the rest of the process.
  const auto entry = reinterpret_cast<plot::PictureModuleEntry>(
      platform::FindSymbol(module, plot::kPictureModuleEntry));
  const plot::PictureRenderers* renderers = entry != nullptr ? entry() : nullptr;
  if (renderers == nullptr || renderers->interface != plot::kPictureInterface) {
    throw Failure("The picture module " + path + " is not of this build");
  }
  return renderers;
}

}  // namespace

const plot::PictureRenderers& Pictures() {
  static const plot::PictureRenderers* const renderers = LoadPictures();
  return *renderers;
}

void LoadPicturesIfWanted(const CliOptions& options) {
  for (const auto& [kind, file] : OutputFiles(options)) {
    if (kind != OutputFile::kHeatmap && kind != OutputFile::kPlot &&
        kind != OutputFile::kHeatmapBic) {
      continue;
    }
    try {
      Pictures();
    } catch (const Failure& error) {
      throw NamedError(file.Label(), error);
    }
    return;
  }
}

}  // namespace avalanche::cli
