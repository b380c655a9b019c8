// The --rounds argument: one round count or a range of them.
#pragma once

#include <string>

namespace avalanche::cli {

struct RoundRange {
  int first = 1;
  int last = 1;
  bool sweep = false;  // given as a range A-B, even when A = B
};

// "R" gives {R, R, false}, "A-B" gives {A, B, true}, for round counts from
// kMinRounds to kMaxRounds and A <= B. std::invalid_argument with the reason
// otherwise.
RoundRange ParseRoundRange(const std::string& text);

}  // namespace avalanche::cli
