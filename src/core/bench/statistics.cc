#include "core/bench/statistics.h"

#include <cmath>
#include <span>
#include <vector>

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

// Rows 1..rows of columns 1..columns, column after column: the order in
// which the sums read them. The matrix keeps a row's columns together, so
// reading it column-wise directly would touch a new cache line every time.
class Columns {
 public:
  Columns(const CounterMatrix& matrix, int32_t rows, int32_t columns)
      : rows_(static_cast<size_t>(RangeChecked(rows, 0, CounterMatrix::kLastRow))),
        columns_(static_cast<size_t>(RangeChecked(columns, 0, CounterMatrix::kLastColumn))),
        cells_(rows_ * columns_) {
    for (size_t r = 0; r < rows_; ++r) {
      const auto row = matrix.Row(static_cast<int32_t>(r + 1));
      for (size_t c = 0; c < columns_; ++c) cells_[c * rows_ + r] = row[c];
    }
  }

  // Rows 1..rows of column c (1-based).
  std::span<const int32_t> Column(int32_t c) const {
    return std::span<const int32_t>(cells_).subspan(static_cast<size_t>(c - 1) * rows_, rows_);
  }

 private:
  size_t rows_;
  size_t columns_;
  std::vector<int32_t> cells_;
};

}  // namespace

int32_t PairCount(const TestParams& params) {
  return CheckedMul(params.BlockCount, params.KeyCount);
}

Figures ComputeFigures(const TestParams& params, const AvalancheCounts& counts) {
  const int32_t b = params.BlockBits;
  const int32_t m = CheckedAdd(params.BlockBits, params.KeyBits);
  const auto n = static_cast<Extended>(PairCount(params));
  const Columns f(counts.FlipCounts, b, m);
  const Columns d_counts(counts.DistCounts, b, m);
  Figures figures;

  double s4 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (const int32_t flips : f.Column(c)) {
      const auto twice = static_cast<Extended>(CheckedMul(2, flips));
      s4 = Store(s4 + std::fabs(Divide(twice, n) - 1));
    }
  }
  figures.T4 = Store(1 - Divide(s4, static_cast<Extended>(CheckedMul(m, b))));

  double zeros = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (const int32_t flips : f.Column(c)) {
      if (flips == 0) zeros = Store(Extended{zeros} + 1);
    }
  }
  figures.T2 = Store(1 - Divide(zeros, static_cast<Extended>(CheckedMul(m, b))));

  double s1 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    int32_t d = 0;
    for (const int32_t pairs : d_counts.Column(c)) {
      s1 = Store(s1 + static_cast<Extended>(CheckedMul(++d, pairs)));
    }
  }
  figures.T1 = Store(Divide(s1, static_cast<Extended>(CheckedMul(PairCount(params), m))));

  double s3 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    double p = 0;
    int32_t d = 0;
    for (const int32_t pairs : d_counts.Column(c)) {
      p = Store(p + static_cast<Extended>(CheckedMul(CheckedMul(2, ++d), pairs)));
    }
    s3 = Store(s3 + std::fabs(Divide(p, n) - static_cast<Extended>(b)));
  }
  figures.T3 = Store(1 - Divide(s3, static_cast<Extended>(CheckedMul(m, b))));
  return figures;
}

}  // namespace avalanche
