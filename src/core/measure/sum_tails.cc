#include "core/measure/sum_tails.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

#include <boost/math/distributions/binomial.hpp>

#include "core/common/errors.h"

namespace avalanche {
namespace {

using Real = long double;
using Complex = std::complex<double>;
using RealComplex = std::complex<Real>;

using Policy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

constexpr Real kInf = std::numeric_limits<Real>::infinity();
constexpr Real kPi = 3.141592653589793238462643383279502884L;
// The unit roundoff of double and of long double.
constexpr Real kDoubleRoundoff = 0x1p-53L;
constexpr Real kLongRoundoff = 0x1p-64L;

// A partial sum whose standard deviation spans more grid points than this is
// put on a grid twice as coarse. More points make the rounding bound tighter
// (its shift is about sqrt(2 levels) / kMaxPointsPerSd standard deviations)
// and the convolutions slower.
constexpr Real kMaxPointsPerSd = 1024;
// Partial sums are kept within this many of their tilted standard deviations
// of their tilted mean; what lies beyond (below e^-50 of the whole) is carried
// as missing mass.
constexpr Real kKeptSds = 10;
// A summand's S is worked out this many standard deviations past the tilted
// centres of its two halves; Chernoff bounds take the rest.
constexpr Real kWindowSds = 14;
// Half the width of what one characteristic-function transform gives to full
// precision, in standard deviations of its tilted S.
constexpr Real kSegmentSds = 5;
// Convolutions of at most this many products are summed directly.
constexpr double kDirectProducts = 1 << 17;
// Sums of trials with at most this many outcomes in all are convolved exactly.
constexpr int64_t kExactTrialSupport = 4096;
// The relative rounding allowed for probabilities from recurrences and direct
// sums in long double.
constexpr Real kRecurrenceRounding = 1e-12L;
// Words of the block-bit model count as uniform ones when the chance of a zero
// word among all trials is below this; the tails then carry the factor
// 1 / P(no zero word), at most 1 + 1e-6.
constexpr Real kZeroWordNegligible = 1e-6L;

Real LogAdd(Real a, Real b) {
  if (a < b) std::swap(a, b);
  if (b == -kInf) return a;
  return a + std::log1p(std::exp(b - a));
}

// ---------------------------------------------------------------------------
// Fast Fourier transform of a power-of-two length: radix 2, the twiddles of
// each stage side by side (worked out in long double once per length and
// thread), complex arithmetic written out (std::complex's product guards
// against infinities at a cost the values here never need).

const std::vector<Complex>& Twiddles(size_t size) {
  thread_local std::vector<std::vector<Complex>> tables(64);
  const auto bits = static_cast<size_t>(std::countr_zero(size));
  std::vector<Complex>& table = tables[bits];
  if (table.size() != size) {
    // Stage of length L (half h = L / 2) at table[h .. L): e^{-2 pi i k / L}.
    table.assign(size, Complex(1, 0));
    for (size_t half = 1; half < size; half <<= 1) {
      for (size_t k = 0; k < half; ++k) {
        const Real angle = -kPi * static_cast<Real>(k) / static_cast<Real>(half);
        table[half + k] =
            Complex(static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle)));
      }
    }
  }
  return table;
}

// In place; the inverse leaves out the factor 1 / size.
void Fft(std::vector<Complex>& values, bool inverse) {
  const size_t size = values.size();
  auto* a = reinterpret_cast<double*>(values.data());
  for (size_t i = 1, j = 0; i < size; ++i) {
    size_t bit = size >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  const std::vector<Complex>& twiddles = Twiddles(size);
  const auto* w = reinterpret_cast<const double*>(twiddles.data());
  const double sign = inverse ? -1 : 1;
  for (size_t half = 1; half < size; half <<= 1) {
    for (size_t start = 0; start < size; start += 2 * half) {
      for (size_t k = 0; k < half; ++k) {
        const double wr = w[2 * (half + k)];
        const double wi = sign * w[2 * (half + k) + 1];
        double* u = a + 2 * (start + k);
        double* v = a + 2 * (start + k + half);
        const double vr = v[0] * wr - v[1] * wi;
        const double vi = v[0] * wi + v[1] * wr;
        v[0] = u[0] - vr;
        v[1] = u[1] - vi;
        u[0] += vr;
        u[1] += vi;
      }
    }
  }
}

size_t PowerOfTwoAtLeast(size_t n) {
  return std::bit_ceil(std::max<size_t>(n, 2));
}

// The linear convolution of a and b (b == nullptr: of a with itself), with a
// bound of the L1 norm of its rounding error added to *error. Negative
// rounding residue is set to zero, which keeps each value within the bound.
std::vector<double> Convolve(const std::vector<double>& a, const std::vector<double>* b,
                             Real* error) {
  const std::vector<double>& other = b == nullptr ? a : *b;
  const size_t size = a.size() + other.size() - 1;
  std::vector<double> result(size, 0.0);
  Real total_a = 0;
  Real total_b = 0;
  for (const double x : a) total_a += x;
  for (const double x : other) total_b += x;
  if (static_cast<double>(a.size()) * static_cast<double>(other.size()) <= kDirectProducts) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == 0) continue;
      for (size_t j = 0; j < other.size(); ++j) result[i + j] += a[i] * other[j];
    }
    // Sums of nonnegative terms: each within (terms) roundoffs of itself.
    *error += static_cast<Real>(std::min(a.size(), other.size()) + 1) * kDoubleRoundoff * total_a *
              total_b;
    return result;
  }
  const size_t length = PowerOfTwoAtLeast(size);
  std::vector<Complex> fa(length);
  if (b == nullptr) {
    for (size_t i = 0; i < a.size(); ++i) fa[i] = a[i];
    Fft(fa, false);
    for (Complex& x : fa) {
      const double re = x.real();
      const double im = x.imag();
      x = Complex(re * re - im * im, 2 * re * im);
    }
  } else {
    // Both in one transform: a in the real part, b in the imaginary part.
    for (size_t i = 0; i < a.size(); ++i) fa[i].real(a[i]);
    for (size_t i = 0; i < other.size(); ++i) fa[i].imag(other[i]);
    Fft(fa, false);
    std::vector<Complex> product(length);
    for (size_t k = 0; k < length; ++k) {
      const Complex z = fa[k];
      const Complex mirror = std::conj(fa[(length - k) & (length - 1)]);
      // x = (z + mirror) / 2, y = (z - mirror) / (2 i), product x y.
      const double xr = (z.real() + mirror.real()) / 2;
      const double xi = (z.imag() + mirror.imag()) / 2;
      const double yr = (z.imag() - mirror.imag()) / 2;
      const double yi = (mirror.real() - z.real()) / 2;
      product[k] = Complex(xr * yr - xi * yi, xr * yi + xi * yr);
    }
    fa.swap(product);
  }
  Fft(fa, true);
  const double scale = 1.0 / static_cast<double>(length);
  Real negative = 0;
  for (size_t i = 0; i < size; ++i) {
    const double value = fa[i].real() * scale;
    if (value < 0) {
      negative -= value;
      result[i] = 0;
    } else {
      result[i] = value;
    }
  }
  // Each transform errs by at most a few log2(length) roundoffs of the sums
  // of absolute values it works on; three transforms and a product, per value,
  // over `size` values, with room to spare.
  const auto bits = static_cast<Real>(std::countr_zero(length));
  *error += 8 * bits * kDoubleRoundoff * static_cast<Real>(size) * total_a * total_b + negative;
  return result;
}

