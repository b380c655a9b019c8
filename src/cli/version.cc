/*
 * Joins the version and revision macros, both string literals, at compile time.
 */
#include "cli/version.h"

#include "cli/revision.h"

namespace avalanche::cli {

std::string VersionText() {
  return "avalanche-cli " AVALANCHE_VERSION " (revision " AVALANCHE_REVISION ")";
}

}  // namespace avalanche::cli
