#include "core/bench/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Term(count) for counts 0..limit worked out at most once each; other counts
// every time. Term must return a value of at least zero.
template <typename Term>
class TermCache {
 public:
  TermCache(int32_t limit, Term term)
      : term_(term), known_(static_cast<size_t>(std::clamp(limit, -1, kMostKept) + 1), -1) {}

  Extended operator()(int32_t count) {
    if (count < 0 || static_cast<size_t>(count) >= known_.size()) return term_(count);
    Extended& known = known_[static_cast<size_t>(count)];
    if (known < 0) known = term_(count);
    return known;
  }

 private:
  static constexpr int32_t kMostKept = 1 << 16;
  Term term_;
  std::vector<Extended> known_;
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

  // T4 and the zero count of T2 in one pass. A term depends on its count
  // alone and most counts lie close to N / 2, so each term is worked out once
  // per count value; only the sum has to go cell by cell. A term is kept only
  // once it has been worked out without a failure, so a failure still comes
  // at the first cell that raises it.
  TermCache t4_terms(PairCount(params), [n](int32_t flips) {
    return std::fabs(Divide(static_cast<Extended>(CheckedMul(2, flips)), n) - 1);
  });
  double s4 = 0;
  int64_t zeros = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (const int32_t flips : f.Column(c)) {
      s4 = Store(s4 + t4_terms(flips));
      zeros += flips == 0 ? 1 : 0;
    }
  }
  figures.T4 = Store(1 - Divide(s4, static_cast<Extended>(CheckedMul(m, b))));
  // Counting by ones in doubles is exact this far below 2^53.
  figures.T2 =
      Store(1 - Divide(static_cast<Extended>(zeros), static_cast<Extended>(CheckedMul(m, b))));

  // Every term of the sums of T1 and of a column's sum of T3 is an integer
  // below 2^31 in magnitude, and there are fewer than 2^20 of them: every
  // partial sum is a whole number below 2^53, which a double holds exactly,
  // so summing in 64-bit integers gives the same doubles.
  int64_t s1 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    int32_t d = 0;
    for (const int32_t pairs : d_counts.Column(c)) s1 += CheckedMul(++d, pairs);
  }
  figures.T1 = Store(
      Divide(static_cast<Extended>(s1), static_cast<Extended>(CheckedMul(PairCount(params), m))));

  double s3 = 0;
  for (int32_t c = 1; c <= m; ++c) {
    int64_t p = 0;
    int32_t d = 0;
    for (const int32_t pairs : d_counts.Column(c)) p += CheckedMul(CheckedMul(2, ++d), pairs);
    s3 = Store(s3 + std::fabs(Divide(static_cast<Extended>(p), n) - static_cast<Extended>(b)));
  }
  figures.T3 = Store(1 - Divide(s3, static_cast<Extended>(CheckedMul(m, b))));
  return figures;
}

}  // namespace avalanche
