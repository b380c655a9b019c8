#include "core/judging/sum_tails.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "core/common/errors.h"
#include "core/judging/boost_real.h"
#include "core/judging/elementary.h"

namespace avalanche {
namespace {

using Real = long double;
using Complex = std::complex<double>;

using BinomialLaw = boost::math::binomial_distribution<BoostReal, BoostDoublePolicy>;

constexpr Real kInf = std::numeric_limits<Real>::infinity();

// In long double: the log-masses it gives are summed and differenced.
Real LogGamma(Real x) {
  return boost::math::lgamma(BoostReal(x), BoostFullPolicy()).value();
}
constexpr Real kLn2 = 0.693147180559945309417232121458176568L;

// The longest transform a sum is computed with, in points. Longer sums are
// put on coarser grids.
constexpr size_t kMostPoints = size_t{1} << 17;
// A law is put on a coarser grid once its standard deviation spans twice this
// many points or more. Each coarsening moves the tail by about 2.5 /
// kPointsPerSd of the sum's standard deviation; fewer points make shorter
// transforms.
constexpr Real kPointsPerSd = 512;
// A sum's window spans this many of its standard deviations either side of
// its mean, and twice as many points while the Chernoff bound of the mass
// outside is above kOutsideShare of the whole.
constexpr Real kWindowSds = 6.5L;
constexpr Real kOutsideShare = 1e-10L;
// Terms of a transform raised to a power that are left out, as a log.
constexpr double kNegligiblePower = -60;
// The transform a sum's window may grow to.
constexpr size_t kLongestTransform = size_t{1} << 22;
// A binomial S is worked out down to e^-kDepth of its largest value in the
// window; a geometric series bounds the rest.
constexpr Real kDepth = 50;
// Nonzero words count as uniform ones when the ratio of the two laws of all
// the copies is within this of 1.
constexpr Real kUniformWordsSlack = 1e-9L;
// Tilts are kept within this, far past any saddle point of these laws (whose
// probabilities have ratios that grow like powers of the trials).
constexpr Real kLargestTilt = 300;

Real LogAdd(Real a, Real b) {
  if (a < b) std::swap(a, b);
  if (b == -kInf) return a;
  return a + elementary::Log1p(elementary::Exp(b - a));
}

// log(1 / (1 + e^-x)), the logarithm of the logistic function.
Real LogSigmoid(Real x) {
  return x >= 0 ? -elementary::Log1p(elementary::Exp(-x))
                : x - elementary::Log1p(elementary::Exp(x));
}

// ---------------------------------------------------------------------------
// Fast Fourier transforms of power-of-two lengths.

// e^(-pi i k / h) at [h + k] for every power of two h below the longest
// length asked for so far (on this thread), which serves every shorter one.
const Complex* Twiddles(size_t size) {
  thread_local std::vector<Complex> table;
  if (table.size() < size) {
    constexpr Real kPi = 3.141592653589793238462643383279502884L;
    table.assign(size, Complex(1, 0));
    for (size_t half = 1; half < size; half <<= 1) {
      for (size_t k = 0; k < half; ++k) {
        const Real angle = -kPi * static_cast<Real>(k) / static_cast<Real>(half);
        const std::complex<Real> unit = elementary::Cis(angle);
        table[half + k] =
            Complex(static_cast<double>(unit.real()), static_cast<double>(unit.imag()));
      }
    }
  }
  return table.data();
}

// In place, radix 2; the inverse leaves out the factor 1 / size.
void Fft(std::vector<Complex>& values, bool inverse) {
  const size_t size = values.size();
  for (size_t i = 1, j = 0; i < size; ++i) {
    size_t bit = size >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  const Complex* twiddles = Twiddles(size);
  const double sign = inverse ? -1 : 1;
  for (size_t half = 1; half < size; half <<= 1) {
    for (size_t start = 0; start < size; start += 2 * half) {
      for (size_t k = 0; k < half; ++k) {
        const double wr = twiddles[half + k].real();
        const double wi = sign * twiddles[half + k].imag();
        Complex& u = values[start + k];
        Complex& v = values[start + k + half];
        const double vr = v.real() * wr - v.imag() * wi;
        const double vi = v.real() * wi + v.imag() * wr;
        v = Complex(u.real() - vr, u.imag() - vi);
        u = Complex(u.real() + vr, u.imag() + vi);
      }
    }
  }
}

// a b, written out: std::complex's product guards against infinities at a
// cost these values never need.
Complex Times(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The transform X_k = sum_j x_j e^(-2 pi i j k / L) of a real sequence of
// even length L, for k = 0 .. L / 2 (the rest are their conjugates), by one
// complex transform of half the length.
void RealTransform(const std::vector<double>& x, std::vector<Complex>& result) {
  const size_t half = x.size() / 2;
  thread_local std::vector<Complex> z;
  z.resize(half);
  for (size_t j = 0; j < half; ++j) z[j] = Complex(x[2 * j], x[2 * j + 1]);
  Fft(z, false);
  const Complex* twiddles = Twiddles(x.size());  // e^(-2 pi i k / L) at [half + k]
  result.resize(half + 1);
  for (size_t k = 0; k <= half; ++k) {
    const Complex a = z[k % half];
    const Complex b = std::conj(z[(half - k) % half]);
    const Complex even = (a + b) * 0.5;
    const Complex odd((a.imag() - b.imag()) * 0.5, (b.real() - a.real()) * 0.5);  // (a - b) / 2i
    result[k] = even + Times(k < half ? twiddles[half + k] : Complex(-1, 0), odd);
  }
}

// The real sequence of length L = 2 (X.size() - 1) whose transform has X_k
// for k = 0 .. L / 2: the inverse of RealTransform.
void InverseRealTransform(const std::vector<Complex>& transform, std::vector<double>& x) {
  const size_t half = transform.size() - 1;
  const Complex* twiddles = Twiddles(2 * half);
  thread_local std::vector<Complex> z;
  z.resize(half);
  for (size_t k = 0; k < half; ++k) {
    const Complex a = transform[k];
    const Complex b = std::conj(transform[half - k]);
    const Complex even = (a + b) * 0.5;
    const Complex odd = Times((a - b) * 0.5, std::conj(twiddles[half + k]));
    z[k] = Complex(even.real() - odd.imag(), even.imag() + odd.real());  // even + i odd
  }
  Fft(z, true);
  x.resize(2 * half);
  const double scale = 1.0 / static_cast<double>(half);
  for (size_t j = 0; j < half; ++j) {
    x[2 * j] = z[j].real() * scale;
    x[2 * j + 1] = z[j].imag() * scale;
  }
}

// 2 pi turns / length, turns and length whole numbers (so the angle has all
// its digits however many turns were taken off).
double TurnAngle(int64_t turns, int64_t length) {
  constexpr double kTwoPi = 6.283185307179586476925286766559005768;
  return kTwoPi * static_cast<double>(turns) / static_cast<double>(length);
}

// ---------------------------------------------------------------------------
// Tilted laws on a lattice.

// A law tilted by e^(theta v) on the values first + i step, over a window:
// P(V = v) e^(theta v) = mass[i] e^log_norm for v in the window, and the same
// summed over all v outside it is at most outside e^log_norm. log_norm is at
// least log E e^(theta V), so the masses and `outside` add up to at most 1.
// Where the law is that of a sum, the masses are those of its copies all
// falling in their windows, and `outside` bounds the rest.
struct Law {
  int64_t first = 0;
  int64_t step = 1;
  std::vector<double> mass;
  Real outside = 0;
  Real log_norm = 0;
};

// Mean and variance of the masses over their indices, as a law of their own.
struct Moments {
  Real mean = 0;
  Real variance = 0;
};

Moments IndexMoments(const std::vector<double>& mass) {
  Real total = 0;
  Real first = 0;
  for (size_t i = 0; i < mass.size(); ++i) {
    total += mass[i];
    first += mass[i] * static_cast<Real>(i);
  }
  Moments moments;
  if (!(total > 0)) return moments;
  moments.mean = first / total;
  Real second = 0;
  for (size_t i = 0; i < mass.size(); ++i) {
    const Real d = static_cast<Real>(i) - moments.mean;
    second += mass[i] * d * d;
  }
  moments.variance = second / total;
  return moments;
}

// log sum_i mass_i e^(lambda (i - centre)): in doubles relative to the
// largest exponent, again in long double (whose range holds every term the
// windows here can give) where the terms that matter fall below the range of
// double.
Real LogIndexMgf(const std::vector<double>& mass, Real centre, Real lambda) {
  const Real top =
      std::max(lambda * (0 - centre), lambda * (static_cast<Real>(mass.size()) - 1 - centre));
  const auto slope = static_cast<double>(lambda);
  const auto offset = static_cast<double>(-lambda * centre - top);
  double sum = 0;
  for (size_t i = 0; i < mass.size(); ++i) {
    sum += mass[i] * elementary::Exp(slope * static_cast<double>(i) + offset);
  }
  if (sum > 1e-250) return top + elementary::Log(static_cast<Real>(sum));
  Real exact = 0;
  for (size_t i = 0; i < mass.size(); ++i) {
    if (mass[i] > 0)
      exact += mass[i] * elementary::Exp(lambda * (static_cast<Real>(i) - centre) - top);
  }
  return exact > 0 ? top + elementary::Log(exact) : -kInf;
}

// Chernoff bound of the share of the sum of `copies` copies of the masses
// whose index is at least (above) or at most (below) `index`, with the
// multiplier that is best for a normal law.
Real ChernoffShare(const std::vector<double>& mass, const Moments& moments, int64_t copies,
                   Real index, bool above) {
  const auto m = static_cast<Real>(copies);
  const Real distance = above ? index - m * moments.mean : m * moments.mean - index;
  if (distance <= 0 || !(moments.variance > 0)) return 1;
  const Real lambda = distance / (m * moments.variance);
  const Real log_share =
      m * LogIndexMgf(mass, moments.mean, above ? lambda : -lambda) - lambda * distance;
  return std::min<Real>(1, elementary::Exp(log_share));
}

// The masses' total variation, their steps from and to 0 at the ends
// included.
double TotalVariation(const std::vector<double>& mass) {
  double variation = mass.front() + mass.back();
  for (size_t i = 1; i < mass.size(); ++i) variation += std::fabs(mass[i] - mass[i - 1]);
  return variation;
}

// The least k from which on every term k .. length / 2 of the transform of
// masses of total variation `variation` has a modulus below `least` (length /
// 2 + 1 when there is none): with z = e^(-2 pi i k / length), (1 - z) sum_i
// m_i z^i telescopes, so the modulus is at most the variation over |1 - z| =
// 2 sin(pi k / length).
size_t NegligibleFrom(double variation, size_t length, double least) {
  const double sine = variation / (2 * least);
  if (!(sine < 1)) return length / 2 + 1;
  constexpr double kPi = 3.14159265358979323846;
  const auto from =
      static_cast<size_t>(std::ceil(static_cast<double>(length) / kPi * elementary::Asin(sine))) +
      1;
  return std::min(length / 2 + 1, from);
}

// Terms 0 .. count - 1 of the transform of the masses put at (index - shift)
// modulo length, by Horner's rule, the rest (to length / 2) zero.
void DirectTransform(const std::vector<double>& mass, int64_t shift, size_t length, size_t count,
                     std::vector<Complex>& values) {
  const auto l = static_cast<int64_t>(length);
  std::vector<double> re(count, 0.0);
  std::vector<double> im(count, 0.0);
  std::vector<double> wr(count);
  std::vector<double> wi(count);
  for (size_t k = 0; k < count; ++k) {
    const double angle = -TurnAngle(static_cast<int64_t>(k), l);
    const Complex unit = elementary::Cis(angle);
    wr[k] = unit.real();
    wi[k] = unit.imag();
  }
  for (size_t i = mass.size(); i-- > 0;) {
    const double m = mass[i];
    for (size_t k = 0; k < count; ++k) {
      const double r = re[k] * wr[k] - im[k] * wi[k] + m;
      im[k] = re[k] * wi[k] + im[k] * wr[k];
      re[k] = r;
    }
  }
  values.assign(length / 2 + 1, Complex(0, 0));
  for (size_t k = 0; k < count && k <= length / 2; ++k) {
    // The shift: e^(2 pi i k shift / length).
    const auto kk = static_cast<int64_t>(k);
    const double angle = TurnAngle((kk * (((shift % l) + l) % l)) % l, l);
    values[k] = Times(Complex(re[k], im[k]), elementary::Cis(angle));
  }
}

// The transform of the sum of `copies` copies of a law over a window of
// `length` indices of the sum from `start`: the law's masses put at (index -
// shift) modulo length, transformed and raised to the power. The window holds
// the sum's masses at start + j in slot (start + j - copies shift) modulo
// length, plus those that fall on the same slots from outside it, of which
// `cut` bounds the total.
struct SumTransform {
  size_t length = 2;
  int64_t start = 0;
  int64_t shift = 0;
  Real cut = 0;
  int64_t size = 0;             // of the window: length, or less where the sum's support is shorter
  std::vector<Complex> values;  // k = 0 .. length / 2, zero from `terms` on
  size_t terms = 0;
};

SumTransform TransformOfSum(const Law& law, int64_t copies, bool values_everywhere) {
  const size_t size = law.mass.size();
  const Moments moments = IndexMoments(law.mass);
  const auto m = static_cast<Real>(copies);
  const double power = static_cast<double>(copies);
  // Terms below e^kNegligiblePower move no value of the sum by more than
  // that (the inverse transform averages them) and are left out.
  const double least_modulus = elementary::Exp(kNegligiblePower / power);
  // The sum's indices are 0 .. last.
  const Real last = m * static_cast<Real>(size - 1);
  const auto wanted = static_cast<size_t>(std::min(
      last + 1, 2 * kWindowSds * std::sqrt(m * moments.variance) + static_cast<Real>(size) + 1));
  // The terms that are not negligible one by one where they are few, which
  // takes a window of any even length; else a fast transform of a power of
  // two.
  const double variation = TotalVariation(law.mass);
  const auto even = [](size_t n) { return std::max<size_t>(2, n + n % 2); };
  const auto direct_cost = [&](size_t length) {
    return static_cast<double>(NegligibleFrom(variation, length, least_modulus)) *
           static_cast<double>(size);
  };
  const size_t transform_length = std::max<size_t>(2, std::bit_ceil(wanted));
  const bool direct =
      !values_everywhere &&
      direct_cost(even(wanted)) < 0.5 * static_cast<double>(transform_length) *
                                      elementary::Log2(static_cast<double>(transform_length));
  const auto grown = [&](size_t length) { return direct ? even(length + length / 4) : 2 * length; };
  SumTransform sum;
  sum.length = direct ? even(wanted) : transform_length;
  while (static_cast<Real>(sum.length) < last + 1) {
    const auto length = static_cast<Real>(sum.length);
    sum.start = static_cast<int64_t>(
        std::clamp<Real>(std::round(m * moments.mean - length / 2), 0, last + 1 - length));
    const Real end = static_cast<Real>(sum.start) + length;  // the first index left out
    sum.cut = (sum.start > 0 ? ChernoffShare(law.mass, moments, copies,
                                             static_cast<Real>(sum.start) - 1, false)
                             : 0) +
              (end <= last ? ChernoffShare(law.mass, moments, copies, end, true) : 0);
    if (sum.cut <= kOutsideShare || sum.length >= kLongestTransform) break;
    sum.length = grown(sum.length);
    sum.cut = 0;
    sum.start = 0;
  }
  sum.size = static_cast<int64_t>(std::min(last + 1, static_cast<Real>(sum.length)));

  // Centred on the mean's index, so that the phases raised to the power stay
  // small where the transform is not.
  sum.shift = static_cast<int64_t>(std::llround(moments.mean));
  if (direct) {
    DirectTransform(law.mass, sum.shift, sum.length,
                    NegligibleFrom(variation, sum.length, least_modulus), sum.values);
  } else {
    const auto l = static_cast<int64_t>(sum.length);
    thread_local std::vector<double> slots;
    slots.assign(sum.length, 0.0);
    for (size_t i = 0; i < size; ++i) {
      slots[static_cast<size_t>((((static_cast<int64_t>(i) - sum.shift) % l) + l) % l)] +=
          law.mass[i];
    }
    RealTransform(slots, sum.values);
  }
  sum.terms =
      direct ? std::min(sum.values.size(), NegligibleFrom(variation, sum.length, least_modulus))
             : sum.values.size();
  const double least_norm = least_modulus * least_modulus;
  for (size_t k = 0; k < sum.terms; ++k) {
    Complex& z = sum.values[k];
    const double norm = std::norm(z);
    if (!(norm > least_norm)) {
      z = 0;
    } else {
      const double phase = power * elementary::Arg(z);
      z = elementary::Exp(0.5 * power * elementary::Log(norm)) * elementary::Cis(phase);
    }
  }
  return sum;
}

// The law of the sum of `copies` independent copies of law (all tilted
// alike) over its window.
Law Power(const Law& law, int64_t copies) {
  if (copies == 1) return law;
  const SumTransform transform = TransformOfSum(law, copies, true);
  thread_local std::vector<double> slots;
  InverseRealTransform(transform.values, slots);
  const auto l = static_cast<int64_t>(transform.length);
  const int64_t offset = transform.start - copies * transform.shift;
  Law sum;
  sum.step = law.step;
  sum.first = copies * law.first + transform.start * law.step;
  sum.mass.resize(static_cast<size_t>(transform.size));
  for (int64_t j = 0; j < transform.size; ++j) {
    sum.mass[static_cast<size_t>(j)] =
        std::max(0.0, slots[static_cast<size_t>((((j + offset) % l) + l) % l)]);
  }
  sum.outside = static_cast<Real>(copies) * law.outside + transform.cut;
  sum.log_norm = static_cast<Real>(copies) * law.log_norm;
  return sum;
}

// law on the grid of every factor-th value from its first, each value's
// (untilted) mass split between the two grid points around it so that its
// mean stays.
Law Regrid(const Law& law, Real theta, int64_t factor) {
  const Real h = static_cast<Real>(factor * law.step);
  // Under the tilt, the mass moved by d gains e^(theta d).
  std::vector<double> to_low(static_cast<size_t>(factor));
  std::vector<double> to_high(static_cast<size_t>(factor));
  for (int64_t r = 0; r < factor; ++r) {
    const Real f = static_cast<Real>(r) / static_cast<Real>(factor);
    to_low[static_cast<size_t>(r)] = static_cast<double>((1 - f) * elementary::Exp(-theta * f * h));
    to_high[static_cast<size_t>(r)] = static_cast<double>(f * elementary::Exp(theta * (1 - f) * h));
  }
  Law coarse;
  coarse.first = law.first;
  coarse.step = factor * law.step;
  coarse.mass.assign((law.mass.size() - 1) / static_cast<size_t>(factor) + 2, 0.0);
  const auto f = static_cast<size_t>(factor);
  for (size_t i = 0; i < law.mass.size(); ++i) {
    const size_t g = i / f;
    const size_t r = i % f;
    coarse.mass[g] += law.mass[i] * to_low[r];
    if (r != 0) coarse.mass[g + 1] += law.mass[i] * to_high[r];
  }
  while (coarse.mass.size() > 1 && coarse.mass.back() == 0) coarse.mass.pop_back();
  Real total = law.outside;
  for (const double x : coarse.mass) total += x;
  for (double& x : coarse.mass) x = static_cast<double>(x / total);
  coarse.outside = law.outside / total;
  coarse.log_norm = law.log_norm + elementary::Log(total);
  return coarse;
}

// The number of points the window of the sum of `copies` copies wants.
Real Span(const Law& law, int64_t copies) {
  const Moments moments = IndexMoments(law.mass);
  return 2 * kWindowSds * std::sqrt(static_cast<Real>(copies) * moments.variance) +
         static_cast<Real>(law.mass.size());
}

// The sum of copies of a law, as the law of `copies` copies of `part` (on
// coarser grids where the whole would want too long a transform), and V, the
// sum of the squared grid steps of the values split on the way.
struct PlannedSum {
  Law part;
  int64_t copies = 1;
  Real split_variance = 0;
};

PlannedSum PlanSum(Law law, int64_t copies, Real theta) {
  PlannedSum plan;
  const auto coarsen = [&](int64_t factor) {
    if (factor < 2) return;
    law = Regrid(law, theta, factor);
    const auto h = static_cast<Real>(law.step);
    plan.split_variance += static_cast<Real>(copies) * h * h;
  };
  const auto resolution_factor = [&] {
    const Real sd = std::sqrt(IndexMoments(law.mass).variance);
    return static_cast<int64_t>(std::floor(sd / kPointsPerSd));
  };
  coarsen(resolution_factor());
  const auto most = static_cast<Real>(kMostPoints);
  while (Span(law, copies) > most) {
    // Sum a group of copies first, as many as a transform holds, and carry
    // on with the groups.
    const Real width = (most - static_cast<Real>(law.mass.size())) / (2 * kWindowSds);
    const Real variance = IndexMoments(law.mass).variance;
    int64_t group = variance > 0 ? static_cast<int64_t>(std::min<Real>(
                                       width * width / variance, static_cast<Real>(copies / 2)))
                                 : copies / 2;
    while (group >= 2 && copies % group != 0) --group;
    if (group < 2) break;
    law = Power(law, group);
    copies /= group;
    coarsen(resolution_factor());
  }
  const Real span = Span(law, copies);
  if (span > most) coarsen(static_cast<int64_t>(std::ceil(1.1L * span / most)));
  plan.part = std::move(law);
  plan.copies = copies;
  return plan;
}

// sum_{d < n} r^d for r = rho e^(i alpha), rho in (0, 1], alpha = 2 pi turns /
// length.
Complex GeometricSum(Real log_rho, int64_t turns, int64_t length, int64_t n) {
  const auto nr = static_cast<Real>(n);
  if (turns == 0) {
    if (log_rho == 0) return static_cast<double>(nr);
    return static_cast<double>(elementary::Expm1(nr * log_rho) / elementary::Expm1(log_rho));
  }
  // 1 - r^j = 2 sin(j alpha / 2)^2 - expm1(j log rho) cos(j alpha) - i rho^j
  // sin(j alpha), which keeps its digits where r^j is near 1.
  const auto one_minus_power = [&](int64_t j) {
    const double angle = TurnAngle((turns * (j % length)) % length, length);
    const double half_sine = elementary::Sin(angle / 2);
    const auto log_modulus = static_cast<double>(static_cast<Real>(j) * log_rho);
    const std::complex<double> unit = elementary::Cis(angle);
    return std::complex<double>(
        2 * half_sine * half_sine - elementary::Expm1(log_modulus) * unit.real(),
        -elementary::Exp(log_modulus) * unit.imag());
  };
  const std::complex<double> top = one_minus_power(n);
  const std::complex<double> bottom = one_minus_power(1);
  // top / bottom, written out.
  const double norm = std::norm(bottom);
  return {(top.real() * bottom.real() + top.imag() * bottom.imag()) / norm,
          (top.imag() * bottom.real() - top.real() * bottom.imag()) / norm};
}

// The log of the bound of P(sum >= t) (upper) or P(sum <= t) for the sum of
// plan.copies copies of plan.part (tilted by theta, >= 0 for upper and <= 0
// for lower), through Azuma's inequality for the splits of the plan. The tail
// sums of the window are taken from the transform directly: each is a
// geometric series of every term.
Real LogTailOfSum(const PlannedSum& plan, const SumTransform& transform, Real theta, int64_t t,
                  bool upper) {
  const Law& part = plan.part;
  const Real v = plan.split_variance;
  const auto m = static_cast<Real>(plan.copies);
  const auto step = static_cast<Real>(part.step);
  const Real first = m * static_cast<Real>(part.first) + static_cast<Real>(transform.start) * step;
  const Real outside = m * part.outside + transform.cut;
  const Real log_norm = m * part.log_norm;
  const auto l = static_cast<int64_t>(transform.length);
  // Window index j is in slot (j + offset) modulo l.
  const int64_t offset =
      ((transform.start - (plan.copies % l) * (transform.shift % l)) % l + l) % l;
  constexpr std::array<Real, 9> kShifts = {1, 1.25L, 1.5L, 1.75L, 2, 2.5L, 3, 4, 6};
  const size_t candidates = v > 0 ? kShifts.size() : 1;
  Real best = kInf;
  for (size_t c = 0; c < candidates; ++c) {
    const Real s = v > 0 ? kShifts[c] * std::sqrt(v) : 0;
    const Real u = static_cast<Real>(t) + (upper ? -s : s);
    const Real position = (u - first) / step;
    // The lattice point at or past u on the tail's side; each mass of the
    // tail gets e^(-theta (its value - that point)) <= 1.
    const auto anchor =
        static_cast<int64_t>(upper ? std::ceil(position - 1e-9L) : std::floor(position + 1e-9L));
    const int64_t from = upper ? std::max<int64_t>(anchor, 0) : 0;
    const int64_t to = upper ? transform.size - 1 : std::min(anchor, transform.size - 1);
    Real inside = 0;
    if (from <= to) {
      // sum_{j = from .. to} mass_j w_j, w_j = e^(-theta step (j - anchor)),
      // mass_j = (1 / l) sum_k X_k e^(2 pi i k (j + offset) / l).
      const Real log_rho = upper ? -theta * step : theta * step;  // per step away from anchor
      const int64_t near = upper ? from : to;
      const Real lead = elementary::Exp(-theta * step * static_cast<Real>(near - anchor));
      const int64_t n = to - from + 1;
      Real total = 0;
      for (size_t k = 0; k < transform.terms; ++k) {
        const Complex x = transform.values[k];
        if (x == Complex(0, 0)) continue;
        const auto kk = static_cast<int64_t>(k);
        const int64_t turns = upper ? kk : (l - kk) % l;
        const Complex series = GeometricSum(log_rho, turns, l, n);
        const double angle = TurnAngle((kk * ((near + offset) % l)) % l, l);
        const double term = Times(Times(x, elementary::Cis(angle)), series).real();
        // Every k but 0 and l / 2 stands for its conjugate too.
        total += (k == 0 || 2 * k == transform.length) ? term : 2 * term;
      }
      inside = std::max<Real>(0, lead * total / static_cast<Real>(l));
    }
    const Real sum = inside + outside;
    if (!(sum > 0)) continue;
    const Real anchor_value = first + static_cast<Real>(anchor) * step;
    Real log_tail = log_norm - theta * anchor_value + elementary::Log(sum);
    if (v > 0) log_tail -= elementary::Log1p(-elementary::Exp(-2 * s * s / v));
    best = std::min(best, log_tail);
  }
  return best;
}

// ---------------------------------------------------------------------------
// The summand X = |2 S - centre|.

// P(S >= k) and P(S <= k) for S ~ Binomial(n, p), p = 1 / (1 + e^-logit),
// taken on the side where p <= 1/2 so that p keeps its digits.
Real BinomialUpperTail(int64_t n, Real logit, int64_t k) {
  if (k <= 0) return 1;
  if (k > n) return 0;
  const auto nd = static_cast<double>(n);
  if (logit <= 0) {
    const BinomialLaw law(nd, elementary::Exp(LogSigmoid(logit)));
    return boost::math::cdf(boost::math::complement(law, k - 1)).value();
  }
  const BinomialLaw law(nd, elementary::Exp(LogSigmoid(-logit)));
  return boost::math::cdf(law, n - k).value();
}

Real BinomialLowerTail(int64_t n, Real logit, int64_t k) {
  if (k < 0) return 0;
  if (k >= n) return 1;
  const auto nd = static_cast<double>(n);
  if (logit <= 0) {
    const BinomialLaw law(nd, elementary::Exp(LogSigmoid(logit)));
    return boost::math::cdf(law, k).value();
  }
  // S <= k when n - S ~ Binomial(n, 1 - p) is at least n - k.
  const BinomialLaw law(nd, elementary::Exp(LogSigmoid(-logit)));
  return boost::math::cdf(boost::math::complement(law, n - k - 1)).value();
}

// P(S = s) e^(eta s) for s in [low, high] over a window, as values relative
// to e^log_scale, with `rest` bounding the rest of [low, high] in the same
// units.
struct Branch {
  int64_t first = 0;
  std::vector<double> values;
  Real log_scale = -kInf;
  Real rest = 0;
};

// The first compared_bits bits of a uniform nonzero word_bits-bit word: the
// log of the probability of each weight.
std::vector<Real> LogWordWeights(int32_t word_bits, int32_t compared_bits) {
  const auto b = static_cast<Real>(word_bits);
  // log(2^k - 1) for k >= 1.
  const auto log_two_to_minus_one = [](Real k) {
    return k * kLn2 + elementary::Log1p(-elementary::Exp2(-k));
  };
  const Real log_words = log_two_to_minus_one(b);
  std::vector<Real> log_p(static_cast<size_t>(compared_bits) + 1);
  const auto w = static_cast<Real>(compared_bits);
  for (int32_t d = 1; d <= compared_bits; ++d) {
    const auto dr = static_cast<Real>(d);
    log_p[static_cast<size_t>(d)] =
        LogGamma(w + 1) - LogGamma(dr + 1) - LogGamma(w - dr + 1) + (b - w) * kLn2 - log_words;
  }
  log_p[0] = word_bits == compared_bits ? -kInf : log_two_to_minus_one(b - w) - log_words;
  return log_p;
}

class Summand {
 public:
  Summand(const DeviationSummand& d, int64_t copies) : centre_(d.centre) {
    if (copies < 1 || d.trials < 1 || d.centre < 0) throw RangeError();
    if (d.kind == DeviationSummand::Kind::kBinomial) {
      if (!(d.q > 0 && d.q < 1)) throw RangeError();
      trials_ = d.trials;
      log_q_ = elementary::Log(static_cast<Real>(d.q));
      log_1mq_ = elementary::Log1p(-static_cast<Real>(d.q));
      largest_s_ = trials_;
      return;
    }
    if (d.compared_bits < 1 || d.compared_bits > d.word_bits || d.word_bits > 1024) {
      throw RangeError();
    }
    // The laws of nonzero and of uniform words of N trials have a ratio of at
    // most (1 + e)^N, e = 1 / (2^B - 1): each trial's weight is either as
    // likely as for a uniform word times 1 + e, or (weight 0) less likely.
    const Real log_ratio =
        static_cast<Real>(d.trials) *
        elementary::Log1p(1 / elementary::Expm1(static_cast<Real>(d.word_bits) * kLn2));
    if (log_ratio * static_cast<Real>(copies) <= kUniformWordsSlack) {
      trials_ = d.trials * d.compared_bits;
      log_q_ = log_1mq_ = -kLn2;
      largest_s_ = trials_;
      extra_log_norm_ = log_ratio;
      return;
    }
    words_ = true;
    words_count_ = d.trials;
    compared_bits_ = d.compared_bits;
    log_weights_ = LogWordWeights(d.word_bits, d.compared_bits);
    smallest_weight_ = d.word_bits == d.compared_bits ? 1 : 0;
    smallest_s_ = words_count_ * smallest_weight_;
    largest_s_ = words_count_ * compared_bits_;
    // The stand-in for finding saddle points: uniform words.
    trials_ = d.trials * d.compared_bits;
    log_q_ = log_1mq_ = -kLn2;
  }

  int64_t SmallestX() const {
    if (2 * smallest_s_ >= centre_) return 2 * smallest_s_ - centre_;
    if (2 * largest_s_ <= centre_) return centre_ - 2 * largest_s_;
    return centre_ % 2;
  }
  int64_t LargestX() const {
    return std::max(std::llabs(2 * smallest_s_ - centre_), std::llabs(2 * largest_s_ - centre_));
  }

  // log P(X = x).
  Real LogPmfX(int64_t x) const {
    Real log_p = -kInf;
    for (const int64_t twice_s : {centre_ + x, centre_ - x}) {
      if (twice_s % 2 != 0 || twice_s < 2 * smallest_s_ || twice_s > 2 * largest_s_) continue;
      log_p = LogAdd(log_p, LogPmfS(twice_s / 2));
      if (x == 0) break;
    }
    return log_p;
  }

  // E X and Var X.
  Moments Moments0() const {
    if (!words_) return StandInMoments0();
    const Law& law = Window(0);
    const Moments index = IndexMoments(law.mass);
    return {static_cast<Real>(law.first) + 2 * index.mean, 4 * index.variance};
  }

  // The tilt theta of X's law under which E_theta X = target, for a target
  // strictly between the smallest and the largest X, to a share of a
  // standard deviation of the sum of `copies` (a nearby tilt does as well:
  // the bounds hold for any).
  Real Saddle(Real target, int64_t copies) const {
    Real theta = StandInSaddle(target);
    if (!words_) return theta;
    // The stand-in is the law of uniform words: a few Newton steps on the
    // exact tilted moments bring it to the nonzero words' saddle point.
    for (int i = 0; i < 4; ++i) {
      const Law& law = Window(theta);
      const Moments index = IndexMoments(law.mass);
      const Real mean = static_cast<Real>(law.first) + 2 * index.mean;
      const Real variance = 4 * index.variance;
      if (!(variance > 0) || std::fabs(target - mean) * std::sqrt(static_cast<Real>(copies)) <=
                                 0.05L * std::sqrt(variance)) {
        break;
      }
      theta = std::clamp(theta + (target - mean) / variance, -kLargestTilt, kLargestTilt);
    }
    return theta;
  }

  // X's law tilted by e^(theta x), on its lattice (step 2). The last one is
  // kept: for nonzero words each takes two transforms.
  const Law& Window(Real theta) const {
    if (!window_.has_value() || window_theta_ != theta) {
      window_ = MakeWindow(theta);
      window_theta_ = theta;
    }
    return *window_;
  }

 private:
  Law MakeWindow(Real theta) const {
    const Real c = static_cast<Real>(centre_);
    const int64_t middle = (centre_ + 1) / 2;  // the least s with 2 s >= c
    // X = 2S - c for S >= middle, c - 2S below; e^(theta X) tilts S by e^(2 theta S) there and
    // e^(-2 theta S) here.
    struct Part {
      Branch branch;
      Real log_scale = -kInf;
      bool rising = true;  // X rises with S
    };
    std::vector<Part> parts;
    if (std::max(middle, smallest_s_) <= largest_s_) {
      Part part;
      part.branch = MakeBranch(2 * theta, std::max(middle, smallest_s_), largest_s_);
      part.log_scale = part.branch.log_scale - theta * c;
      parts.push_back(std::move(part));
    }
    if (smallest_s_ <= std::min(middle - 1, largest_s_)) {
      Part part;
      part.branch = MakeBranch(-2 * theta, smallest_s_, std::min(middle - 1, largest_s_));
      part.log_scale = part.branch.log_scale + theta * c;
      part.rising = false;
      parts.push_back(std::move(part));
    }
    const auto x_of = [this](const Part& part, size_t i) {
      const int64_t s = part.branch.first + static_cast<int64_t>(i);
      return part.rising ? 2 * s - centre_ : centre_ - 2 * s;
    };
    int64_t x_first = std::numeric_limits<int64_t>::max();
    int64_t x_last = std::numeric_limits<int64_t>::min();
    Real top = -kInf;
    for (const Part& part : parts) {
      if (part.branch.values.empty()) continue;
      for (const size_t i : {size_t{0}, part.branch.values.size() - 1}) {
        x_first = std::min(x_first, x_of(part, i));
        x_last = std::max(x_last, x_of(part, i));
      }
      top = std::max(top, part.log_scale);
    }
    Law law;
    law.step = 2;
    if (top == -kInf) {
      // Only possible for a window that holds nothing; cannot happen for the
      // laws here, but keeps the law well-formed.
      law.mass = {0};
      law.outside = 1;
      return law;
    }
    law.first = x_first;
    law.mass.assign(static_cast<size_t>((x_last - x_first) / 2) + 1, 0.0);
    Real total = 0;
    Real rest = 0;
    for (const Part& part : parts) {
      const Real scale = elementary::Exp(part.log_scale - top);
      rest += part.branch.rest * scale;
      for (size_t i = 0; i < part.branch.values.size(); ++i) {
        const Real value = part.branch.values[i] * scale;
        law.mass[static_cast<size_t>((x_of(part, i) - x_first) / 2)] += static_cast<double>(value);
        total += value;
      }
    }
    total += rest;
    for (double& x : law.mass) x = static_cast<double>(x / total);
    law.outside = rest / total;
    law.log_norm = top + elementary::Log(total) + extra_log_norm_;
    return law;
  }

  // log P(S = s), smallest_s_ <= s <= largest_s_.
  Real LogPmfS(int64_t s) const {
    if (words_) {
      const auto n = static_cast<Real>(words_count_);
      if (s == smallest_s_) return n * log_weights_[static_cast<size_t>(smallest_weight_)];
      if (s == largest_s_) return n * log_weights_.back();
      const Branch branch = MakeBranch(0, s, s);
      return branch.values.empty() || !(branch.values[0] > 0)
                 ? -kInf
                 : branch.log_scale + elementary::Log(branch.values[0]);
    }
    const auto n = static_cast<Real>(trials_);
    const auto k = static_cast<Real>(s);
    return LogGamma(n + 1) - LogGamma(k + 1) - LogGamma(n - k + 1) + k * log_q_ +
           (n - k) * log_1mq_ + extra_log_norm_;
  }

  Branch MakeBranch(Real eta, int64_t low, int64_t high) const {
    return words_ ? WordsBranch(eta, low, high) : BinomialBranch(eta, low, high);
  }

  // S tilted by e^(eta s) is Binomial(n, q_eta), logit q_eta = logit q + eta,
  // times (1 - q + q e^eta)^n: worked out from its largest value in [low,
  // high] outwards by the ratios of neighbours, which fall off ever faster
  // (the law is log-concave), so a geometric series bounds what is left.
  Branch BinomialBranch(Real eta, int64_t low, int64_t high) const {
    const Real logit = log_q_ - log_1mq_ + eta;
    const Real log_p = LogSigmoid(logit);
    const Real log_1mp = LogSigmoid(-logit);
    const Real odds = elementary::Exp(logit);
    const auto n = static_cast<Real>(trials_);
    const auto mode =
        static_cast<int64_t>(std::clamp<Real>(std::floor((n + 1) * elementary::Exp(log_p)), 0, n));
    const int64_t peak = std::clamp(mode, low, high);
    const auto k = static_cast<Real>(peak);
    Branch branch;
    branch.log_scale = n * LogAdd(log_1mq_, log_q_ + eta) + LogGamma(n + 1) - LogGamma(k + 1) -
                       LogGamma(n - k + 1) + k * log_p + (n - k) * log_1mp;
    // In doubles: over the 10^6 steps of the widest windows their rounding
    // stays below 1e-9 of each value.
    const double floor_value = elementary::Exp(-static_cast<double>(kDepth));
    const auto up_odds = static_cast<double>(odds);
    const auto down_odds = static_cast<double>(1 / odds);
    std::vector<double> up;
    std::vector<double> down;
    double value = 1;
    for (int64_t s = peak; s < high; ++s) {
      const double ratio = static_cast<double>(trials_ - s) / static_cast<double>(s + 1) * up_odds;
      if (value * ratio < floor_value) {
        branch.rest += value * ratio / (1 - ratio);
        break;
      }
      value *= ratio;
      up.push_back(value);
    }
    value = 1;
    for (int64_t s = peak; s > low; --s) {
      const double ratio =
          static_cast<double>(s) / static_cast<double>(trials_ - s + 1) * down_odds;
      if (value * ratio < floor_value) {
        branch.rest += value * ratio / (1 - ratio);
        break;
      }
      value *= ratio;
      down.push_back(value);
    }
    branch.first = peak - static_cast<int64_t>(down.size());
    branch.values.assign(down.rbegin(), down.rend());
    branch.values.push_back(1);
    branch.values.insert(branch.values.end(), up.begin(), up.end());
    return branch;
  }

  // One word's weight w tilted by e^(eta w): its law, log E e^(eta w), and
  // its mean and variance.
  struct TiltedWeights {
    std::vector<double> law;
    Real log_mgf = 0;
    Real mean = 0;
    Real variance = 0;
  };
  TiltedWeights TiltWeights(Real eta) const {
    TiltedWeights tilted;
    Real top = -kInf;
    for (size_t d = 0; d < log_weights_.size(); ++d) {
      top = std::max(top, log_weights_[d] + eta * static_cast<Real>(d));
    }
    tilted.law.resize(log_weights_.size());
    Real total = 0;
    for (size_t d = 0; d < log_weights_.size(); ++d) {
      const Real x = elementary::Exp(log_weights_[d] + eta * static_cast<Real>(d) - top);
      tilted.law[d] = static_cast<double>(x);
      total += x;
    }
    tilted.log_mgf = top + elementary::Log(total);
    Real first = 0;
    Real second = 0;
    for (size_t d = 0; d < tilted.law.size(); ++d) {
      tilted.law[d] = static_cast<double>(tilted.law[d] / total);
      first += tilted.law[d] * static_cast<Real>(d);
    }
    tilted.mean = first;
    for (size_t d = 0; d < tilted.law.size(); ++d) {
      const Real deviation = static_cast<Real>(d) - first;
      second += tilted.law[d] * deviation * deviation;
    }
    tilted.variance = second;
    return tilted;
  }

  // The tilt under which a weight has mean `target` (strictly between its
  // least and largest values): Newton's steps, kept inside a bracket.
  Real WeightTiltForMean(Real target) const {
    Real low = -kLargestTilt;
    Real high = kLargestTilt;
    Real eta = 0;
    for (int i = 0; i < 100; ++i) {
      const TiltedWeights tilted = TiltWeights(eta);
      const Real miss = tilted.mean - target;
      if (std::fabs(miss) <= 1e-12L * std::max<Real>(1, target)) break;
      (miss < 0 ? low : high) = eta;
      Real next = tilted.variance > 0 ? eta - miss / tilted.variance : (low + high) / 2;
      if (!(next > low && next < high)) next = (low + high) / 2;
      eta = next;
    }
    return eta;
  }

  // S for nonzero words: the N-th power of the tilted weights' law, tilted
  // so that its bulk covers [low, high] (by eta itself when its mean lies
  // there, else with the mean at the nearer end, from which eta's extra
  // factor e^((eta - tilt) (s - end)) only falls).
  Branch WordsBranch(Real eta, int64_t low, int64_t high) const {
    const auto n = static_cast<Real>(words_count_);
    TiltedWeights weights = TiltWeights(eta);
    Real tilt = eta;
    Real end = 0;
    if (n * weights.mean < static_cast<Real>(low) || n * weights.mean > static_cast<Real>(high)) {
      end = static_cast<Real>(n * weights.mean < static_cast<Real>(low) ? low : high);
      // Half a word inside the support at its ends.
      const Real target = std::clamp(end / n, static_cast<Real>(smallest_weight_) + 0.5L / n,
                                     static_cast<Real>(compared_bits_) - 0.5L / n);
      tilt = WeightTiltForMean(target);
      weights = TiltWeights(tilt);
    }
    Law law;
    law.mass = std::move(weights.law);
    law.log_norm = weights.log_mgf;
    const Law s = Power(law, words_count_);
    Branch branch;
    const int64_t from = std::max(low, s.first);
    const int64_t to = std::min(high, s.first + static_cast<int64_t>(s.mass.size()) - 1);
    branch.first = from;
    branch.log_scale = s.log_norm + (eta - tilt) * end;
    branch.rest = s.outside;
    if (from > to) return branch;
    // The factor is 1 at `end` and falls away from it, step by step.
    branch.values.resize(static_cast<size_t>(to - from + 1));
    const bool from_top = eta > tilt;
    const Real ratio = elementary::Exp(-std::fabs(eta - tilt));
    const int64_t near = from_top ? to : from;
    Real factor = elementary::Exp((eta - tilt) * (static_cast<Real>(near) - end));
    for (int64_t i = 0; i <= to - from; ++i, factor *= ratio) {
      const int64_t v = from_top ? to - i : from + i;
      branch.values[static_cast<size_t>(v - from)] =
          static_cast<double>(s.mass[static_cast<size_t>(v - s.first)] * factor);
    }
    return branch;
  }

  // E_theta X for S ~ Binomial(trials_, q): each side of the fold is a
  // tilted binomial's tail, its first moment the tail of Binomial(trials_ -
  // 1) times the mean; tails too small for a double are summed from the
  // branch's law instead.
  Real StandInMean(Real theta) const {
    const Real c = static_cast<Real>(centre_);
    const int64_t middle = (centre_ + 1) / 2;
    const auto n = static_cast<Real>(trials_);
    // The log of a side's share (up to a common factor) and the mean of X
    // over it.
    struct Side {
      Real log_mass = -kInf;
      Real mean = 0;
    };
    const auto side = [&](bool up) {
      Side result;
      const int64_t low = up ? std::max<int64_t>(middle, 0) : 0;
      const int64_t high = up ? trials_ : std::min(middle - 1, trials_);
      if (low > high) return result;
      const Real eta = up ? 2 * theta : -2 * theta;
      const Real logit = log_q_ - log_1mq_ + eta;
      const Real scale = (up ? -theta : theta) * c + n * LogAdd(log_1mq_, log_q_ + eta);
      const Real mass =
          up ? BinomialUpperTail(trials_, logit, low) : BinomialLowerTail(trials_, logit, high);
      if (mass > 1e-280L) {
        const Real first = up ? BinomialUpperTail(trials_ - 1, logit, low - 1)
                              : BinomialLowerTail(trials_ - 1, logit, high - 1);
        const Real mean_s = n * elementary::Exp(LogSigmoid(logit)) * first / mass;
        result.log_mass = scale + elementary::Log(mass);
        result.mean = up ? 2 * mean_s - c : c - 2 * mean_s;
        return result;
      }
      const Branch branch = BinomialBranch(eta, low, high);
      Real total = branch.rest;
      Real moment = 0;
      for (size_t i = 0; i < branch.values.size(); ++i) {
        total += branch.values[i];
        moment += branch.values[i] * static_cast<Real>(branch.first + static_cast<int64_t>(i));
      }
      const Real mean_s = moment / (total - branch.rest);
      result.log_mass =
          scale - n * LogAdd(log_1mq_, log_q_ + eta) + branch.log_scale + elementary::Log(total);
      result.mean = up ? 2 * mean_s - c : c - 2 * mean_s;
      return result;
    };
    const Side up = side(true);
    const Side down = side(false);
    const Real top = std::max(up.log_mass, down.log_mass);
    const Real up_weight = elementary::Exp(up.log_mass - top);
    const Real down_weight = elementary::Exp(down.log_mass - top);
    return (up_weight * up.mean + down_weight * down.mean) / (up_weight + down_weight);
  }

  Moments StandInMoments0() const {
    const Real mean_abs = StandInMean(0);
    const Real q = elementary::Exp(log_q_);
    const auto n = static_cast<Real>(trials_);
    const Real mean = 2 * n * q - static_cast<Real>(centre_);
    const Real variance = 4 * n * q * (1 - q);
    // Var|Y| = Var Y - (E|Y| - |E Y|)(E|Y| + |E Y|), which keeps its digits
    // where the fold hardly matters.
    const Real abs_mean = std::fabs(mean);
    return {mean_abs, std::max<Real>(0, variance - (mean_abs - abs_mean) * (mean_abs + abs_mean))};
  }

  Real StandInSaddle(Real target) const {
    const Moments at_zero = StandInMoments0();
    if (target == at_zero.mean) return 0;
    const Real sign = target > at_zero.mean ? 1 : -1;
    // Bracket from Newton's first step, then bisect with the false
    // position's help (Illinois).
    Real a = 0;
    Real fa = at_zero.mean - target;
    Real b = at_zero.variance > 0 ? std::clamp((target - at_zero.mean) / at_zero.variance,
                                               -kLargestTilt, kLargestTilt)
                                  : sign;
    Real fb = StandInMean(b) - target;
    while (fa * fb > 0 && std::fabs(b) < kLargestTilt) {
      a = b;
      fa = fb;
      b = std::clamp(b * 2, -kLargestTilt, kLargestTilt);
      fb = StandInMean(b) - target;
    }
    if (fa * fb > 0) return b;
    int side = 0;
    for (int i = 0; i < 100; ++i) {
      const Real c = (a * fb - b * fa) / (fb - fa);
      const Real fc = StandInMean(c) - target;
      if (fc == 0 || std::fabs(b - a) <= 1e-12L * std::fabs(c)) return c;
      if (fc * fb > 0) {
        b = c;
        fb = fc;
        if (side == -1) fa /= 2;
        side = -1;
      } else {
        a = c;
        fa = fc;
        if (side == 1) fb /= 2;
        side = 1;
      }
    }
    return (a + b) / 2;
  }

  int64_t centre_ = 0;
  // Binomial S, or uniform words (the law of nonzero ones times the bound
  // of their ratio, extra_log_norm_ per summand), or the stand-in for
  // nonzero words.
  int64_t trials_ = 1;
  int64_t words_count_ = 0;
  Real log_q_ = -kLn2;
  Real log_1mq_ = -kLn2;
  Real extra_log_norm_ = 0;
  // Nonzero words worked out as such.
  bool words_ = false;
  int32_t compared_bits_ = 0;
  int64_t smallest_weight_ = 0;
  std::vector<Real> log_weights_;
  int64_t smallest_s_ = 0;
  int64_t largest_s_ = 0;
  mutable std::optional<Law> window_;
  mutable Real window_theta_ = 0;
};

// log P(sum >= t) (upper) or P(sum <= t) bounded, and the same for the other
// side when both is set (theta = 0 then, both from one law).
struct TailPair {
  Real lower = 0;
  Real upper = 0;
};

TailPair LogTails(const Summand& x, int64_t copies, int64_t t, bool upper, bool both) {
  const auto m = static_cast<Real>(copies);
  const Real least = m * static_cast<Real>(x.SmallestX());
  const Real most = m * static_cast<Real>(x.LargestX());
  const auto tr = static_cast<Real>(t);
  TailPair tails;
  // The ends of the support, where every copy is at its own end.
  const auto end_tail = [&](bool high, Real* tail) {
    const Real end = high ? most : least;
    if (high ? tr > end : tr < end) {
      *tail = -kInf;
    } else if (tr == end) {
      *tail = m * x.LogPmfX(high ? x.LargestX() : x.SmallestX());
    } else if (high ? tr <= least : tr >= most) {
      *tail = 0;
    } else {
      return false;
    }
    return true;
  };
  const bool upper_done = (both || upper) ? end_tail(true, &tails.upper) : true;
  const bool lower_done = (both || !upper) ? end_tail(false, &tails.lower) : true;
  if (upper_done && lower_done) return tails;
  Real theta = 0;
  if (!both) {
    theta = x.Saddle(tr / m, copies);
    theta = upper ? std::max<Real>(theta, 0) : std::min<Real>(theta, 0);
  }
  const Law& law = x.Window(theta);
  const PlannedSum plan = PlanSum(law, copies, theta);
  const SumTransform transform = TransformOfSum(plan.part, plan.copies, false);
  // The Chernoff bound, and the sum's law.
  const Real chernoff = theta == 0 ? 0 : m * law.log_norm - theta * tr;
  if (!upper_done) {
    tails.upper =
        std::min<Real>(0, std::min(chernoff, LogTailOfSum(plan, transform, theta, t, true)));
  }
  if (!lower_done) {
    tails.lower =
        std::min<Real>(0, std::min(chernoff, LogTailOfSum(plan, transform, theta, t, false)));
  }
  return tails;
}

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
                                                      int64_t words, int64_t centre) {
  DeviationSummand d;
  d.kind = Kind::kNonzeroWordWeights;
  d.trials = words;
  d.word_bits = word_bits;
  d.compared_bits = compared_bits;
  d.centre = centre;
  return d;
}

double LogSumTailBound(const DeviationSummand& summand, int64_t copies, int64_t observed,
                       TailSide side) {
  const Summand x(summand, copies);
  const bool upper = side == TailSide::kUpper;
  const TailPair tails = LogTails(x, copies, observed, upper, false);
  return static_cast<double>(upper ? tails.upper : tails.lower);
}

PValue SumTwoSidedTail(const DeviationSummand& summand, int64_t copies, int64_t observed) {
  const Summand x(summand, copies);
  const Moments moments = x.Moments0();
  const auto m = static_cast<Real>(copies);
  const Real deviation = static_cast<Real>(observed) - m * moments.mean;
  const Real sd = std::sqrt(m * moments.variance);
  Real log_tail = 0;
  if (std::fabs(deviation) >= sd) {
    const bool upper = deviation > 0;
    const TailPair tails = LogTails(x, copies, observed, upper, false);
    log_tail = upper ? tails.upper : tails.lower;
  } else {
    const TailPair tails = LogTails(x, copies, observed, true, true);
    log_tail = std::min(tails.lower, tails.upper);
  }
  return PValue::FromLog(static_cast<double>(std::min<Real>(0, kLn2 + log_tail)));
}

}  // namespace avalanche
