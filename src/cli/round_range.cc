#include "cli/round_range.h"

#include <stdexcept>

#include "cli/decimal_option.h"
#include "core/measure/sweep.h"

namespace avalanche::cli {
namespace {

// A round count written in decimal digits only (a '-' would be a second range
// dash), within the limits.
int ParseRoundCount(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument("'" + text + "' is not a round count");
  }
  return ParseDecimal(text, kMinRounds, kMaxRounds);
}

}  // namespace

RoundRange ParseRoundRange(const std::string& text) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    const int rounds = ParseRoundCount(text);
    return {rounds, rounds, false};
  }
  const int first = ParseRoundCount(text.substr(0, dash));
  const int last = ParseRoundCount(text.substr(dash + 1));
  if (first > last) {
    throw std::invalid_argument("the range " + text + " runs backwards; write A-B with A <= B");
  }
  return {first, last, true};
}

}  // namespace avalanche::cli