// ---------------------------------------------------------------------------
// S, the sum of n independent trials on 0..D.

class TrialSum {
 public:
  TrialSum(std::vector<Real> probabilities, int64_t trials)
      : p_(std::move(probabilities)), n_(trials) {
    log_p_.reserve(p_.size());
    for (const Real x : p_) log_p_.push_back(x > 0 ? std::log(x) : -kInf);
    while (p_[static_cast<size_t>(fewest_)] == 0) ++fewest_;
  }

  int64_t Trials() const { return n_; }
  int64_t Outcomes() const { return static_cast<int64_t>(p_.size()) - 1; }
  int64_t Largest() const { return n_ * Outcomes(); }
  // The smallest S: every trial at its smallest outcome.
  int64_t Smallest() const { return n_ * fewest_; }
  const std::vector<Real>& TrialProbabilities() const { return p_; }

  // log E e^{theta S}.
  Real LogMgf(Real theta) const {
    if (theta == kInf || theta == -kInf) throw RangeError();
    Real top = -kInf;
    for (size_t d = 0; d < p_.size(); ++d) {
      top = std::max(top, log_p_[d] + theta * static_cast<Real>(d));
    }
    Real sum = 0;
    for (size_t d = 0; d < p_.size(); ++d) {
      sum += std::exp(log_p_[d] + theta * static_cast<Real>(d) - top);
    }
    return static_cast<Real>(n_) * (top + std::log(sum));
  }

  // Mean and variance of S under the tilt e^{theta S}.
  std::pair<Real, Real> Moments(Real theta) const {
    Real top = -kInf;
    for (size_t d = 0; d < p_.size(); ++d) {
      top = std::max(top, log_p_[d] + theta * static_cast<Real>(d));
    }
    Real w0 = 0;
    Real w1 = 0;
    Real w2 = 0;
    for (size_t d = 0; d < p_.size(); ++d) {
      const Real w = std::exp(log_p_[d] + theta * static_cast<Real>(d) - top);
      const auto x = static_cast<Real>(d);
      w0 += w;
      w1 += w * x;
      w2 += w * x * x;
    }
    const Real mean = w1 / w0;
    const Real n = static_cast<Real>(n_);
    return {n * mean, n * std::max<Real>(0, w2 / w0 - mean * mean)};
  }

  // The tilt under which S has mean `target`, for Smallest() < target <
  // Largest().
  Real ThetaForMean(Real target) const {
    Real low = -1;
    Real high = 1;
    while (Moments(low).first > target) low *= 2;
    while (Moments(high).first < target) high *= 2;
    for (int i = 0; i < 200 && high - low > 1e-18L * std::max<Real>(1, std::fabs(low)); ++i) {
      const Real middle = (low + high) / 2;
      if (Moments(middle).first < target) {
        low = middle;
      } else {
        high = middle;
      }
    }
    return (low + high) / 2;
  }

  // log of an upper bound of sum_{s >= a} P(S = s) e^{theta s}: the Chernoff
  // bound e^{-(t - theta) a} E e^{t S}, t >= theta at its best.
  Real LogUpperBound(Real a, Real theta) const {
    const auto largest = static_cast<Real>(Largest());
    if (a > largest) return -kInf;
    if (a <= static_cast<Real>(Smallest())) return LogMgf(theta);
    if (a >= largest) return static_cast<Real>(n_) * log_p_.back() + theta * largest;
    const Real t = std::max(theta, ThetaForMean(a));
    return LogMgf(t) - (t - theta) * a;
  }

  // The same for sum_{s <= a}.
  Real LogLowerBound(Real a, Real theta) const {
    const auto largest = static_cast<Real>(Largest());
    const auto smallest = static_cast<Real>(Smallest());
    if (a < smallest) return -kInf;
    if (a >= largest) return LogMgf(theta);
    if (a <= smallest) {
      return static_cast<Real>(n_) * log_p_[static_cast<size_t>(fewest_)] + theta * smallest;
    }
    const Real t = std::min(theta, ThetaForMean(a));
    return LogMgf(t) + (theta - t) * a;
  }

  // log of an upper bound of sum over s in [first, last] of P(S = s) e^{theta s}.
  Real LogRangeBound(Real first, Real last, Real theta) const {
    if (first > last) return -kInf;
    return std::min(LogUpperBound(first, theta), LogLowerBound(last, theta));
  }

 private:
  std::vector<Real> p_;
  std::vector<Real> log_p_;
  int64_t n_;
  int64_t fewest_ = 0;  // the smallest outcome of a trial
};

// ---------------------------------------------------------------------------
// The law of S over a window, as values relative to e^{log_anchor}, with a
// bound of the absolute error of each.

struct SWindow {
  int64_t first = 0;
  std::vector<Real> values;
  std::vector<Real> errors;  // empty: kRecurrenceRounding of each value
  Real log_anchor = 0;
};

// Exactly, by convolving the trials (small supports only).
SWindow ExactWindow(const TrialSum& sum) {
  std::vector<Real> result{1};
  std::vector<Real> power = sum.TrialProbabilities();
  const auto convolve = [](const std::vector<Real>& x, const std::vector<Real>& y) {
    std::vector<Real> z(x.size() + y.size() - 1, 0);
    for (size_t i = 0; i < x.size(); ++i) {
      for (size_t j = 0; j < y.size(); ++j) z[i + j] += x[i] * y[j];
    }
    return z;
  };
  for (int64_t n = sum.Trials(); n > 0; n >>= 1) {
    if ((n & 1) != 0) result = convolve(result, power);
    if (n > 1) power = convolve(power, power);
  }
  SWindow window;
  window.values = std::move(result);
  return window;
}

