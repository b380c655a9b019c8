#include "core/judging/elementary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace avalanche::elementary {
namespace {

using Ld = long double;

constexpr Ld kInf = std::numeric_limits<Ld>::infinity();
constexpr Ld kNaN = std::numeric_limits<Ld>::quiet_NaN();

// Constants as hexadecimal literals, so that no conversion rounds them.
// Heads of 48 bits make k · head exact for every |k| < 2^16.
constexpr Ld kLn2Head = 0xB17217F7D1CFp-48L;
constexpr Ld kLn2Tail = 0x79ABC9E3B39803F3p-112L;
constexpr Ld kLn2 = 0xB17217F7D1CF79ACp-64L;
constexpr Ld kLog2E = 0x2E2A8ECA5705FC2Fp-61L;
constexpr Ld kLog10E = 0xDE5BD8A937287195p-65L;
constexpr Ld kLog10TwoHead = 0x9A209A84FBDp-45L;
constexpr Ld kLog10TwoTail = -0x8677076A653F4837p-117L;
constexpr Ld kSqrtHalf = 0x2D413CCCFE779921p-62L;
constexpr Ld kSqrtTwo = 0x2D413CCCFE779921p-61L;
// π/2 in three parts of 32, 32 and 64 bits: k · part is exact for
// |k| < 2^32, so the reduction loses nothing to the product.
constexpr Ld kHalfPi1 = 0x6487ED51p-30L;
constexpr Ld kHalfPi2 = 0x85A308D3p-65L;
constexpr Ld kHalfPi3 = 0x98CC51701B839A25p-132L;
constexpr Ld kTwoOverPi = 0x517CC1B727220A95p-63L;
constexpr Ld kHalfPiHi = 0xC90FDAA22168C235p-63L;
constexpr Ld kHalfPiLo = -0xECE675D1FC8F8CBBp-129L;
constexpr Ld kPiHi = 0xC90FDAA22168C235p-62L;
constexpr Ld kPiLo = -0xECE675D1FC8F8CBBp-128L;
constexpr Ld kQuarterPi = 0xC90FDAA22168C235p-64L;
// atan(j/8) for j = 0..8, as a head and a tail.
constexpr Ld kAtanEighthHi[] = {
    0.0L,
    0xFEADD4D5617B6E33p-67L,
    0xFADBAFC96406EB15p-66L,
    0x2DEC3283C9BDE11Dp-63L,
    0xED63382B0DDA7B45p-65L,
    0x8F005D5EF7F59F9Bp-64L,
    0x292F1F464D3DC249p-62L,
    0x2E014F8AF08C679Dp-62L,
    0xC90FDAA22168C235p-64L,
};
constexpr Ld kAtanEighthLo[] = {
    0.0L,
    -0x6ED0CEC182EEE211p-132L,
    0xDB8F3DEBEF442FCBp-131L,
    -0x755CDEDD2301BB7Dp-129L,
    0xDFC88BD978751A07p-130L,
    0xB906BC2CCB886E8Fp-129L,
    0xCD43F9522BED64F7p-131L,
    -0xD3496AB7BD6EEF0Bp-130L,
    -0xECE675D1FC8F8CBBp-130L,
};

// ln(LDBL_MAX), and the logarithm of half the least subnormal: beyond
// them e^x rounds to infinity and to zero.
constexpr Ld kLogLargest = 11356.52340629414394949188L;
constexpr Ld kLogHalfLeast = -11399.4985314888605586758L;

// Taylor coefficients. Each quotient is one correctly rounded division
// done by the compiler, the same for every target.
constexpr Ld kExpCoefficient[] = {
    // 1/k! for k = 2..17
    1.0L / 2,
    1.0L / 6,
    1.0L / 24,
    1.0L / 120,
    1.0L / 720,
    1.0L / 5040,
    1.0L / 40320,
    1.0L / 362880,
    1.0L / 3628800,
    1.0L / 39916800,
    1.0L / 479001600,
    1.0L / 6227020800,
    1.0L / 87178291200,
    1.0L / 1307674368000,
    1.0L / 20922789888000,
    1.0L / 355687428096000,
};
constexpr Ld kSinCoefficient[] = {
    // (-1)^k/(2k+1)! for k = 1..10
    -1.0L / 6,
    1.0L / 120,
    -1.0L / 5040,
    1.0L / 362880,
    -1.0L / 39916800,
    1.0L / 6227020800,
    -1.0L / 1307674368000,
    1.0L / 355687428096000,
    -1.0L / 121645100408832000,
    1.0L / 51090942171709440000.0L,
};
constexpr Ld kCosCoefficient[] = {
    // (-1)^k/(2k)! for k = 2..10
    1.0L / 24,
    -1.0L / 720,
    1.0L / 40320,
    -1.0L / 3628800,
    1.0L / 479001600,
    -1.0L / 87178291200,
    1.0L / 20922789888000,
    -1.0L / 6402373705728000,
    1.0L / 2432902008176640000,
};
constexpr Ld kAtanhCoefficient[] = {
    // 2/(2k+1) for k = 1..14
    2.0L / 3,  2.0L / 5,  2.0L / 7,  2.0L / 9,  2.0L / 11, 2.0L / 13, 2.0L / 15,
    2.0L / 17, 2.0L / 19, 2.0L / 21, 2.0L / 23, 2.0L / 25, 2.0L / 27, 2.0L / 29,
};
constexpr Ld kAtanCoefficient[] = {
    // (-1)^k/(2k+1) for k = 1..8
    -1.0L / 3, 1.0L / 5, -1.0L / 7, 1.0L / 9, -1.0L / 11, 1.0L / 13, -1.0L / 15, 1.0L / 17,
};

// c[0] + z c[1] + z² c[2] + ..., by Horner's rule.
template <size_t N>
Ld Polynomial(Ld z, const Ld (&c)[N]) {
  Ld sum = c[N - 1];
  for (size_t i = N - 1; i-- > 0;) sum = sum * z + c[i];
  return sum;
}

// e^r - 1 for |r| <= ln2/2 and a little more: the series' first omitted
// term, r^18/18!, is below 1e-24.
Ld Expm1Reduced(Ld r) {
  return r + r * r * Polynomial(r, kExpCoefficient);
}

// x = k ln2 + r with |r| <= ln2/2 and a little more, for |x| < 11400. The
// product k · head is exact and x - k · head is, being a difference of
// numbers within a factor of two of each other.
struct ByLn2 {
  Ld r;
  int k;
};
ByLn2 ReduceByLn2(Ld x) {
  // Adding and taking away 1.5 · 2^63 rounds to the nearest integer.
  constexpr Ld kShift = 0x1.8p63L;
  const Ld k = (x * kLog2E + kShift) - kShift;
  // Through double, whose conversion to int is one instruction.
  return {(x - k * kLn2Head) - k * kLn2Tail, static_cast<int>(static_cast<double>(k))};
}

// 2^k for the exponents of normal long doubles, built from its bits
// rather than by a call of ldexp.
Ld PowerOfTwo(int k) {
  struct Bits {
    uint64_t mantissa;
    uint16_t sign_and_exponent;
    uint16_t padding[3];
  };
  static_assert(sizeof(Bits) == sizeof(Ld) && std::numeric_limits<Ld>::digits == 64);
  return std::bit_cast<Ld>(Bits{uint64_t{1} << 63U, static_cast<uint16_t>(k + 16383), {0, 0, 0}});
}
constexpr int kLeastNormalExponent = -16382;
constexpr int kLargestExponent = 16383;

// log(1 + f) + tail for √½ - 1 <= f <= √2 - 1, in the form that keeps f
// itself exact: with s = f/(2 + f), log(1 + f) = 2 atanh s
// = f - (f²/2 - s (f²/2 + R)), where R = Σ 2 s^2k/(2k+1).
Ld LogOnePlus(Ld f, Ld tail) {
  const Ld s = f / (2 + f);
  const Ld z = s * s;
  const Ld r = z * Polynomial(z, kAtanhCoefficient);
  const Ld half_square = 0.5L * f * f;
  return f - (half_square - (s * (half_square + r) + tail));
}

// x = 2^e · m with √½ <= m < √2, for finite x > 0.
struct Split {
  Ld m;
  int e;
};
Split SplitNearOne(Ld x) {
  Split split{};
  split.m = std::frexp(x, &split.e);
  if (split.m < kSqrtHalf) {
    split.m *= 2;
    --split.e;
  }
  return split;
}

// A number carried as the unevaluated sum head + tail.
struct Sum2 {
  Ld head;
  Ld tail;
};

// a + b exactly, for |a| >= |b|.
Sum2 FastTwoSum(Ld a, Ld b) {
  const Ld sum = a + b;
  return {sum, b - (sum - a)};
}

// a · b exactly, by Dekker's split of each factor into halves of 32 bits
// (x87 has no fused multiply-add), for products far from overflow.
Sum2 TwoProduct(Ld a, Ld b) {
  constexpr Ld kSplitter = 0x1p32L + 1;
  const auto split = [](Ld v) {
    const Ld c = kSplitter * v;
    const Ld high = c - (c - v);
    return Sum2{high, v - high};
  };
  const Ld product = a * b;
  const auto [a_high, a_low] = split(a);
  const auto [b_high, b_low] = split(b);
  return {product, ((a_high * b_high - product) + a_high * b_low + a_low * b_high) + a_low * b_low};
}

// log x for finite x > 0 as head + tail, within about 2^-69 of itself:
// log x = e ln2 + 2s + s R with s = f/(2 + f) carried to twice the
// precision, so that only s R, below 1/100 of 2s, keeps one rounding's
// error. Pow multiplies it by y, which magnifies its error by y.
Sum2 LogExtended(Ld x) {
  const auto [m, e] = SplitNearOne(x);
  const Ld f = m - 1;
  const auto [d, d_tail] = FastTwoSum(2, f);
  const Ld s = f / d;
  const auto [p, p_tail] = TwoProduct(s, d);
  const Ld s_tail = (((f - p) - p_tail) - s * d_tail) / d;
  const Ld z = s * s;
  const Sum2 log_m = FastTwoSum(2 * s, 2 * s_tail + s * (z * Polynomial(z, kAtanhCoefficient)));
  if (e == 0) return log_m;
  const auto k = static_cast<Ld>(e);
  const Sum2 head = FastTwoSum(k * kLn2Head, log_m.head);
  return FastTwoSum(head.head, head.tail + (log_m.tail + k * kLn2Tail));
}

// sin r and cos r for |r| <= π/4 and a little more.
Ld SinReduced(Ld r) {
  const Ld z = r * r;
  return r + r * z * Polynomial(z, kSinCoefficient);
}
Ld CosReduced(Ld r) {
  const Ld z = r * r;
  const Ld half_z = 0.5L * z;
  const Ld w = 1 - half_z;
  // 1 - z/2 rounded to w, and what the rounding took put back.
  return w + (((1 - w) - half_z) + z * z * Polynomial(z, kCosCoefficient));
}

// x = k π/2 + r with |r| <= π/4 and a little more; quadrant = k mod 4.
struct ByHalfPi {
  Ld r;
  int quadrant;
};
ByHalfPi ReduceByHalfPi(Ld x) {
  // Far beyond 2^32 · π/2 no reduction is accurate; taking multiples of a
  // rounded 2π first keeps k finite and the result deterministic.
  if (std::fabs(x) >= 0x1p62L) x = std::fmod(x, 4 * kHalfPiHi);
  const Ld k = std::floor(x * kTwoOverPi + 0.5L);
  const Ld r = ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
  Ld quadrant = std::fmod(k, 4.0L);
  if (quadrant < 0) quadrant += 4;
  return {r, static_cast<int>(quadrant)};
}

// atan u for |u| <= 1/16 and a little more: the first omitted term,
// u^19/19, is below 1e-24.
Ld AtanSmall(Ld u) {
  return u + u * (u * u) * Polynomial(u * u, kAtanCoefficient);
}

// atan t for 0 <= t <= 1: atan c + atan((t - c)/(1 + t c)), with c the
// eighth nearest t, which leaves the series an argument of at most 1/16.
Ld AtanUnit(Ld t) {
  const int j = static_cast<int>(std::floor(t * 8 + 0.5L));
  if (j == 0) return AtanSmall(t);
  const Ld c = static_cast<Ld>(j) / 8;
  const Ld u = (t - c) / (1 + t * c);
  return kAtanEighthHi[j] + (AtanSmall(u) + kAtanEighthLo[j]);
}

bool IsWhole(Ld y) {
  return std::isfinite(y) && std::floor(y) == y;
}
bool IsOdd(Ld y) {
  return IsWhole(y) && std::fabs(y) < 0x1p64L && std::fmod(y, 2.0L) != 0;
}

}  // namespace

