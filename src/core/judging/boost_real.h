// The number type the judging hands to Boost.Math: a long double whose
// elementary functions are the program's own (elementary.h).
//
// Boost.Math's special functions and distributions call exp, log, pow...
// on their argument's type. On double or long double those are the
// run-time library's, whose last bits differ between platforms; on
// BoostReal, argument-dependent lookup finds the friends below instead, so
// lgamma, the incomplete gamma and beta functions and erfc give the same
// bits on every x86-64 build. Boost treats the type as it treats long
// double: same precision (64 bits), same approximations.
//
// No conversion to a built-in type is implicit, so a call that would reach
// the run-time library does not compile.
#ifndef AVALANCHE_CORE_JUDGING_BOOST_REAL_H_
#define AVALANCHE_CORE_JUDGING_BOOST_REAL_H_

#include <cmath>
#include <compare>
#include <limits>
#include <ostream>
#include <type_traits>

#include <boost/math/policies/policy.hpp>

#include "core/judging/elementary.h"

namespace avalanche {

// Boost's policy for results that end as doubles: its approximations for 53
// bits and series stopped there, in BoostReal's arithmetic. A p-value needs
// no more, and the 64-bit forms cost two to three times as much.
using BoostDoublePolicy = boost::math::policies::policy<boost::math::policies::digits2<53>>;
// All of BoostReal's 64 bits, for results whose differences cancel.
using BoostFullPolicy = boost::math::policies::policy<>;

class BoostReal {
 public:
  constexpr BoostReal() = default;
  template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  constexpr BoostReal(T value) : value_(static_cast<long double>(value)) {}  // NOLINT: a number

  template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  constexpr explicit operator T() const {
    return static_cast<T>(value_);
  }
  constexpr long double value() const { return value_; }

  constexpr BoostReal& operator+=(BoostReal other) {
    value_ += other.value_;
    return *this;
  }
  constexpr BoostReal& operator-=(BoostReal other) {
    value_ -= other.value_;
    return *this;
  }
  constexpr BoostReal& operator*=(BoostReal other) {
    value_ *= other.value_;
    return *this;
  }
  constexpr BoostReal& operator/=(BoostReal other) {
    value_ /= other.value_;
    return *this;
  }
  constexpr BoostReal& operator++() { return *this += 1; }
  constexpr BoostReal& operator--() { return *this -= 1; }
  constexpr BoostReal operator-() const { return -value_; }
  constexpr BoostReal operator+() const { return *this; }

  friend constexpr BoostReal operator+(BoostReal a, BoostReal b) { return a += b; }
  friend constexpr BoostReal operator-(BoostReal a, BoostReal b) { return a -= b; }
  friend constexpr BoostReal operator*(BoostReal a, BoostReal b) { return a *= b; }
  friend constexpr BoostReal operator/(BoostReal a, BoostReal b) { return a /= b; }
  friend constexpr bool operator==(BoostReal a, BoostReal b) { return a.value_ == b.value_; }
  friend constexpr std::partial_ordering operator<=>(BoostReal a, BoostReal b) {
    return a.value_ <=> b.value_;
  }

  // Exact steps: the run-time library's results are the one right answer.
  friend BoostReal fabs(BoostReal x) { return std::fabs(x.value_); }
  friend BoostReal abs(BoostReal x) { return std::fabs(x.value_); }
  friend BoostReal floor(BoostReal x) { return std::floor(x.value_); }
  friend BoostReal ceil(BoostReal x) { return std::ceil(x.value_); }
  friend BoostReal trunc(BoostReal x) { return std::trunc(x.value_); }
  friend BoostReal round(BoostReal x) { return std::round(x.value_); }
  friend BoostReal sqrt(BoostReal x) { return std::sqrt(x.value_); }
  friend BoostReal fmod(BoostReal x, BoostReal y) { return std::fmod(x.value_, y.value_); }
  friend BoostReal ldexp(BoostReal x, int e) { return std::ldexp(x.value_, e); }
  friend BoostReal frexp(BoostReal x, int* e) { return std::frexp(x.value_, e); }
  friend BoostReal modf(BoostReal x, BoostReal* whole) {
    long double w = 0;
    const long double fraction = std::modf(x.value_, &w);
    *whole = w;
    return fraction;
  }