// Binomial(n, q) over [first, last] by the ratio of neighbouring
// probabilities, from the point of the window nearest the mode.
SWindow BinomialWindow(int64_t n, Real q, int64_t first, int64_t last) {
  SWindow window;
  window.first = first;
  window.values.assign(static_cast<size_t>(last - first + 1), 0);
  const auto mode = static_cast<int64_t>(std::floor(static_cast<Real>(n + 1) * q));
  const int64_t anchor = std::clamp(mode, first, last);
  const boost::math::binomial_distribution<double, Policy> law(static_cast<double>(n),
                                                               static_cast<double>(q));
  const double pdf = boost::math::pdf(law, static_cast<double>(anchor));
  if (pdf > 1e-290) {
    window.log_anchor = std::log(static_cast<Real>(pdf));
  } else {
    const auto nr = static_cast<Real>(n);
    const auto ar = static_cast<Real>(anchor);
    window.log_anchor = std::lgamma(nr + 1) - std::lgamma(ar + 1) - std::lgamma(nr - ar + 1) +
                        ar * std::log(q) + (nr - ar) * std::log1p(-q);
  }
  const Real odds = q / (1 - q);
  std::vector<Real>& v = window.values;
  v[static_cast<size_t>(anchor - first)] = 1;
  for (int64_t s = anchor; s < last; ++s) {
    v[static_cast<size_t>(s + 1 - first)] = v[static_cast<size_t>(s - first)] *
                                            static_cast<Real>(n - s) / static_cast<Real>(s + 1) *
                                            odds;
  }
  for (int64_t s = anchor; s > first; --s) {
    v[static_cast<size_t>(s - 1 - first)] = v[static_cast<size_t>(s - first)] *
                                            static_cast<Real>(s) / static_cast<Real>(n - s + 1) /
                                            odds;
  }
  return window;
}

// log of (2^(B-W) (1 + x)^W - 1) / (2^B - 1) over its value at x = e^theta,
// for x = e^(theta + i omega): the characteristic function of a tilted trial
// of the nonzero-word model, written so that it keeps its relative precision
// near omega = 0.
RealComplex LogNonzeroWordCf(int32_t word_bits, int32_t compared_bits, Real theta, Real omega) {
  const auto w = static_cast<Real>(compared_bits);
  const Real e = std::exp(theta);
  // (1 + x) / (1 + e^theta) = 1 + u, u = e^theta (e^(i omega) - 1) / (1 + e^theta).
  const Real half_sine = std::sin(omega / 2);
  const RealComplex rotation(-2 * half_sine * half_sine, std::sin(omega));
  const RealComplex u = rotation * (e / (1 + e));
  const RealComplex log_ratio(0.5L * std::log1p(2 * u.real() + std::norm(u)),
                              std::atan2(u.imag(), 1 + u.real()));
  // The zero word's share c = 2^(W-B) (1 + x)^-W, at x and at e^theta.
  const Real log_c0 = (w - static_cast<Real>(word_bits)) * std::log(Real{2}) - w * std::log1p(e);
  const RealComplex log_c = log_c0 - w * log_ratio;
  const auto log1m = [](RealComplex log_share) {  // log(1 - e^log_share)
    // 1 - e^(a + ib) = -expm1(a) cos b + 2 sin(b/2)^2 - i e^a sin b, which
    // keeps its digits where the share is near 1.
    const Real a = log_share.real();
    const Real b = log_share.imag();
    const Real half = std::sin(b / 2);
    const RealComplex rest(-std::expm1(a) * std::cos(b) + 2 * half * half,
                           -std::exp(a) * std::sin(b));
    return RealComplex(0.5L * std::log(std::norm(rest)), std::arg(rest));
  };
  const RealComplex correction = log1m(log_c) - log1m(RealComplex(log_c0, 0));
  return w * log_ratio + correction;
}