namespace {

// e^(x + tail) for |tail| below a unit of x.
Ld ExpOfSum(Ld x, Ld tail) {
  if (std::isnan(x)) return x;
  if (x > kLogLargest) return kInf;
  if (x < kLogHalfLeast) return 0;
  if (std::fabs(x) < 0x1p-66L) return 1 + x;
  const auto [r, k] = ReduceByLn2(x);
  const Ld y = 1 + Expm1Reduced(r + tail);
  if (k >= kLeastNormalExponent && k <= kLargestExponent) return y * PowerOfTwo(k);
  return std::ldexp(y, k);
}

}  // namespace

Ld Exp(Ld x) {
  return ExpOfSum(x, 0);
}

Ld Expm1(Ld x) {
  if (std::isnan(x) || x == 0) return x;  // keeps the sign of a zero
  if (x > kLogLargest) return kInf;
  // e^-46 is below half a unit of 1.
  if (x < -46) return -1;
  if (std::fabs(x) <= 0.5L * kLn2Head) return Expm1Reduced(x);
  const auto [r, k] = ReduceByLn2(x);
  const Ld q = Expm1Reduced(r);
  if (k > 64) return std::ldexp(1 + q, k);
  // 2^k (1 + q) - 1 = (2^k - 1) + 2^k q, where 2^k - 1 is exact.
  return (std::ldexp(1.0L, k) - 1) + std::ldexp(q, k);
}

