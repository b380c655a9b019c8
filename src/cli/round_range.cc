#include "cli/round_range.h"

#include <cctype>
#include <stdexcept>

#include "core/measure/sweep.h"

namespace avalanche::cli {
namespace {

const std::string kLimits = std::to_string(kMinRounds) + " to " + std::to_string(kMaxRounds);

// A round count written in decimal digits only, within the limits.
int ParseRoundCount(const std::string& text) {
  if (text.empty() || text.size() > 9) {
    throw std::invalid_argument("'" + text + "' is not a round count");
  }
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      throw std::invalid_argument("'" + text + "' is not a round count");
    }
  }
  const int value = std::stoi(text);
  if (value < kMinRounds || value > kMaxRounds) {
    throw std::invalid_argument("Value " + text + " not in range " + kLimits);
  }
  return value;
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