// The nonzero-word S over [first, last], pieced together from transforms of
// its characteristic function, each tilted so that its piece is its bulk.
SWindow CharacteristicWindow(const TrialSum& sum, int32_t word_bits, int32_t compared_bits,
                             int64_t first, int64_t last) {
  struct Piece {
    int64_t first;
    int64_t last;
    Real theta;
    Real log_mgf;
    std::vector<double> tilted;  // P_theta(S = s) for s = first..last
    Real error;                  // of each tilted value
  };
  std::vector<Piece> pieces;
  const auto n = static_cast<Real>(sum.Trials());
  const auto largest = static_cast<Real>(sum.Largest());
  const auto smallest = static_cast<Real>(sum.Smallest());
  for (int64_t start = first; start <= last;) {
    // The piece's tilt centres it; its spread sets its width.
    Real centre = static_cast<Real>(start);
    Real sd = 1;
    for (int i = 0; i < 3; ++i) {
      const Real c = std::clamp<Real>(centre, smallest + 0.5L, largest - 0.5L);
      sd = std::max<Real>(1, std::sqrt(sum.Moments(sum.ThetaForMean(c)).second));
      centre = static_cast<Real>(start) + kSegmentSds * sd;
    }
    Piece piece;
    piece.first = start;
    piece.last = std::min(last, start + static_cast<int64_t>(std::ceil(2 * kSegmentSds * sd)));
    const Real c = std::clamp<Real>(centre, smallest + 0.5L, largest - 0.5L);
    piece.theta = sum.ThetaForMean(c);
    piece.log_mgf = sum.LogMgf(piece.theta);
    const Real tilted_sd = std::max<Real>(1, std::sqrt(sum.Moments(piece.theta).second));
    // The period holds the piece and 12 standard deviations on either side
    // of the centre, or all of S.
    const auto whole = static_cast<size_t>(sum.Largest() + 1);
    size_t length =
        PowerOfTwoAtLeast(std::max(static_cast<size_t>(std::ceil(24 * tilted_sd)),
                                   static_cast<size_t>(2 * (piece.last - piece.first + 1))));
    int64_t origin = static_cast<int64_t>(std::llround(c)) - static_cast<int64_t>(length / 2);
    bool aliased = true;
    if (length >= whole || PowerOfTwoAtLeast(whole) <= length) {
      length = PowerOfTwoAtLeast(whole);
      origin = 0;
      aliased = false;
    }
    // E_theta e^{i omega (S - origin)} at omega = 2 pi j / length, with a
    // bound of its rounding: a few roundoffs of the size of the exponent.
    std::vector<Complex> cf(length);
    Real cf_error = 0;
    // |phi| <= (rho^W + c0) / (1 - c0), rho = |1 + x| / (1 + e^theta), c0 the
    // zero word's share at e^theta: falling in omega on [0, pi], so that once
    // |phi|^N is beyond the double range, the rest is too, and is left out
    // (with its size in the bound).
    const Real e_theta = std::exp(piece.theta);
    const auto w_bits = static_cast<Real>(compared_bits);
    const Real c0 = std::exp((w_bits - static_cast<Real>(word_bits)) * std::log(Real{2}) -
                             w_bits * std::log1p(e_theta));
    for (size_t j = 0; j <= length / 2; ++j) {
      const Real omega = 2 * kPi * static_cast<Real>(j) / static_cast<Real>(length);
      const Real rho =
          std::sqrt(1 + 2 * e_theta * std::cos(omega) + e_theta * e_theta) / (1 + e_theta);
      const Real log_bound = n * (std::log(std::pow(rho, w_bits) + c0) - std::log1p(-c0));
      if (log_bound < -800) {
        cf_error += 2 * static_cast<Real>(length / 2 + 1 - j) * std::exp(log_bound);
        break;
      }
      const RealComplex log_phi =
          n * LogNonzeroWordCf(word_bits, compared_bits, piece.theta, omega) -
          RealComplex(0, omega * static_cast<Real>(origin));
      const Real modulus = std::exp(log_phi.real());
      const RealComplex value = std::polar(modulus, std::remainder(log_phi.imag(), 2 * kPi));
      cf[j] = Complex(static_cast<double>(value.real()), static_cast<double>(value.imag()));
      if (j > 0 && j < length / 2) cf[length - j] = std::conj(cf[j]);
      const Real size = std::abs(log_phi.real()) + std::abs(log_phi.imag()) +
                        omega * std::fabs(static_cast<Real>(origin)) + 1;
      cf_error += (j > 0 && j < length / 2 ? 2 : 1) * modulus *
                  (64 * kLongRoundoff * size + 2 * kDoubleRoundoff);
    }
    // P(S - origin = j) = (1 / length) sum_m phi_m e^{-i omega_m j}: the
    // forward transform.
    Fft(cf, false);
    const auto bits = static_cast<Real>(std::countr_zero(length));
    // Per value: the inverse transform's own rounding (values at most 1) and
    // the characteristic function's, and what wraps round the period.
    Real error = 8 * bits * kDoubleRoundoff + cf_error / static_cast<Real>(length);
    if (aliased) {
      const Real log_outside =
          LogAdd(
              sum.LogUpperBound(static_cast<Real>(origin) + static_cast<Real>(length), piece.theta),
              sum.LogLowerBound(static_cast<Real>(origin) - 1, piece.theta)) -
          piece.log_mgf;
      error += std::exp(log_outside);
    }
    piece.error = error;
    piece.tilted.resize(static_cast<size_t>(piece.last - piece.first + 1));
    for (int64_t s = piece.first; s <= piece.last; ++s) {
      const auto index = static_cast<size_t>(s - origin) & (length - 1);
      piece.tilted[static_cast<size_t>(s - piece.first)] =
          cf[index].real() / static_cast<double>(length);
    }
    start = piece.last + 1;
    pieces.push_back(std::move(piece));
  }
  // One anchor for all: the largest log-probability met.
  SWindow window;
  window.first = first;
  window.log_anchor = -kInf;
  for (const Piece& piece : pieces) {
    for (int64_t s = piece.first; s <= piece.last; ++s) {
      const double t = piece.tilted[static_cast<size_t>(s - piece.first)];
      if (t > 0) {
        window.log_anchor =
            std::max(window.log_anchor, std::log(static_cast<Real>(t)) + piece.log_mgf -
                                            piece.theta * static_cast<Real>(s));
      }
    }
  }
  if (window.log_anchor == -kInf) window.log_anchor = 0;
  window.values.resize(static_cast<size_t>(last - first + 1));
  window.errors.resize(window.values.size());
  for (const Piece& piece : pieces) {
    for (int64_t s = piece.first; s <= piece.last; ++s) {
      const Real untilt =
          std::exp(piece.log_mgf - piece.theta * static_cast<Real>(s) - window.log_anchor);
      const auto i = static_cast<size_t>(s - first);
      window.values[i] =
          std::max<Real>(0, piece.tilted[static_cast<size_t>(s - piece.first)]) * untilt;
      window.errors[i] = piece.error * untilt;
    }
  }
  return window;
}

// ---------------------------------------------------------------------------
// One summand X = |2 S - centre| = r + 2 k, k >= 0, r = centre mod 2, and its
// law in k.

class Summand {
 public:
  explicit Summand(const DeviationSummand& d)
      : sum_(TrialsOf(d, &log_factor_, &words_)), centre_(d.centre) {
    word_bits_ = d.word_bits;
    compared_bits_ = d.compared_bits;
    parity_ = centre_ % 2;
    upper_first_ = (centre_ + parity_) / 2;
    lower_origin_ = (centre_ - parity_) / 2;
    const int64_t low = sum_.Smallest();
    const int64_t high = sum_.Largest();
    k_largest_ = std::max(KOf(low), KOf(high));
    k_smallest_ = upper_first_ >= low && upper_first_ <= high ? 0 : std::min(KOf(low), KOf(high));
    // With an odd centre, k = 0 is also 2 s - centre = -1.
    if (parity_ == 1 && lower_origin_ >= low && lower_origin_ <= high) k_smallest_ = 0;
  }

  // What the tails of a sum of `copies` summands are multiplied by.
  Real LogFactor(int64_t copies) const { return static_cast<Real>(copies) * log_factor_; }
  int64_t Parity() const { return parity_; }
  int64_t SmallestK() const { return k_smallest_; }
  int64_t LargestK() const { return k_largest_; }

  int64_t KOf(int64_t s) const { return s >= upper_first_ ? s - upper_first_ : lower_origin_ - s; }

  // The law of k, untilted, relative to e^{log_anchor}, on k = first..; built
  // to serve the tilt lambda (per unit of k), for which it covers the tilted
  // centres of both halves by kWindowSds.
  struct Law {
    int64_t first = 0;
    std::vector<Real> values;
    std::vector<Real> errors;  // empty: kRecurrenceRounding of each value
    Real log_anchor = 0;
    int64_t s_first = 0;  // the window of S it comes from
    int64_t s_last = 0;
  };