Ld Exp2(Ld x) {
  if (std::isnan(x)) return x;
  if (x > 16384) return kInf;
  if (x < -16447) return 0;
  const Ld k = std::floor(x + 0.5L);
  // x - k is exact; e^((x - k) ln2) is within ln2/2 of the series.
  return std::ldexp(Exp((x - k) * kLn2), static_cast<int>(k));
}

Ld Log(Ld x) {
  if (std::isnan(x)) return x;
  if (x < 0) return kNaN;
  if (x == 0) return -kInf;
  if (std::isinf(x)) return x;
  const auto [m, e] = SplitNearOne(x);
  const Ld k = static_cast<Ld>(e);
  return k * kLn2Head + LogOnePlus(m - 1, k * kLn2Tail);
}

Ld Log1p(Ld x) {
  if (std::isnan(x)) return x;
  if (x < -1) return kNaN;
  if (x == -1) return -kInf;
  if (std::isinf(x)) return x;
  if (x >= kSqrtHalf - 1 && x <= kSqrtTwo - 1) return LogOnePlus(x, 0);
  // 1 + x rounds to u; log(1 + x) = log u + log(1 + c/u), where c, what
  // the rounding took, is exact and c/u is below one unit of u.
  const Ld u = 1 + x;
  const Ld c = u > 2 ? 1 - (u - x) : x - (u - 1);
  return Log(u) + c / u;
}

