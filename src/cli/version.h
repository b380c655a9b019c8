// What `avalanche-cli --version` prints.
#pragma once

#include <string>

namespace avalanche::cli {

// "avalanche-cli VERSION (revision R)": the project's version and the source
// revision it was built from (git describe at build time, "unknown" when it
// was not built from a git checkout).
std::string VersionText();

}  // namespace avalanche::cli