  // The program's own.
  friend BoostReal exp(BoostReal x) { return elementary::Exp(x.value_); }
  friend BoostReal expm1(BoostReal x) { return elementary::Expm1(x.value_); }
  friend BoostReal log(BoostReal x) { return elementary::Log(x.value_); }
  friend BoostReal log1p(BoostReal x) { return elementary::Log1p(x.value_); }
  friend BoostReal log10(BoostReal x) { return elementary::Log10(x.value_); }
  friend BoostReal pow(BoostReal x, BoostReal y) { return elementary::Pow(x.value_, y.value_); }
  friend BoostReal sin(BoostReal x) { return elementary::Sin(x.value_); }
  friend BoostReal cos(BoostReal x) { return elementary::Cos(x.value_); }
  friend BoostReal tan(BoostReal x) { return elementary::Tan(x.value_); }
  friend BoostReal asin(BoostReal x) { return elementary::Asin(x.value_); }
  friend BoostReal acos(BoostReal x) { return elementary::Acos(x.value_); }
  friend BoostReal atan(BoostReal x) { return elementary::Atan(x.value_); }
  friend BoostReal atan2(BoostReal y, BoostReal x) { return elementary::Atan2(y.value_, x.value_); }
  friend BoostReal sinh(BoostReal x) { return elementary::Sinh(x.value_); }
  friend BoostReal cosh(BoostReal x) { return elementary::Cosh(x.value_); }
  friend BoostReal tanh(BoostReal x) { return elementary::Tanh(x.value_); }

  friend std::ostream& operator<<(std::ostream& out, BoostReal x) { return out << x.value_; }

 private:
  long double value_ = 0;
};

}  // namespace avalanche

template <>
class std::numeric_limits<avalanche::BoostReal> {
  using Base = std::numeric_limits<long double>;
  using Real = avalanche::BoostReal;

 public:
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool has_signaling_NaN = Base::has_signaling_NaN;
  static constexpr std::float_denorm_style has_denorm = Base::has_denorm;
  static constexpr bool has_denorm_loss = Base::has_denorm_loss;
  static constexpr std::float_round_style round_style = Base::round_style;
  static constexpr bool is_iec559 = false;
  static constexpr bool is_bounded = true;
  static constexpr bool is_modulo = false;
  static constexpr int digits = Base::digits;
  static constexpr int digits10 = Base::digits10;
  static constexpr int max_digits10 = Base::max_digits10;
  static constexpr int radix = Base::radix;
  static constexpr int min_exponent = Base::min_exponent;
  static constexpr int min_exponent10 = Base::min_exponent10;
  static constexpr int max_exponent = Base::max_exponent;
  static constexpr int max_exponent10 = Base::max_exponent10;
  static constexpr bool traps = Base::traps;
  static constexpr bool tinyness_before = Base::tinyness_before;
  static constexpr Real min() noexcept { return Base::min(); }
  static constexpr Real lowest() noexcept { return Base::lowest(); }
  static constexpr Real max() noexcept { return Base::max(); }
  static constexpr Real epsilon() noexcept { return Base::epsilon(); }
  static constexpr Real round_error() noexcept { return Base::round_error(); }
  static constexpr Real infinity() noexcept { return Base::infinity(); }
  static constexpr Real quiet_NaN() noexcept { return Base::quiet_NaN(); }
  static constexpr Real signaling_NaN() noexcept { return Base::signaling_NaN(); }
  static constexpr Real denorm_min() noexcept { return Base::denorm_min(); }
};

#endif  // AVALANCHE_CORE_JUDGING_BOOST_REAL_H_