Ld Log2(Ld x) {
  if (std::isnan(x)) return x;
  if (x < 0) return kNaN;
  if (x == 0) return -kInf;
  if (std::isinf(x)) return x;
  const auto [m, e] = SplitNearOne(x);
  return static_cast<Ld>(e) + LogOnePlus(m - 1, 0) * kLog2E;
}

Ld Log10(Ld x) {
  if (std::isnan(x)) return x;
  if (x < 0) return kNaN;
  if (x == 0) return -kInf;
  if (std::isinf(x)) return x;
  const auto [m, e] = SplitNearOne(x);
  const Ld k = static_cast<Ld>(e);
  return k * kLog10TwoHead + (k * kLog10TwoTail + LogOnePlus(m - 1, 0) * kLog10E);
}

Ld Pow(Ld x, Ld y) {
  // C's rules: x^0 is 1 and 1^y is 1, even for a NaN.
  if (y == 0 || x == 1) return 1;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  const bool odd = IsOdd(y);
  if (x == 0) {
    if (y < 0) return odd ? std::copysign(kInf, x) : kInf;
    return odd ? x : 0;
  }
  const Ld ax = std::fabs(x);
  if (std::isinf(y)) {
    if (ax == 1) return 1;
    return (ax > 1) == (y > 0) ? kInf : 0;
  }
  if (std::isinf(x)) {
    const Ld magnitude = y > 0 ? kInf : 0;
    return x < 0 && odd ? -magnitude : magnitude;
  }
  if (x < 0 && !IsWhole(y)) return kNaN;
  Ld magnitude = 0;
  int e = 0;
  if (IsWhole(y) && std::frexp(ax, &e) == 0.5L && std::fabs(y) < 0x1p20L) {
    // A power of two to a whole power is a power of two: exact.
    magnitude = std::ldexp(1.0L, static_cast<int>(std::clamp<Ld>((e - 1) * y, -20000, 20000)));
  } else {
    // y log x to about 2^-69 of itself, whatever its size: e^t magnifies
    // an error of t by |t|, up to 11400.
    const Sum2 log_x = LogExtended(ax);
    const Ld t = y * log_x.head;
    if (!(std::fabs(t) < 2 * kLogLargest)) {
      magnitude = Exp(t);  // far beyond the range: infinity or zero
    } else {
      const auto [t_head, t_tail] = TwoProduct(y, log_x.head);
      magnitude = ExpOfSum(t_head, t_tail + y * log_x.tail);
    }
  }
  return x < 0 && odd ? -magnitude : magnitude;
}