  Law LawFor(Real lambda) const {
    const int64_t largest = sum_.Largest();
    const auto largest_real = static_cast<Real>(largest);
    // The halves' tilts on S: e^{lambda k} is e^{lambda s} on the upper half
    // and e^{-lambda s} on the lower.
    Real low = kInf;
    Real high = -kInf;
    const auto cover = [&](Real theta, int64_t half_first, int64_t half_last) {
      if (half_first > half_last) return;
      const auto [mean, variance] = sum_.Moments(theta);
      const Real centre =
          std::clamp(mean, static_cast<Real>(half_first), static_cast<Real>(half_last));
      const Real reach = kWindowSds * std::sqrt(variance) + kWindowSds;
      low = std::min(low, centre - reach);
      high = std::max(high, centre + reach);
    };
    cover(lambda, std::max(upper_first_, sum_.Smallest()), largest);
    cover(-lambda, sum_.Smallest(), std::min(upper_first_ - 1, largest));
    const auto s_first =
        static_cast<int64_t>(std::max(static_cast<Real>(sum_.Smallest()), std::floor(low)));
    const auto s_last = static_cast<int64_t>(std::min(largest_real, std::ceil(high)));

    SWindow window;
    if (!words_) {
      window = BinomialWindow(sum_.Trials(), sum_.TrialProbabilities()[1], s_first, s_last);
    } else if (largest <= kExactTrialSupport) {
      window = ExactWindow(sum_);
    } else {
      window = CharacteristicWindow(sum_, word_bits_, compared_bits_, s_first, s_last);
    }
    Law law;
    law.log_anchor = window.log_anchor;
    law.s_first = window.first;
    law.s_last = window.first + static_cast<int64_t>(window.values.size()) - 1;
    int64_t k_low = std::numeric_limits<int64_t>::max();
    int64_t k_high = std::numeric_limits<int64_t>::min();
    for (int64_t s = law.s_first; s <= law.s_last; ++s) {
      k_low = std::min(k_low, KOf(s));
      k_high = std::max(k_high, KOf(s));
    }
    law.first = k_low;
    law.values.assign(static_cast<size_t>(k_high - k_low + 1), 0);
    if (!window.errors.empty()) law.errors.assign(law.values.size(), 0);
    for (int64_t s = law.s_first; s <= law.s_last; ++s) {
      const auto i = static_cast<size_t>(s - law.s_first);
      const auto k = static_cast<size_t>(KOf(s) - k_low);
      law.values[k] += window.values[i];
      if (!window.errors.empty()) law.errors[k] += window.errors[i];
    }
    return law;
  }

  // log of an upper bound of sum over S outside the law's window of
  // P(S = s) e^{lambda k(s)}.
  Real LogOutside(const Law& law, Real lambda) const {
    const int64_t largest = sum_.Largest();
    const auto first = static_cast<Real>(law.s_first);
    const auto last = static_cast<Real>(law.s_last);
    Real total = -kInf;
    // Upper half: s >= upper_first_, e^{lambda (s - upper_first_)}.
    if (upper_first_ <= largest) {
      const auto u = static_cast<Real>(std::max<int64_t>(upper_first_, 0));
      const Real shift = -lambda * static_cast<Real>(upper_first_);
      total = LogAdd(total, shift + sum_.LogRangeBound(u, first - 1, lambda));
      total = LogAdd(total, shift + sum_.LogRangeBound(std::max(u, last + 1),
                                                       static_cast<Real>(largest), lambda));
    }
    // Lower half: s <= upper_first_ - 1, e^{lambda (lower_origin_ - s)}.
    if (upper_first_ >= 1) {
      const auto l = static_cast<Real>(std::min(upper_first_ - 1, largest));
      const Real shift = lambda * static_cast<Real>(lower_origin_);
      total = LogAdd(total, shift + sum_.LogRangeBound(0, std::min(l, first - 1), -lambda));
      total = LogAdd(total, shift + sum_.LogRangeBound(last + 1, l, -lambda));
    }
    return total;
  }

 private:
  // The trials of S; *words when they are nonzero-word weights, *log_factor
  // the log of the factor on every tail when uniform words stand in for them.
  static TrialSum TrialsOf(const DeviationSummand& d, Real* log_factor, bool* words) {
    *log_factor = 0;
    *words = false;
    if (d.trials < 1 || d.centre < 0) throw RangeError();
    if (d.kind == DeviationSummand::Kind::kBinomial) {
      if (!(d.q > 0 && d.q < 1)) throw RangeError();
      const auto q = static_cast<Real>(d.q);
      return TrialSum({1 - q, q}, d.trials);
    }
    if (d.compared_bits < 1 || d.compared_bits > d.word_bits || d.word_bits > 1024) {
      throw RangeError();
    }
    const Real z = std::ldexp(Real{1}, -d.word_bits);
    const Real zero_words = static_cast<Real>(d.trials) * z;
    if (zero_words < kZeroWordNegligible || d.compared_bits > 64) {
      // Uniform words instead of nonzero ones: P(A | no zero word) <=
      // P(A) / P(no zero word), per summand.
      if (!(zero_words < kZeroWordNegligible)) throw RangeError();
      *log_factor = -static_cast<Real>(d.trials) * std::log1p(-z);
      return TrialSum({0.5L, 0.5L}, d.trials * d.compared_bits);
    }
    *words = true;
    // P(w = d) = (C(W, d) 2^(B-W) - [d = 0]) / (2^B - 1).
    const int32_t w = d.compared_bits;
    std::vector<Real> p(static_cast<size_t>(w) + 1);
    Real choose = 1;
    const Real spare = std::ldexp(Real{1}, d.word_bits - w);
    const Real nonzero_words = std::ldexp(Real{1}, d.word_bits) - 1;
    for (int32_t k = 0; k <= w; ++k) {
      p[static_cast<size_t>(k)] = (choose * spare - (k == 0 ? 1 : 0)) / nonzero_words;
      choose = choose * static_cast<Real>(w - k) / static_cast<Real>(k + 1);
    }
    return TrialSum(std::move(p), d.trials);
  }

  // Set by TrialsOf while sum_ is made, so declared before it.
  Real log_factor_ = 0;
  bool words_ = false;
  TrialSum sum_;
  int64_t centre_ = 0;
  int32_t word_bits_ = 0;
  int32_t compared_bits_ = 0;
  int64_t parity_ = 0;
  int64_t upper_first_ = 0;   // the first S with 2 S - centre >= 0
  int64_t lower_origin_ = 0;  // k = lower_origin_ - s below it
  int64_t k_largest_ = 0;
  int64_t k_smallest_ = 0;
};

