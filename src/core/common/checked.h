// Overflow- and range-checked integer helpers: every arithmetic step of the
// program that could leave the signed 32-bit range goes through these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common/errors.h"

namespace avalanche {

// a + b, a - b and a * b in signed 32-bit arithmetic; IntOverflowError when
// the exact result does not fit.
inline int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t result;
  if (__builtin_add_overflow(a, b, &result)) throw IntOverflowError();
  return result;
}
inline int32_t CheckedSub(int32_t a, int32_t b) {
  int32_t result;
  if (__builtin_sub_overflow(a, b, &result)) throw IntOverflowError();
  return result;
}
inline int32_t CheckedMul(int32_t a, int32_t b) {
  int32_t result;
  if (__builtin_mul_overflow(a, b, &result)) throw IntOverflowError();
  return result;
}

// Truncating division; DivByZeroError for b = 0, IntOverflowError for
// INT32_MIN / -1.
inline int32_t CheckedDiv(int32_t a, int32_t b) {
  if (b == 0) throw DivByZeroError();
  if (a == INT32_MIN && b == -1) throw IntOverflowError();
  return a / b;
}

// value, when lo <= value <= hi; RangeError otherwise.
template <typename T>
inline T RangeChecked(T value, T lo, T hi) {
  if (value < lo || value > hi) throw RangeError();
  return value;
}

// A value narrowed to Narrow; RangeError when it does not fit.
template <typename Narrow, typename Wide>
inline Narrow NarrowChecked(Wide value) {
  const auto narrowed = static_cast<Narrow>(value);
  if (static_cast<Wide>(narrowed) != value || ((value < Wide{}) != (narrowed < Narrow{}))) {
    throw RangeError();
  }
  return narrowed;
}

}  // namespace avalanche