Ld Sin(Ld x) {
  if (!std::isfinite(x)) return x - x;
  if (x == 0) return x;  // keeps the sign of a zero
  if (std::fabs(x) <= kQuarterPi) return SinReduced(x);
  const auto [r, quadrant] = ReduceByHalfPi(x);
  switch (quadrant) {
    case 0:
      return SinReduced(r);
    case 1:
      return CosReduced(r);
    case 2:
      return -SinReduced(r);
    default:
      return -CosReduced(r);
  }
}

Ld Cos(Ld x) {
  if (!std::isfinite(x)) return x - x;
  if (std::fabs(x) <= kQuarterPi) return CosReduced(x);
  const auto [r, quadrant] = ReduceByHalfPi(x);
  switch (quadrant) {
    case 0:
      return CosReduced(r);
    case 1:
      return -SinReduced(r);
    case 2:
      return -CosReduced(r);
    default:
      return SinReduced(r);
  }
}

std::complex<Ld> Cis(Ld x) {
  if (!std::isfinite(x)) return {x - x, x - x};
  if (x == 0) return {1, x};  // keeps the sign of a zero, as Sin does
  if (std::fabs(x) <= kQuarterPi) return {CosReduced(x), SinReduced(x)};
  const auto [r, quadrant] = ReduceByHalfPi(x);
  const Ld c = CosReduced(r);
  const Ld s = SinReduced(r);
  switch (quadrant) {
    case 0:
      return {c, s};
    case 1:
      return {-s, c};
    case 2:
      return {-c, -s};
    default:
      return {s, -c};
  }
}

Ld Tan(Ld x) {
  if (!std::isfinite(x)) return x - x;
  if (x == 0) return x;  // keeps the sign of a zero
  const auto [r, quadrant] = std::fabs(x) <= kQuarterPi ? ByHalfPi{x, 0} : ReduceByHalfPi(x);
  return quadrant % 2 == 0 ? SinReduced(r) / CosReduced(r) : -CosReduced(r) / SinReduced(r);
}

Ld Atan(Ld x) {
  if (std::isnan(x)) return x;
  const Ld a = std::fabs(x);
  const Ld angle = a <= 1 ? AtanUnit(a) : kHalfPiHi - (AtanUnit(1 / a) - kHalfPiLo);
  return std::signbit(x) ? -angle : angle;
}

Ld Atan2(Ld y, Ld x) {
  if (std::isnan(x) || std::isnan(y)) return x + y;
  const Ld ax = std::fabs(x);
  const Ld ay = std::fabs(y);
  Ld angle = 0;  // of (|x|, |y|)
  if (std::isinf(ax) && std::isinf(ay)) {
    angle = kQuarterPi;
  } else if (ay <= ax) {
    angle = ax == 0 ? 0 : AtanUnit(ay / ax);
  } else {
    angle = kHalfPiHi - (AtanUnit(ax / ay) - kHalfPiLo);
  }
  if (std::signbit(x)) angle = kPiHi - (angle - kPiLo);
  return std::signbit(y) ? -angle : angle;
}