// ---------------------------------------------------------------------------
// The tilted law of a partial sum on a grid, with what it is known to miss.

struct Grid {
  int64_t origin = 0;  // the k of mass[0], a multiple of step
  int64_t step = 1;
  // The tilted measure P(S' = y) e^{lambda y} at y = origin + i step, in
  // units of e^{log_scale}; S' is the partial sum as rounded so far.
  std::vector<double> mass;
  Real log_scale = 0;
  // A bound of the L1 norm of (tilted measure - mass), same units.
  Real error = 0;

  Real Total() const {
    Real total = 0;
    for (const double m : mass) total += m;
    return total;
  }

  // Mean and standard deviation of the position under mass.
  std::pair<Real, Real> Moments() const {
    Real w0 = 0;
    Real w1 = 0;
    Real w2 = 0;
    for (size_t i = 0; i < mass.size(); ++i) {
      const auto x = static_cast<Real>(i);
      w0 += mass[i];
      w1 += mass[i] * x;
      w2 += mass[i] * x * x;
    }
    const Real mean = w1 / w0;
    const Real sd = std::sqrt(std::max<Real>(0, w2 / w0 - mean * mean));
    const auto h = static_cast<Real>(step);
    return {static_cast<Real>(origin) + h * mean, h * sd};
  }

  void Normalize() {
    const double top = *std::max_element(mass.begin(), mass.end());
    if (!(top > 0)) throw RangeError();
    for (double& m : mass) m /= top;
    log_scale += std::log(static_cast<Real>(top));
    error /= static_cast<Real>(top);
  }

  // Drops the points beyond kKeptSds standard deviations of the mean that
  // are negligible or no larger than the rounding of the values (`noise`
  // each), counting them as missing. Points of real weight stay, as in the
  // far tail of a law piled against an end of its support.
  void Trim(Real noise) {
    const auto [mean, sd] = Moments();
    const Real reach = kKeptSds * sd + static_cast<Real>(step);
    const auto h = static_cast<Real>(step);
    const Real floor = std::max<Real>(noise, 1e-25L);  // the peak is 1
    const auto position = [&](size_t i) {
      return static_cast<Real>(origin) + h * static_cast<Real>(i);
    };
    size_t first = 0;
    size_t end = mass.size();
    while (first + 1 < end && position(first) < mean - reach && mass[first] <= floor) ++first;
    while (end - 1 > first && position(end - 1) > mean + reach && mass[end - 1] <= floor) --end;
    if (first == 0 && end == mass.size()) return;
    for (size_t i = 0; i < mass.size(); ++i) {
      if (i < first || i >= end) error += mass[i];
    }
    mass = std::vector<double>(mass.begin() + static_cast<std::ptrdiff_t>(first),
                               mass.begin() + static_cast<std::ptrdiff_t>(end));
    origin += static_cast<int64_t>(first) * step;
  }
};

// The grid of `step` (a multiple of grid.step), each point's mass split
// between its two neighbours in proportion to nearness, which keeps the mean
// of the untilted law; the tilt of each share moves with it.
Grid Coarsened(const Grid& grid, int64_t step, Real lambda) {
  Grid coarse;
  coarse.step = step;
  coarse.origin = grid.origin / step * step;
  coarse.log_scale = grid.log_scale;
  const int64_t ratio = step / grid.step;
  // Shares and tilt factors by the point's offset from the grid point below.
  std::vector<Real> down(static_cast<size_t>(ratio));
  std::vector<Real> up(static_cast<size_t>(ratio));
  Real widest = 0;
  for (int64_t r = 0; r < ratio; ++r) {
    const auto offset = static_cast<Real>(r * grid.step);
    const Real fraction = offset / static_cast<Real>(step);
    down[static_cast<size_t>(r)] = (1 - fraction) * std::exp(-lambda * offset);
    up[static_cast<size_t>(r)] = fraction * std::exp(lambda * (static_cast<Real>(step) - offset));
    widest = std::max(widest, down[static_cast<size_t>(r)] + up[static_cast<size_t>(r)]);
  }
  const int64_t last = grid.origin + static_cast<int64_t>(grid.mass.size() - 1) * grid.step;
  coarse.mass.assign(static_cast<size_t>((last - coarse.origin) / step + 2), 0.0);
  for (size_t i = 0; i < grid.mass.size(); ++i) {
    const int64_t y = grid.origin + static_cast<int64_t>(i) * grid.step;
    const int64_t below = (y - coarse.origin) / step;
    const auto r = static_cast<size_t>((y - coarse.origin - below * step) / grid.step);
    const auto j = static_cast<size_t>(below);
    coarse.mass[j] += static_cast<double>(static_cast<Real>(grid.mass[i]) * down[r]);
    coarse.mass[j + 1] += static_cast<double>(static_cast<Real>(grid.mass[i]) * up[r]);
  }
  while (coarse.mass.size() > 1 && coarse.mass.back() == 0) coarse.mass.pop_back();
  coarse.error = grid.error * widest;
  return coarse;
}

// The law of the sum of two independent partial sums on the same grid
// (b == nullptr: of two copies of a).
Grid Sum(const Grid& a, const Grid* b) {
  const Grid& other = b == nullptr ? a : *b;
  Grid sum;
  sum.step = a.step;
  sum.origin = a.origin + other.origin;
  sum.log_scale = a.log_scale + other.log_scale;
  Real rounding = 0;
  sum.mass = Convolve(a.mass, b == nullptr ? nullptr : &b->mass, &rounding);
  const Real total_a = a.Total();
  const Real total_b = other.Total();
  sum.error = total_a * other.error + total_b * a.error + a.error * other.error + rounding;
  const Real top = *std::max_element(sum.mass.begin(), sum.mass.end());
  sum.Normalize();
  sum.Trim(rounding / top);
  return sum;
}

