// What the extra output files are, by their names.
#pragma once

#include <string>

namespace avalanche::cli {

enum class OutputKind { kCsv, kJson, kPng, kSvg, kOther };

// The kind named by the file's extension, in any case: ".csv", ".json",
// ".png", ".svg"; kOther for anything else.
OutputKind OutputKindOf(const std::string& path);

}  // namespace avalanche::cli
