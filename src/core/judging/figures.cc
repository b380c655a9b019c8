#include "core/judging/figures.h"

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

// The term of T4 for one flip count, |2F / N - 1|, with every failure of
// the formula.
Extended T4Term(int32_t flips, Extended n) {
  return std::fabs(Divide(static_cast<Extended>(CheckedMul(2, flips)), n) - 1);
}

// s4 after the T4 terms of counts are added to it one after the other, each
// sum rounded to a double. When N is not zero and no count doubles past 32
// bits the formula cannot fail, and the terms come from a loop that does
// nothing else; otherwise each goes through every check, so that a failure
// comes at the first count that raises it. The divisions do not wait for the
// sum, so they run while the chain of roundings goes on.
double AddT4Terms(double s4, std::span<const int32_t> counts, Extended n) {
  constexpr int32_t kMostDoubled = 1 << 30;
  const auto [lowest, highest] = std::minmax_element(counts.begin(), counts.end());
  const bool cannot_fail =
      n != 0 && (counts.empty() || (*lowest >= -kMostDoubled && *highest < kMostDoubled));
  if (!cannot_fail) {
    for (const int32_t count : counts) s4 = Store(s4 + T4Term(count, n));
    return s4;
  }
  for (const int32_t count : counts) {
    s4 = Store(s4 + std::fabs(static_cast<Extended>(2 * count) / n - 1));
  }
  return s4;
}

}  // namespace

int32_t PairCount(const RunSettings& params) {
  if (params.FirstPair == 0 && params.EndPair < 0) {
    return CheckedMul(params.BlockCount, params.KeyCount);
  }
  const int64_t pairs = EndPairOf(params) - params.FirstPair;
  if (pairs < 0) throw RangeError();
  if (pairs > INT32_MAX) throw IntOverflowError();
  return static_cast<int32_t>(pairs);
}

int32_t TrialCount(const RunSettings& params) {
  return CheckedMul(PairCount(params), CheckedAdd(params.BlockBits, params.KeyBits));
}

Figures ComputeFigures(const RunSettings& params, const AvalancheCounts& counts) {
  const int32_t m = CheckedAdd(params.BlockBits, params.KeyBits);
  const auto n = static_cast<Extended>(PairCount(params));
  const int32_t b = RangeChecked(params.BlockBits, 0, CounterMatrix::kLastRow);
  RangeChecked(m, 0, CounterMatrix::kLastColumn);
  Figures figures;

  // T4 and the zero count of T2, column after column (rows 1..B of each), as
  // the rounded sum of T4 has to go. Columns are read in tiles of whole cache
  // lines of the rows.
  constexpr int32_t kTileColumns = 16;
  const auto rows = static_cast<size_t>(b);
  std::vector<int32_t> tile(kTileColumns * rows);
  double s4 = 0;
  int64_t zeros = 0;
  for (int32_t first = 1; first <= m; first += kTileColumns) {
    const auto width = static_cast<size_t>(std::min(kTileColumns, m - first + 1));
    for (size_t r = 0; r < rows; ++r) {
      const auto row = counts.FlipCounts.Row(static_cast<int32_t>(r + 1))
                           .subspan(static_cast<size_t>(first - 1), width);
      for (size_t i = 0; i < width; ++i) tile[i * rows + r] = row[i];
    }
    const size_t cells = width * rows;
    const auto counts_of_tile = std::span(tile).first(cells);
    zeros += std::count(counts_of_tile.begin(), counts_of_tile.end(), 0);
    s4 = AddT4Terms(s4, counts_of_tile, n);
  }
  figures.T4 = Store(1 - Divide(s4, static_cast<Extended>(CheckedMul(m, b))));
  // Counting by ones in doubles is exact this far below 2^53.
  figures.T2 =
      Store(1 - Divide(static_cast<Extended>(zeros), static_cast<Extended>(CheckedMul(m, b))));

  // Every term of the sum of T1 and of a column's sum of T3 is an integer
  // below 2^31 in magnitude, and there are fewer than 2^20 of them: every
  // partial sum is a whole number below 2^53, which a double holds exactly,
  // so summing in 64-bit integers, in any order, gives the same doubles. The
  // only failure left in these sums is IntOverflowError, the same whichever
  // cell raises it (N and N * M are not zero here, or T4 or T1 would have
  // failed on them), so the rows are read as the matrix keeps them.
  int64_t s1 = 0;
  for (int32_t d = 1; d <= b; ++d) {
    for (const int32_t pairs : counts.DistCounts.Row(d).first(static_cast<size_t>(m))) {
      s1 += CheckedMul(d, pairs);
    }
  }
  figures.T1 = Store(Divide(static_cast<Extended>(s1), static_cast<Extended>(TrialCount(params))));

  std::vector<int64_t> column_sums(static_cast<size_t>(m));
  for (int32_t d = 1; d <= b; ++d) {
    const auto row = counts.DistCounts.Row(d);
    for (size_t c = 0; c < column_sums.size(); ++c) {
      column_sums[c] += CheckedMul(CheckedMul(2, d), row[c]);
    }
  }
  double s3 = 0;
  for (const int64_t p : column_sums) {
    s3 = Store(s3 + std::fabs(Divide(static_cast<Extended>(p), n) - static_cast<Extended>(b)));
  }
  figures.T3 = Store(1 - Divide(s3, static_cast<Extended>(CheckedMul(m, b))));
  return figures;
}

Figures ComputeWideFigures(const RunSettings& params, const AvalancheCounts& counts) {
  const int32_t b = RangeChecked(params.BlockBits, 0, CounterMatrix::kLastRow);
  const int32_t m = RangeChecked(params.BlockBits + params.KeyBits, 0, CounterMatrix::kLastColumn);
  const int64_t pairs = PairCount(params);
  const auto n = static_cast<Extended>(pairs);
  const auto cells = static_cast<Extended>(int64_t{m} * b);
  Figures figures;

  // Column after column, rows 1..B of each: the order of ComputeFigures'
  // tiles, which the rounded sum of T4 follows.
  double s4 = 0;
  int64_t zeros = 0;
  for (int32_t c = 1; c <= m; ++c) {
    for (int32_t r = 1; r <= b; ++r) {
      const int32_t count = counts.FlipCounts.At(r, c);
      if (count == 0) ++zeros;
      s4 = Store(s4 + std::fabs(Divide(static_cast<Extended>(2 * int64_t{count}), n) - 1));
    }
  }
  figures.T4 = Store(1 - Divide(s4, cells));
  figures.T2 = Store(1 - Divide(static_cast<Extended>(zeros), cells));

  // Each term below 2^40 and fewer than 2^20 of them: the sums stay exact.
  int64_t s1 = 0;
  std::vector<int64_t> column_sums(static_cast<size_t>(m));
  for (int32_t d = 1; d <= b; ++d) {
    const auto row = counts.DistCounts.Row(d);
    for (size_t c = 0; c < column_sums.size(); ++c) {
      s1 += int64_t{d} * row[c];
      column_sums[c] += 2 * int64_t{d} * row[c];
    }
  }
  figures.T1 = Store(Divide(static_cast<Extended>(s1), static_cast<Extended>(pairs * m)));
  double s3 = 0;
  for (const int64_t p : column_sums) {
    s3 = Store(s3 + std::fabs(Divide(static_cast<Extended>(p), n) - static_cast<Extended>(b)));
  }
  figures.T3 = Store(1 - Divide(s3, cells));
  return figures;
}

}  // namespace avalanche