Ld Asin(Ld x) {
  if (std::isnan(x)) return x;
  if (std::fabs(x) > 1) return kNaN;
  return Atan2(x, std::sqrt((1 - x) * (1 + x)));
}

Ld Acos(Ld x) {
  if (std::isnan(x)) return x;
  if (std::fabs(x) > 1) return kNaN;
  return Atan2(std::sqrt((1 - x) * (1 + x)), x);
}

Ld Sinh(Ld x) {
  if (!std::isfinite(x)) return x;
  const Ld a = std::fabs(x);
  Ld magnitude = a;
  if (a < 0x1p-33L) {
    magnitude = a;  // a³/6 is below half a unit of a
  } else if (a < 23) {
    const Ld m = Expm1(a);
    magnitude = 0.5L * (m + m / (m + 1));
  } else if (a < kLogLargest) {
    magnitude = 0.5L * Exp(a);
  } else {
    const Ld half = Exp(0.5L * a);
    magnitude = (0.5L * half) * half;
  }
  return std::signbit(x) ? -magnitude : magnitude;
}

Ld Cosh(Ld x) {
  if (std::isnan(x)) return x;
  const Ld a = std::fabs(x);
  if (std::isinf(a)) return a;
  if (a < 1) {
    const Ld m = Expm1(a);
    return 1 + m * m / (2 * (m + 1));
  }
  if (a < 23) {
    const Ld e = Exp(a);
    return 0.5L * e + 0.5L / e;
  }
  if (a < kLogLargest) return 0.5L * Exp(a);
  const Ld half = Exp(0.5L * a);
  return (0.5L * half) * half;
}

Ld Tanh(Ld x) {
  if (std::isnan(x)) return x;
  const Ld a = std::fabs(x);
  Ld magnitude = 1;
  if (a < 0x1p-33L) {
    magnitude = a;
  } else if (a < 23) {
    const Ld m = Expm1(2 * a);
    magnitude = m / (m + 2);
  }
  return std::signbit(x) ? -magnitude : magnitude;
}

Ld Hypot(Ld x, Ld y) {
  const Ld ax = std::fabs(x);
  const Ld ay = std::fabs(y);
  if (std::isinf(ax) || std::isinf(ay)) return kInf;
  if (std::isnan(ax) || std::isnan(ay)) return ax + ay;
  const Ld big = ax < ay ? ay : ax;
  const Ld small = ax < ay ? ax : ay;
  if (small == 0) return big;
  const Ld ratio = small / big;
  return big * std::sqrt(1 + ratio * ratio);
}

std::complex<Ld> Log(std::complex<Ld> z) {
  const Ld x = z.real();
  const Ld y = z.imag();
  const Ld ax = std::fabs(x);
  const Ld ay = std::fabs(y);
  const Ld big = ax < ay ? ay : ax;
  const Ld small = ax < ay ? ax : ay;
  const Ld square = big * big + small * small;
  Ld log_modulus = 0;
  if (square >= 0.5L && square <= 2) {
    // Near |z| = 1 the logarithm is small: ½ log(1 + (big² - 1) + small²),
    // with big² - 1 = (big - 1)(big + 1), where big - 1 is exact.
    log_modulus = 0.5L * Log1p((big - 1) * (big + 1) + small * small);
  } else {
    log_modulus = Log(Hypot(x, y));
  }
  return {log_modulus, Atan2(y, x)};
}

namespace {

// 2^(j/64) for j = 0..63, as the nearest double and what that rounding
// left, from the long double Exp2: the same bits on every platform.
struct SixtyFourths {
  double head[64];
  double tail[64];
};
const SixtyFourths& PowersOfTwoBySixtyFourths() {
  static const SixtyFourths powers = [] {
    SixtyFourths p{};
    for (int j = 0; j < 64; ++j) {
      const Ld exact = Exp2(static_cast<Ld>(j) / 64);
      p.head[j] = static_cast<double>(exact);
      p.tail[j] = static_cast<double>(exact - static_cast<Ld>(p.head[j]));
    }
    return p;
  }();
  return powers;
}

}  // namespace

