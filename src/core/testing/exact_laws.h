// Laws of small integer random variables worked out exactly (up to long
// double rounding) by summing and convolving their probabilities: the
// reference the tail functions and the verdict model are tested against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/judging/tails.h"

namespace avalanche::testing {

using Real = long double;
using Pmf = std::vector<Real>;  // probabilities of consecutive values

// P(X = 0), ..., P(X = n) for X ~ Binomial(n, q).
Pmf BinomialPmf(int64_t n, Real q);

// The law of X + Y for independent X and Y whose laws start at 0.
Pmf Convolve(const Pmf& x, const Pmf& y);

// A law on consecutive integers from `first`, scaled by e^log_scale, so that
// long sums keep their digits: values[i] e^log_scale is P(first + i).
struct ScaledLaw {
  int64_t first = 0;
  Pmf values;
  Real log_scale = 0;

  int64_t Last() const { return first + static_cast<int64_t>(values.size()) - 1; }
};

// values (of first, first + 1, ...) times e^log_scale, rescaled to a peak of
// 1, with what falls below e^-drop of the peak dropped and the zero ends cut.
ScaledLaw Scaled(int64_t first, Pmf values, Real log_scale, Real drop);

// The law of the sum of independent X and Y, dropping as Scaled does.
ScaledLaw Sum(const ScaledLaw& x, const ScaledLaw& y, Real drop);

// The law of the sum of n independent copies of law (n >= 0), by doubling.
ScaledLaw Power(const ScaledLaw& law, int64_t n, Real drop);

// log P(X >= x) for X chi-square with dof degrees of freedom, from the finite
// sums of the regularized incomplete gamma function at integer and half
// integer a.
Real DirectLogChiSquareTail(Real x, int64_t dof);

// log P(|Z| >= |z|) for a standard normal Z, to 1e-12 relative.
Real DirectLogNormalTail(Real z);

// P(|X - n q| >= |count - n q|) for X ~ Binomial(n, q), by summing its law.
Real DirectBinomialTail(int64_t n, Real q, int64_t count);

// Expects p to be the p-value whose natural log is direct_log: to 1e-9
// relative where it is a number, and below the range an upper bound within
// `bound_slack` in log10.
void ExpectPValue(const PValue& p, Real direct_log, double bound_slack, const std::string& what);

}  // namespace avalanche::testing
