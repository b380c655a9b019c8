#include "core/testing/exact_laws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace avalanche::testing {
namespace {

constexpr Real kLn10 = 2.302585092994045684017991454684364208L;

// Natural log of a sum of terms given by their logs.
Real LogSum(const std::vector<Real>& logs) {
  const Real top = *std::max_element(logs.begin(), logs.end());
  Real sum = 0;
  for (const Real l : logs) sum += std::exp(l - top);
  return top + std::log(sum);
}

}  // namespace

Pmf BinomialPmf(int64_t n, Real q) {
  Pmf pmf(static_cast<size_t>(n) + 1);
  pmf[0] = std::pow(1 - q, static_cast<Real>(n));
  for (int64_t k = 0; k < n; ++k) {
    pmf[static_cast<size_t>(k) + 1] = pmf[static_cast<size_t>(k)] * static_cast<Real>(n - k) /
                                      static_cast<Real>(k + 1) * q / (1 - q);
  }
  return pmf;
}

Pmf Convolve(const Pmf& x, const Pmf& y) {
  Pmf result(x.size() + y.size() - 1, 0);
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] == 0) continue;
    for (size_t j = 0; j < y.size(); ++j) result[i + j] += x[i] * y[j];
  }
  return result;
}

ScaledLaw Scaled(int64_t first, Pmf values, Real log_scale, Real drop) {
  const Real top = *std::max_element(values.begin(), values.end());
  for (Real& v : values) v = v / top < std::exp(-drop) ? 0 : v / top;
  const auto lead = std::find_if(values.begin(), values.end(), [](Real v) { return v > 0; });
  first += lead - values.begin();
  values.erase(values.begin(), lead);
  while (values.back() == 0) values.pop_back();
  return {first, values, log_scale + std::log(top)};
}

ScaledLaw Sum(const ScaledLaw& x, const ScaledLaw& y, Real drop) {
  return Scaled(x.first + y.first, Convolve(x.values, y.values), x.log_scale + y.log_scale, drop);
}

ScaledLaw Power(const ScaledLaw& law, int64_t n, Real drop) {
  ScaledLaw power = law;
  ScaledLaw result{0, {1}, 0};
  for (; n > 0; n >>= 1) {
    if ((n & 1) != 0) result = Sum(result, power, drop);
    if (n > 1) power = Sum(power, power, drop);
  }
  return result;
}

// log P(X >= x), X chi-square with dof degrees of freedom, from the finite
// sums of the regularized incomplete gamma function at integer and half
// integer a: Q(m, y) = e^-y sum_{j<m} y^j / j!,
// Q(m + 1/2, y) = erfc(sqrt y) + sum_{j<m} e^-y y^(j+1/2) / Gamma(j + 3/2).
Real DirectLogChiSquareTail(Real x, int64_t dof) {
  const Real y = x / 2;
  std::vector<Real> logs;
  if (dof % 2 == 0) {
    for (int64_t j = 0; j < dof / 2; ++j) {
      logs.push_back(-y + static_cast<Real>(j) * std::log(y) -
                     std::lgamma(static_cast<Real>(j) + 1));
    }
  } else {
    logs.push_back(std::log(std::erfc(std::sqrt(y))));
    for (int64_t j = 0; j < dof / 2; ++j) {
      const Real a = static_cast<Real>(j) + 0.5L;
      logs.push_back(-y + a * std::log(y) - std::lgamma(a + 1));
    }
  }
  return LogSum(logs);
}

// log P(|Z| >= |z|): erfc while long doubles hold it, then its asymptotic
// series, whose error is below the next term (relative 1e-12 from |z| = 60).
Real DirectLogNormalTail(Real z) {
  const Real x = std::fabs(z);
  if (x < 60) return std::log(std::erfc(x / std::sqrt(Real{2})));
  const Real u = 1 / (x * x);
  const Real series = 1 - u + 3 * u * u - 15 * u * u * u + 105 * u * u * u * u;
  constexpr Real kLogTwoPi = 1.837877066409345483560659472811235279L;
  return std::log(Real{2}) - x * x / 2 - std::log(x) - kLogTwoPi / 2 + std::log(series);
}

// P(|X - n q| >= |count - n q|) by summing the distribution.
Real DirectBinomialTail(int64_t n, Real q, int64_t count) {
  const Pmf pmf = BinomialPmf(n, q);
  const Real mean = static_cast<Real>(n) * q;
  const Real distance = std::fabs(static_cast<Real>(count) - mean);
  Real p = 0;
  for (size_t k = 0; k < pmf.size(); ++k) {
    if (std::fabs(static_cast<Real>(k) - mean) >= distance - 1e-9L) p += pmf[k];
  }
  return std::min<Real>(p, 1);
}

// Checks a p-value against its natural log: to 1e-9 relative where it is a
// number, and as an upper bound within `bound_slack` in log10 below the range.
void ExpectPValue(const PValue& p, Real direct_log, double bound_slack, const std::string& what) {
  SCOPED_TRACE(what);
  const auto direct_log10 = static_cast<double>(direct_log / kLn10);
  if (direct_log10 > -299) {
    ASSERT_FALSE(p.below_range);
    EXPECT_NEAR(p.value, std::exp(static_cast<double>(direct_log)),
                1e-9 * std::exp(static_cast<double>(direct_log)));
    EXPECT_NEAR(p.log10, direct_log10, 1e-9);
  } else {
    ASSERT_TRUE(p.below_range);
    EXPECT_EQ(p.value, kSmallestPValue);
    EXPECT_GE(p.log10, direct_log10 - 1e-9 * std::fabs(direct_log10));
    EXPECT_LE(p.log10, direct_log10 + bound_slack);
  }
}

}  // namespace avalanche::testing