// The summand's law in k tilted by lambda, on the unit grid. The tilt is
// applied in chunks short enough for e^{lambda i} to stay in range within
// each, with each chunk's own scale.
Grid SummandGrid(const Summand& summand, const Summand::Law& law, Real lambda) {
  const size_t size = law.values.size();
  const auto chunk = static_cast<size_t>(
      std::clamp<Real>(std::floor(2000 / std::max<Real>(std::fabs(lambda), 1e-9L)), 1, 1024));
  std::vector<Real> tilted(size);
  std::vector<Real> error(law.errors.empty() ? 0 : size);
  std::vector<Real> chunk_log_scale((size + chunk - 1) / chunk);
  Real log_top = -kInf;
  const Real growth = std::exp(lambda);
  for (size_t c = 0; c < chunk_log_scale.size(); ++c) {
    chunk_log_scale[c] = lambda * static_cast<Real>(c * chunk);
    Real factor = 1;
    Real top = 0;
    for (size_t i = c * chunk; i < std::min(size, (c + 1) * chunk); ++i) {
      tilted[i] = law.values[i] * factor;
      if (!error.empty()) error[i] = law.errors[i] * factor;
      top = std::max(top, tilted[i]);
      factor *= growth;
    }
    if (top > 0) log_top = std::max(log_top, chunk_log_scale[c] + std::log(top));
  }
  if (log_top == -kInf) throw RangeError();
  Grid grid;
  grid.origin = law.first;
  grid.log_scale = law.log_anchor + lambda * static_cast<Real>(law.first) + log_top;
  grid.mass.resize(size);
  Real total = 0;
  Real error_total = 0;
  for (size_t c = 0; c < chunk_log_scale.size(); ++c) {
    const Real scale = std::exp(chunk_log_scale[c] - log_top);
    for (size_t i = c * chunk; i < std::min(size, (c + 1) * chunk); ++i) {
      const Real m = tilted[i] * scale;
      grid.mass[i] = static_cast<double>(m);
      total += m;
      if (!error.empty()) error_total += error[i] * scale;
    }
  }
  if (error.empty()) error_total = kRecurrenceRounding * total;
  // The values themselves are rounded to double.
  error_total += kDoubleRoundoff * total;
  grid.error = error_total + std::exp(summand.LogOutside(law, lambda) - grid.log_scale);
  grid.Normalize();
  grid.Trim(0);
  return grid;
}

// The law of the sum of `copies` summands tilted by lambda, and the sum of
// the squared steps of every rounding in it.
struct SumLaw {
  Grid grid;
  Real squared_steps = 0;
};

SumLaw SumOfCopies(const Summand& summand, const Summand::Law& law, int64_t copies, Real lambda) {
  SumLaw result;
  Grid power = SummandGrid(summand, law, lambda);
  const auto coarsen_to = [&](Grid& grid, int64_t step, int64_t instances) {
    grid = Coarsened(grid, step, lambda);
    result.squared_steps +=
        static_cast<Real>(instances) * static_cast<Real>(step) * static_cast<Real>(step);
    grid.Normalize();
  };
  {
    const Real sd = power.Moments().second;
    int64_t step = 1;
    while (sd / static_cast<Real>(step) > kMaxPointsPerSd) step *= 2;
    if (step > 1) coarsen_to(power, step, copies);
  }
  bool have = false;
  Grid& total = result.grid;
  for (int bit = 0;; ++bit) {
    if (((copies >> bit) & 1) != 0) {
      if (!have) {
        total = power;
        have = true;
      } else {
        if (total.step < power.step) coarsen_to(total, power.step, 1);
        total = Sum(total, &power);
      }
    }
    if ((copies >> (bit + 1)) == 0) break;
    power = Sum(power, nullptr);
    if (power.Moments().second / static_cast<Real>(power.step) > kMaxPointsPerSd) {
      coarsen_to(power, 2 * power.step, copies >> (bit + 1));
    }
  }
  return result;
}

// log of the bound of P(sum >= observed) (upper) or P(sum <= observed) from
// the computed law: the Azuma step t at its best.
Real TailFromLaw(const SumLaw& law, int64_t observed, Real lambda, TailSide side) {
  const Grid& grid = law.grid;
  const bool upper = side == TailSide::kUpper;
  // Each point's share of the tail, untilted to the observed sum, summed from
  // the far end inwards.
  const size_t size = grid.mass.size();
  std::vector<Real> from_far_end(size + 1, 0);
  for (size_t n = 0; n < size; ++n) {
    const size_t i = upper ? size - 1 - n : n;
    const auto y = static_cast<Real>(grid.origin + static_cast<int64_t>(i) * grid.step);
    from_far_end[n + 1] =
        from_far_end[n] +
        static_cast<Real>(grid.mass[i]) * std::exp(-lambda * (y - static_cast<Real>(observed)));
  }
  // The points at or beyond threshold, counted from the far end.
  const auto beyond = [&](Real threshold) {
    const Real index = (threshold - static_cast<Real>(grid.origin)) / static_cast<Real>(grid.step);
    const Real last = static_cast<Real>(size) - 1;
    if (upper) {
      const Real first = std::max<Real>(0, std::ceil(index));
      return first > last ? size_t{0} : static_cast<size_t>(last - first + 1);
    }
    const Real end = std::min(last, std::floor(index));
    return end < 0 ? size_t{0} : static_cast<size_t>(end + 1);
  };
  const Real v = law.squared_steps;
  std::vector<Real> steps{0};
  if (v > 0) {
    steps.clear();
    for (int i = 1; i <= 24; ++i) steps.push_back(std::sqrt(v) * static_cast<Real>(i) / 6);
  }
  Real best = kInf;
  for (const Real t : steps) {
    const Real threshold =
        upper ? static_cast<Real>(observed) - t : static_cast<Real>(observed) + t;
    // What is missing weighs at most e^{-lambda (y - observed)} <= e^{|lambda| t} each.
    const Real sum = from_far_end[beyond(threshold)] + std::exp(std::fabs(lambda) * t) * grid.error;
    Real bound = grid.log_scale - lambda * static_cast<Real>(observed) + std::log(sum);
    if (v > 0) bound -= std::log1p(-std::exp(-2 * t * t / v));
    best = std::min(best, bound);
  }
  return best;
}

// The tilt under which the law's mean is `target`, and whether the law's
// window covers that tilt (its ends below e^-40 of its peak under it, or the
// ends of the support).
struct Tilt {
  Real lambda = 0;
  bool covered = false;
};

