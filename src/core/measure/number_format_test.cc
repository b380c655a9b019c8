/*
 * Checks FormatGeneral against fixed texts. The table covers rounding to 15 digits, both ends of
 * the plain notation range, signs, and the smallest and largest doubles; a second test covers the
 * separator, NaN and infinity.
 */
#include "core/measure/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace avalanche {
namespace {

// The neighbours 1e15 - 1 and 1e15, and 0.0001 and 0.00001, pin the exact points where the
// notation switches. Negative zero must lose its sign.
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
  };
  // Streaming the expected text shows which table row failed.
  for (const auto& c : cases) EXPECT_EQ(FormatGeneral(c.value, '.'), c.text) << c.text;
}

TEST(FormatGeneralTest, DecimalSeparatorAndSpecialValues) {
  EXPECT_EQ(FormatGeneral(0.5, ','), "0,5");
  EXPECT_EQ(FormatGeneral(1.5e20, ','), "1,5E20");
  // A whole number must come out without any separator.
  EXPECT_EQ(FormatGeneral(64.0, ','), "64");
  EXPECT_EQ(FormatGeneral(std::nan(""), '.'), "NAN");
  EXPECT_EQ(FormatGeneral(-std::numeric_limits<double>::infinity(), '.'), "-INF");
}

}  // namespace
}  // namespace avalanche