// e^x in doubles alone: the judging's inner loops take it millions of times,
// and double steps cost a fraction of long double ones. With
// x = (64 k + j) ln2/64 + r, |r| <= ln2/128, e^x = 2^k 2^(j/64) e^r, and e^r
// needs six terms of its series (the first omitted one, r^7/7!, is below
// 1e-19). Within one unit in the last place.
double Exp(double x) {
  constexpr double kLogLargestDouble = 709.7827128933839967322;
  constexpr double kLogHalfLeastDouble = -745.1332191019412076235;
  // ln2/64 as a head of 36 bits, exact times any |n| < 2^17, and a tail.
  constexpr double kHead = 0xB17217F7Dp-42;
  constexpr double kTail = 0xE7BCD5E4F1D9Dp-97;
  constexpr double kSixtyFourOverLn2 = 0xB8AA3B295C17Fp-45;
  if (std::isnan(x)) return x;
  if (x > kLogLargestDouble) return std::numeric_limits<double>::infinity();
  if (x < kLogHalfLeastDouble) return 0;
  // Adding and taking away 1.5 · 2^52 rounds to the nearest integer.
  constexpr double kShift = 0x1.8p52;
  const double n = (x * kSixtyFourOverLn2 + kShift) - kShift;
  const double r = (x - n * kHead) - n * kTail;
  const double q =
      r + r * r * (1.0 / 2 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720)))));
  const auto whole = static_cast<int>(n);
  const int k = whole >> 6;  // floor(whole / 64)
  const auto j = static_cast<size_t>(whole & 63);
  const SixtyFourths& powers = PowersOfTwoBySixtyFourths();
  const double y = powers.head[j] + (powers.tail[j] + powers.head[j] * q);
  if (k >= -1022 && k <= 1023) {
    return y * std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52U);
  }
  return std::ldexp(y, k);
}

namespace {

// The double forms but Exp: the long double result, rounded once more.
template <Ld (*Function)(Ld)>
double Rounded(double x) {
  return static_cast<double>(Function(static_cast<Ld>(x)));
}
template <Ld (*Function)(Ld, Ld)>
double Rounded(double x, double y) {
  return static_cast<double>(Function(static_cast<Ld>(x), static_cast<Ld>(y)));
}

}  // namespace

double Expm1(double x) {
  return Rounded<Expm1>(x);
}
double Exp2(double x) {
  return Rounded<Exp2>(x);
}
double Log(double x) {
  return Rounded<Log>(x);
}
double Log1p(double x) {
  return Rounded<Log1p>(x);
}
double Log2(double x) {
  return Rounded<Log2>(x);
}
double Log10(double x) {
  return Rounded<Log10>(x);
}
double Sin(double x) {
  return Rounded<Sin>(x);
}
double Cos(double x) {
  return Rounded<Cos>(x);
}
double Tan(double x) {
  return Rounded<Tan>(x);
}
double Atan(double x) {
  return Rounded<Atan>(x);
}
double Asin(double x) {
  return Rounded<Asin>(x);
}
double Acos(double x) {
  return Rounded<Acos>(x);
}
double Sinh(double x) {
  return Rounded<Sinh>(x);
}
double Cosh(double x) {
  return Rounded<Cosh>(x);
}
double Tanh(double x) {
  return Rounded<Tanh>(x);
}
double Pow(double x, double y) {
  return Rounded<Pow>(x, y);
}
double Atan2(double y, double x) {
  return Rounded<Atan2>(y, x);
}
double Hypot(double x, double y) {
  return Rounded<Hypot>(x, y);
}
std::complex<double> Cis(double x) {
  const std::complex<Ld> unit = Cis(static_cast<Ld>(x));
  return {static_cast<double>(unit.real()), static_cast<double>(unit.imag())};
}
std::complex<double> Log(std::complex<double> z) {
  const std::complex<Ld> log = Log(std::complex<Ld>(z.real(), z.imag()));
  return {static_cast<double>(log.real()), static_cast<double>(log.imag())};
}

}  // namespace avalanche::elementary
