/*
 * Sorts a path into an output kind by the lowercased text after its last dot, going by the name
 * alone without touching the disk.
 */
#include "cli/output_files.h"

#include <algorithm>
#include <cctype>

namespace avalanche::cli {

OutputKind OutputKindOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: "run.csv/out" has its dot at 3 and slash at
  // 7, so it is kOther.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return OutputKind::kOther;
  }
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "csv") return OutputKind::kCsv;
  if (extension == "json") return OutputKind::kJson;
  if (extension == "png") return OutputKind::kPng;
  if (extension == "svg") return OutputKind::kSvg;
  return OutputKind::kOther;
}

}  // namespace avalanche::cli
