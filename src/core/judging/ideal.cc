#include "core/judging/ideal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "core/common/errors.h"
#include "core/judging/elementary.h"

namespace avalanche {
namespace {

using Real = long double;
using Complex = std::complex<Real>;

constexpr Real kPi = 3.141592653589793238462643383279502884L;

// Standard deviations of k that the lattice sum reaches beyond its mean. The
// sums here are sub-Gaussian, so what lies further out has probability below
// e^-288 and cannot reach a result.
constexpr Real kTailSigmas = 24;
// Extra reach for sums with very few values, whose tails are not yet Gaussian.
constexpr Real kTailMargin = 32;
// A characteristic-function value below e^-200 cannot reach a result either.
constexpr Real kNegligibleLog = -200;
// The largest lattice period the sum is taken over: far beyond any run (about
// 4e6 for 2^31 pairs), and small enough that j * (x mod J) fits 64 bits.
constexpr int64_t kMaxPeriod = int64_t{1} << 31;

// x mod period in [0, period).
int64_t Mod(int64_t x, int64_t period) {
  const int64_t r = x % period;
  return r < 0 ? r + period : r;
}

// 2 pi r / period for the residue r of `residue`, taken into [-pi, pi].
Real LatticeAngle(int64_t residue, int64_t period) {
  const int64_t r = 2 * residue > period ? residue - period : residue;
  return 2 * kPi * static_cast<Real>(r) / static_cast<Real>(period);
}

// log(1 + e), accurate for small e.
Complex Log1p(Complex e) {
  return {0.5L * elementary::Log1p(2 * e.real() + std::norm(e)),
          elementary::Atan2(e.imag(), 1 + e.real())};
}

// exp(l) - 1, accurate for small l.
Complex Expm1(Complex l) {
  const Real half_sine = elementary::Sin(l.imag() / 2);
  const Complex unit = elementary::Cis(l.imag());
  return {elementary::Expm1(l.real()) * unit.real() - 2 * half_sine * half_sine,
          elementary::Exp(l.real()) * unit.imag()};
}

// The smallest residue r in [0, period / 2] from which on n times
// log_modulus_bound at 2 pi r / period stays below kNegligibleLog - 1;
// period / 2 + 1 when there is none. log_modulus_bound is an upper bound of
// log |phi| that does not grow with |angle| on [0, pi], so one search finds
// where it falls below; the margin of 1 covers its rounding.
template <typename LogModulusBound>
int64_t FirstNegligibleResidue(int64_t period, Real n, const LogModulusBound& log_modulus_bound) {
  const auto negligible = [&](int64_t r) {
    return n * log_modulus_bound(LatticeAngle(r, period)) < kNegligibleLog - 1;
  };
  int64_t low = 0;
  int64_t high = period / 2 + 1;  // negligible(high) is taken as true
  while (low < high) {
    const int64_t middle = low + (high - low) / 2;
    if (negligible(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// E|a S - b| for S the sum of n independent integer summands with the given
// mean, variance and largest value (the smallest being 0), whose
// characteristic function's logarithm at angles in [-pi, pi] is log_cf (any
// branch: it is multiplied by the integer n before it is exponentiated), and
// log_modulus_bound as FirstNegligibleResidue needs it.
//
// For integer k and J >= |k|, (1/J) sum_{j<J} (1 - cos k t_j) / (1 - cos t_j)
// = |k| with t_j = 2 pi j / J (the term at t = 0 being its limit k^2), because
// (1 - cos k t) / (1 - cos t) is the trigonometric polynomial
// sum_{|m|<|k|} (|k| - |m|) e^{imt}. Taking the expectation inside gives
// E|k| from the characteristic function of k = a S - b, with no truncation
// error as long as J covers the values k takes.
template <typename LogCf, typename LogModulusBound>
Real ExpectedAbsLatticeSum(Real mean, Real variance, int64_t max_value, int64_t n, int64_t a,
                           int64_t b, const LogCf& log_cf,
                           const LogModulusBound& log_modulus_bound) {
  const auto a_real = static_cast<Real>(a);
  const auto n_real = static_cast<Real>(n);
  const Real mean_k = a_real * n_real * mean - static_cast<Real>(b);
  const Real variance_k = a_real * a_real * n_real * variance;
  if (!(variance_k > 0)) return std::fabs(mean_k);
  const Real sd_k = std::sqrt(variance_k);
  // Too far from zero for k to change sign: E|k| = |E k|.
  if (std::fabs(mean_k) > kTailSigmas * sd_k + kTailMargin) return std::fabs(mean_k);

  const Real largest =
      std::fabs(a_real) * n_real * static_cast<Real>(max_value) + std::fabs(static_cast<Real>(b));
  const Real reach = std::min(std::fabs(mean_k) + kTailSigmas * sd_k + kTailMargin, largest);
  if (reach >= static_cast<Real>(kMaxPeriod)) throw RangeError();
  const int64_t period = static_cast<int64_t>(std::ceil(reach)) + 1;

  const int64_t a_residue = Mod(a, period);
  const int64_t b_residue = Mod(b, period);
  // Most angles are far enough from 0 for |phi|^n to vanish: their terms are
  // weight / denominator, and phi itself is needed only nearer 0.
  const int64_t negligible_from = FirstNegligibleResidue(period, n_real, log_modulus_bound);
  // The term of j; the terms for j and period - j are equal (k is real), so
  // each is taken twice.
  const auto term = [&](int64_t j) -> Real {
    const Real weight = 2 * j == period ? 1 : 2;
    const Real half_sine = elementary::Sin(kPi * static_cast<Real>(j) / static_cast<Real>(period));
    const Real denominator = 2 * half_sine * half_sine;  // 1 - cos t_j
    const int64_t residue = Mod(a_residue * j, period);
    if (std::min(residue, period - residue) >= negligible_from) return weight / denominator;
    const Complex log_phi = log_cf(LatticeAngle(residue, period));
    const Real log_modulus = n_real * log_phi.real();
    Real one_minus_re_psi = 1;
    if (log_modulus > kNegligibleLog) {
      const Real phase = n_real * log_phi.imag() - LatticeAngle(Mod(b_residue * j, period), period);
      const Real half_phase_sine = elementary::Sin(phase / 2);
      one_minus_re_psi = 2 * half_phase_sine * half_phase_sine -
                         elementary::Expm1(log_modulus) * elementary::Cos(phase);
    }
    return weight * one_minus_re_psi / denominator;
  };
  Real sum = variance_k + mean_k * mean_k;  // the term at t = 0
  for (int64_t j = 1; j <= period / 2; ++j) sum += term(j);
  return sum / static_cast<Real>(period);
}

}  // namespace

long double ExpectedAbsBinomial(int64_t n, long double q, int64_t a, int64_t b) {
  if (n < 0 || !(q >= 0 && q <= 1) || a == 0) throw RangeError();
  const Real spread = 4 * q * (1 - q);
  const auto log_cf = [q, spread](Real angle) {
    const Real half_sine = elementary::Sin(angle / 2);
    return Complex(
        0.5L * elementary::Log1p(-spread * half_sine * half_sine),
        elementary::Atan2(q * elementary::Sin(angle), 1 - 2 * q * half_sine * half_sine));
  };
  // log |phi| itself, the real part of log_cf.
  const auto log_modulus = [spread](Real angle) {
    const Real half_sine = elementary::Sin(angle / 2);
    return 0.5L * elementary::Log1p(-spread * half_sine * half_sine);
  };
  return ExpectedAbsLatticeSum(q, q * (1 - q), 1, n, a, b, log_cf, log_modulus);
}

namespace {

Real ExpectedAbsNonzeroWordWeightsReal(int32_t word_bits, int32_t compared_bits, int64_t n,
                                       int64_t a, int64_t b) {
  if (compared_bits < 1 || compared_bits > word_bits || word_bits > 1024 || n < 0 || a == 0) {
    throw RangeError();
  }
  // The weight of the first W bits of a uniform word is Binomial(W, 1/2), with
  // characteristic function phi_L(t) = cos(t/2)^W e^{iWt/2}; leaving out the
  // zero word (probability z) gives phi(t) = (phi_L(t) - z) / (1 - z).
  const auto w = static_cast<Real>(compared_bits);
  const Real z = std::ldexp(Real{1}, -word_bits);
  const Real mean = w / 2 / (1 - z);
  const Real variance = w / (4 * (1 - z)) - w * w * z / (4 * (1 - z) * (1 - z));
  const auto log_cf = [w, z](Real angle) {
    // log cos(t/2) as log1p, which keeps its relative accuracy near t = 0.
    const Real half_sine = elementary::Sin(angle / 2);
    const Real log_half_cosine = 0.5L * elementary::Log1p(-half_sine * half_sine);
    const Real modulus = elementary::Exp(w * log_half_cosine);
    if (modulus >= 0.25L) {
      // Near the peak, as log phi_L + log(1 + eps) with the small
      // eps = z (phi_L - 1) / (phi_L (1 - z)), so that nothing cancels.
      const Complex log_phi_l(w * log_half_cosine, w * angle / 2);
      const Complex eps =
          z * Expm1(log_phi_l) / (elementary::Polar(modulus, log_phi_l.imag()) * (1 - z));
      return log_phi_l + Log1p(eps);
    }
    const Complex phi = (elementary::Polar(modulus, w * angle / 2) - z) / (1 - z);
    if (phi == Complex(0)) return Complex(-std::numeric_limits<Real>::infinity(), 0);
    return elementary::Log(phi);
  };
  // |phi| <= (|phi_L| + z) / (1 - z), and |phi_L| = |cos(t/2)|^W.
  const auto log_modulus_bound = [w, z](Real angle) {
    const Real half_sine = elementary::Sin(angle / 2);
    const Real modulus_l = elementary::Exp(w * 0.5L * elementary::Log1p(-half_sine * half_sine));
    return elementary::Log(modulus_l + z) - elementary::Log1p(-z);
  };
  return ExpectedAbsLatticeSum(mean, variance, compared_bits, n, a, b, log_cf, log_modulus_bound);
}

}  // namespace

double ExpectedAbsNonzeroWordWeights(int32_t word_bits, int32_t compared_bits, int64_t n, int64_t a,
                                     int64_t b) {
  return static_cast<double>(ExpectedAbsNonzeroWordWeightsReal(word_bits, compared_bits, n, a, b));
}

Figures IdealFigures(int32_t block_bits, int32_t key_bits, int64_t pairs) {
  if (block_bits < 8 || block_bits > 512 || key_bits < 8 || key_bits > 512 || pairs < 1 ||
      pairs > INT32_MAX) {
    throw RangeError();
  }
  const int32_t compared_bits = 8 * (block_bits / 8);
  const auto b = static_cast<Real>(block_bits);
  const auto k = static_cast<Real>(key_bits);
  const auto w = static_cast<Real>(compared_bits);
  const auto n = static_cast<Real>(pairs);
  const Real m = b + k;
  const Real z = std::ldexp(Real{1}, -block_bits);
  const Real q_block = 0.5L / (1 - z);
  const Real q_key = 0.5L;
  const Real never_compared = b - w;  // rows of a column that cannot change

  Figures figures;
  figures.T1 = static_cast<double>((b * w * q_block + k * w * q_key) / m);

  const Real unchanged_block = elementary::Pow((0.5L - z) / (1 - z), n);
  const Real unchanged_key = elementary::Pow(0.5L, n);
  const Real zeros =
      b * (w * unchanged_block + never_compared) + k * (w * unchanged_key + never_compared);
  figures.T2 = static_cast<double>(1 - zeros / (m * b));

  const int64_t total_bits = pairs * block_bits;  // N B, the centre of 2 S
  const Real s3 =
      (b * ExpectedAbsNonzeroWordWeightsReal(block_bits, compared_bits, pairs, 2, total_bits) +
       k * ExpectedAbsBinomial(pairs * compared_bits, q_key, 2, total_bits)) /
      n;
  figures.T3 = static_cast<double>(1 - s3 / (m * b));

  const Real cell_block = ExpectedAbsBinomial(pairs, q_block, 2, pairs) / n;
  const Real cell_key = ExpectedAbsBinomial(pairs, q_key, 2, pairs) / n;
  const Real s4 = b * (w * cell_block + never_compared) + k * (w * cell_key + never_compared);
  figures.T4 = static_cast<double>(1 - s4 / (m * b));
  return figures;
}

}  // namespace avalanche
