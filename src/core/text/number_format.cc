#include "core/text/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace avalanche {
namespace {

// A double is a dyadic fraction whose decimal expansion ends within 767
// significant digits, so this many digits after the first are exact.
constexpr int kExactDigits = 767;

}  // namespace

std::string FormatGeneral(double value, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  // The exact value as d.ddd...e[+-]x (std::to_chars ignores the C locale).
  // It is rounded here by hand rather than by asking for 15 digits, because
  // std::to_chars rounds an exact tie to even and a tie must go away from
  // zero, as when the report is checked by hand.
  std::array<char, kExactDigits + 16> buffer{};
  const std::to_chars_result exact =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                    std::chars_format::scientific, kExactDigits);
  if (exact.ec != std::errc()) std::abort();  // the buffer holds every double
  const char* const mark = std::find(buffer.data(), exact.ptr, 'e');
  std::string digits(1, buffer[0]);
  digits.append(buffer.data() + 2, 14);
  int e = 0;
  const char* exponent = mark + 1;
  if (*exponent == '+') ++exponent;
  std::from_chars(exponent, exact.ptr, e);
  e += 1;
  // The digits are exact, so a 16th digit of 5 or more means halfway or
  // beyond: both go up.
  if (buffer[16] >= '5') {
    auto digit = digits.rbegin();
    for (; digit != digits.rend() && *digit == '9'; ++digit) *digit = '0';
    if (digit == digits.rend()) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++e;
    } else {
      ++*digit;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text = value < 0 ? "-" : "";
  if (e > 15 || e < -3) {
    text += digits[0];
    if (digits.size() > 1) {
      text += decimal_separator;
      text.append(digits, 1);
    }
    text += 'E';
    if (e - 1 < 0) text += '-';
    text += std::to_string(std::abs(e - 1));
  } else if (e <= 0) {
    text += '0';
    text += decimal_separator;
    text.append(static_cast<size_t>(-e), '0');
    text += digits;
  } else {
    const auto whole = static_cast<size_t>(e);
    if (digits.size() <= whole) {
      text += digits;
      text.append(whole - digits.size(), '0');
    } else {
      text.append(digits, 0, whole);
      text += decimal_separator;
      text.append(digits, whole);
    }
  }
  return text;
}

}  // namespace avalanche
