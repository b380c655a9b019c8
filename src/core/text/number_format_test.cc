#include "core/text/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace avalanche {
namespace {

TEST(FormatGeneralTest, FifteenSignificantDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {0.03125, "0.03125"},
      {0.0625, "0.0625"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {0.05, "0.05"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1E-5"},
      {0.000015, "1.5E-5"},
      {64.0, "64"},
      {37.1294791666667, "37.1294791666667"},
      {1e15 - 1, "999999999999999"},
      {1e15, "1E15"},
      {1.5e20, "1.5E20"},
      {123456789012345678.0, "1.23456789012346E17"},
      {-0.25, "-0.25"},
      {-1e-7, "-1E-7"},
      {1.0, "1"},
      {0.9999999999999999, "1"},  // rounds up to the next power of ten
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      // Exactly halfway at the 15th digit: away from zero, not to even.
      {26829.0 / 65536, "0.409378051757813"},
      {373.0 / 262144, "0.00142288208007813"},
      {-26829.0 / 65536, "-0.409378051757813"},
      {5.0 / 1024, "0.0048828125"},  // fewer than 16 digits: nothing to round
      // 1619946.7631683349609375: rounded to 17 digits it would look halfway.
      {424659324284.0 / 262144, "1619946.76316833"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGeneral(c.value, '.'), c.text) << c.text;
}

TEST(FormatGeneralTest, DecimalSeparatorAndSpecialValues) {
  EXPECT_EQ(FormatGeneral(0.5, ','), "0,5");
  EXPECT_EQ(FormatGeneral(1.5e20, ','), "1,5E20");
  EXPECT_EQ(FormatGeneral(64.0, ','), "64");
  EXPECT_EQ(FormatGeneral(std::nan(""), '.'), "NAN");
  EXPECT_EQ(FormatGeneral(-std::numeric_limits<double>::infinity(), '.'), "-INF");
}

// The digits and exponent printf gives for %.14e, which rounds the exact
// value to even; "" when the value lies exactly halfway, where the two differ.
std::string PrintfDigitsUnlessTie(double value) {
  char exact[800];
  std::snprintf(exact, sizeof exact, "%.780e", std::fabs(value));
  const char* tail = exact + 16;
  if (*tail == '5' && std::strspn(tail + 1, "0") == std::strcspn(tail + 1, "e")) return "";
  char rounded[40];
  std::snprintf(rounded, sizeof rounded, "%.14e", std::fabs(value));
  return rounded;
}

// The same digits and exponent read back from the report's text.
std::string DigitsOf(const std::string& text) {
  std::string digits;
  int exponent = 0;
  bool seen_separator = false;
  bool leading = true;
  size_t i = text[0] == '-' ? 1 : 0;
  for (; i < text.size() && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      seen_separator = true;
    } else if (leading && text[i] == '0') {
      if (seen_separator) --exponent;
    } else {
      leading = false;
      digits += text[i];
      if (!seen_separator) ++exponent;
    }
  }
  if (i < text.size()) exponent += std::stoi(text.substr(i + 1));
  digits.resize(15, '0');
  char out[40];
  std::snprintf(out, sizeof out, "%c.%se%+03d", digits[0], digits.c_str() + 1, exponent - 1);
  return out;
}

// Away from ties the text carries the correctly rounded digits, over the
// whole range of doubles and over count ratios such as the figures are.
TEST(FormatGeneralTest, AgreesWithPrintfExceptOnTies) {
  std::mt19937_64 random(20261223);
  std::vector<double> values;
  for (int i = 0; i < 5000; ++i) {
    const uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value) && value != 0) values.push_back(value);
    values.push_back(static_cast<double>(random() % 100000000) /
                     static_cast<double>(1 + random() % 10000000));
    values.push_back(std::ldexp(static_cast<double>(random() % (uint64_t{1} << 40)),
                                -static_cast<int>(random() % 40)));
  }
  for (const double value : values) {
    if (value == 0) continue;
    const std::string expected = PrintfDigitsUnlessTie(value);
    if (expected.empty()) continue;
    ASSERT_EQ(DigitsOf(FormatGeneral(value, '.')), expected) << FormatGeneral(value, '.');
  }
}

}  // namespace
}  // namespace avalanche
