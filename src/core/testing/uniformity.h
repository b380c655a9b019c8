// Whether values look uniform on [0, 1], for calibration tests.
#pragma once

#include <algorithm>
#include <vector>

namespace avalanche::testing {

// The Kolmogorov-Smirnov distance of values from the uniform law on [0, 1]:
// the largest gap between their empirical distribution function and the
// identity. Against sqrt(n) D, 1.36 is the 5 % point and 1.95 the 0.1 %.
inline double KolmogorovSmirnov(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = static_cast<double>(values.size());
  double d = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    d = std::max(
        {d, static_cast<double>(i + 1) / n - values[i], values[i] - static_cast<double>(i) / n});
  }
  return d;
}

}  // namespace avalanche::testing
