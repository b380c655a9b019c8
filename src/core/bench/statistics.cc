#include "core/bench/statistics.h"

#include <cmath>

#include "core/common/checked.h"

namespace avalanche {
namespace {

using Extended = long double;

// a / b with the failures of unmasked floating-point exceptions.
Extended Divide(Extended a, Extended b) {
  if (b == 0) {
    if (a == 0 || std::isnan(a)) throw InvalidFloatOpError();
    throw FloatZeroDivideError();
  }
  const Extended q = a / b;
  if (std::isinf(q) && !std::isinf(a)) throw FloatOverflowError();
  return q;
}

// What storing an extended intermediate into a double does.
double Store(Extended value) {
  return static_cast<double>(value);
}

}  // namespace

int32_t PairCount(const TestParams& params) {
  return CheckedMul(params.BlockCount, params.KeyCount);
}

Figures ComputeFigures(const TestParams& params, const AvalancheCounts& counts) {
  const CounterMatrix& f = counts.FlipCounts;
  const CounterMatrix& d_counts = counts.DistCounts;
  const int32_t b = params.BlockBits;
  const int32_t m = CheckedAdd(params.BlockBits, params.KeyBits);
  const auto n = static_cast<Extended>(PairCount(params));
  Figures figures;

  double s4 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (int32_t r = 1; r <= b; ++r) {
      const auto twice = static_cast<Extended>(CheckedMul(2, f.At(r, c)));
      s4 = Store(s4 + std::fabs(Divide(twice, n) - 1));
    }
  }
  figures.T4 = Store(1 - Divide(s4, static_cast<Extended>(CheckedMul(m, b))));

  double zeros = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (int32_t r = 1; r <= b; ++r) {
      if (f.At(r, c) == 0) zeros = Store(Extended{zeros} + 1);
    }
  }
  figures.T2 = Store(1 - Divide(zeros, static_cast<Extended>(CheckedMul(m, b))));

  double s1 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (int32_t d = 1; d <= b; ++d) {
      s1 = Store(s1 + static_cast<Extended>(CheckedMul(d, d_counts.At(d, c))));
    }
  }
  figures.T1 = Store(Divide(s1, static_cast<Extended>(CheckedMul(PairCount(params), m))));

  double s3 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    double p = 0;
    for (int32_t d = 1; d <= b; ++d) {
      p = Store(p + static_cast<Extended>(CheckedMul(CheckedMul(2, d), d_counts.At(d, c))));
    }
    s3 = Store(s3 + std::fabs(Divide(p, n) - static_cast<Extended>(b)));
  }
  figures.T3 = Store(1 - Divide(s3, static_cast<Extended>(CheckedMul(m, b))));
  return figures;
}

}  // namespace avalanche