Tilt SolveTilt(const Summand& summand, const Summand::Law& law, Real target, Real start) {
  // A subsample suffices: the tilt need not be exact, only close.
  const size_t size = law.values.size();
  const size_t stride = std::max<size_t>(1, size / 4096);
  std::vector<Real> k;
  std::vector<Real> log_v;
  for (size_t i = 0; i < size; i = i + stride < size || i + 1 == size ? i + stride : size - 1) {
    if (law.values[i] > 0) {
      k.push_back(static_cast<Real>(law.first + static_cast<int64_t>(i)));
      log_v.push_back(std::log(law.values[i]));
    }
  }
  if (k.empty()) throw RangeError();
  const bool first_is_end = law.first <= summand.SmallestK();
  const bool last_is_end = law.first + static_cast<int64_t>(size) - 1 >= summand.LargestK();
  const auto moments = [&](Real lambda) {
    Real top = -kInf;
    for (size_t i = 0; i < k.size(); ++i) top = std::max(top, log_v[i] + lambda * k[i]);
    Real w0 = 0;
    Real w1 = 0;
    Real w2 = 0;
    for (size_t i = 0; i < k.size(); ++i) {
      const Real w = std::exp(log_v[i] + lambda * k[i] - top);
      w0 += w;
      w1 += w * k[i];
      w2 += w * k[i] * k[i];
    }
    const Real mean = w1 / w0;
    return std::pair<Real, Real>{mean, std::max<Real>(w2 / w0 - mean * mean, 1e-30L)};
  };
  // A target beyond what the window holds is brought inside it: the tilt then
  // moves the next window towards the target.
  const Real reach = k.back() - k.front();
  const Real inside = std::clamp(target, first_is_end ? k.front() : k.front() + reach / 64,
                                 last_is_end ? k.back() : k.back() - reach / 64);
  const bool beyond = inside != target;
  target = inside;
  Real low = -kInf;
  Real high = kInf;
  Real lambda = start;
  for (int i = 0; i < 200; ++i) {
    const auto [mean, variance] = moments(lambda);
    if (std::fabs(mean - target) < 1e-9L * std::max<Real>(1, std::fabs(target))) break;
    if (mean < target) {
      low = lambda;
    } else {
      high = lambda;
    }
    Real next = lambda + (target - mean) / variance;
    if (!(next > low && next < high)) {
      if (low == -kInf) {
        next = std::min(high, Real{0}) * 2 - 1;
      } else if (high == kInf) {
        next = std::max(low, Real{0}) * 2 + 1;
      } else {
        next = (low + high) / 2;
      }
    }
    if (next == lambda) break;
    lambda = next;
  }
  Tilt tilt;
  tilt.lambda = lambda;
  Real top = -kInf;
  for (size_t i = 0; i < k.size(); ++i) top = std::max(top, log_v[i] + lambda * k[i]);
  constexpr Real kNegligible = -40;
  tilt.covered = !beyond &&
                 (first_is_end || log_v.front() + lambda * k.front() - top < kNegligible) &&
                 (last_is_end || log_v.back() + lambda * k.back() - top < kNegligible);
  return tilt;
}

class TailComputation {
 public:
  TailComputation(const DeviationSummand& d, int64_t copies, int64_t observed)
      : summand_(d), copies_(copies) {
    if (copies < 1) throw RangeError();
    const int64_t parity = summand_.Parity();
    const int64_t k_total = observed - copies * parity;
    int64_t highest = 0;
    if (__builtin_mul_overflow(copies, summand_.LargestK(), &highest)) throw RangeError();
    if (k_total < 0 || k_total % 2 != 0 || k_total / 2 < copies * summand_.SmallestK() ||
        k_total / 2 > highest) {
      throw RangeError();
    }
    k_observed_ = k_total / 2;
    law_ = summand_.LawFor(0);
    mean_ = static_cast<Real>(copies) * SolveMean(law_);
  }

  // The sum's mean, in k.
  Real Mean() const { return mean_; }

  Real LogTail(TailSide side) {
    const auto copies = static_cast<Real>(copies_);
    const Real target = std::clamp(static_cast<Real>(k_observed_) / copies,
                                   static_cast<Real>(summand_.SmallestK()) + 0.5L / copies,
                                   static_cast<Real>(summand_.LargestK()) - 0.5L / copies);
    Real lambda = 0;
    Tilt tilt = SolveTilt(summand_, law_, target, lambda);
    for (int round = 0; round < 12 && !tilt.covered; ++round) {
      law_ = summand_.LawFor(tilt.lambda);
      lambda = tilt.lambda;
      tilt = SolveTilt(summand_, law_, target, lambda);
    }
    lambda =
        side == TailSide::kUpper ? std::max<Real>(tilt.lambda, 0) : std::min<Real>(tilt.lambda, 0);
    if (lambda != tilt.lambda || !tilt.covered) law_ = summand_.LawFor(lambda);
    const SumLaw sum = SumOfCopies(summand_, law_, copies_, lambda);
    const Real log_tail = TailFromLaw(sum, k_observed_, lambda, side) + summand_.LogFactor(copies_);
    return std::min<Real>(0, log_tail);
  }

 private:
  static Real SolveMean(const Summand::Law& law) {
    Real w0 = 0;
    Real w1 = 0;
    for (size_t i = 0; i < law.values.size(); ++i) {
      w0 += law.values[i];
      w1 += law.values[i] * static_cast<Real>(law.first + static_cast<int64_t>(i));
    }
    return w1 / w0;
  }

  Summand summand_;
  int64_t copies_;
  int64_t k_observed_ = 0;
  Summand::Law law_;
  Real mean_ = 0;
};

}  // namespace

DeviationSummand DeviationSummand::Binomial(int64_t trials, double q, int64_t centre) {
  DeviationSummand d;
  d.kind = Kind::kBinomial;
  d.trials = trials;
  d.q = q;
  d.centre = centre;
  return d;
}

DeviationSummand DeviationSummand::NonzeroWordWeights(int32_t word_bits, int32_t compared_bits,
                                                      int64_t trials, int64_t centre) {
  DeviationSummand d;
  d.kind = Kind::kNonzeroWordWeights;
  d.trials = trials;
  d.word_bits = word_bits;
  d.compared_bits = compared_bits;
  d.centre = centre;
  return d;
}

double LogSumTailBound(const DeviationSummand& summand, int64_t copies, int64_t observed,
                       TailSide side) {
  TailComputation computation(summand, copies, observed);
  return static_cast<double>(computation.LogTail(side));
}

PValue SumTwoSidedTail(const DeviationSummand& summand, int64_t copies, int64_t observed) {
  TailComputation computation(summand, copies, observed);
  const auto k_observed = static_cast<Real>(observed - copies * (summand.centre % 2)) / 2;
  const TailSide first = k_observed >= computation.Mean() ? TailSide::kUpper : TailSide::kLower;
  Real smaller = computation.LogTail(first);
  // The other tail can only be the smaller one near the middle.
  if (smaller > std::log(0.25L)) {
    smaller = std::min(smaller, computation.LogTail(first == TailSide::kUpper ? TailSide::kLower
                                                                              : TailSide::kUpper));
  }
  return PValue::FromLog(static_cast<double>(std::min<Real>(0, std::log(Real{2}) + smaller)));
}

}  // namespace avalanche
