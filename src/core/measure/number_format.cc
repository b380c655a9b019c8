/*
 * Writes a double as short text with up to 15 significant digits, in plain notation for moderate
 * sizes and with an exponent otherwise. The digits come from one rounded snprintf call; the rest
 * only places the separator, zeros and exponent.
 */
#include "core/measure/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace avalanche {

std::string FormatGeneral(double value, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  // d.dddddddddddddde[+-]x: 15 correctly rounded significant digits.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
  std::string digits;
  const char* p = buffer;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  // e counts the digits before the decimal point: 64 gives 2, and 0.05 gives -1, which means one
  // zero after the separator.
  const int e = std::atoi(p + 1) + 1;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text = value < 0 ? "-" : "";
  // 0.0001 has e = -3 and stays plain, while 0.00001 has -4 and becomes 1E-5.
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
