// The elementary functions against the known answers of
// tests/vectors/elementary.vec (mpmath at 300 bits), C's special values, and
// the double form of Exp, which has its own code, against the long double one.
#include "core/judging/elementary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/testing/vector_file.h"

namespace avalanche::elementary {
namespace {

using Ld = long double;

// The promise of elementary.h.
constexpr Ld kMostUnits = 3;

// Reads the hexadecimal literals of the vector file through strtold, which takes up to 64
// significant bits without rounding, so an answer arrives as it was written. Text that isn't
// wholly a number throws, which fails the test rather than comparing against a half-read value.
Ld ParseHex(const std::string& text) {
  char* end = nullptr;
  const Ld value = std::strtold(text.c_str(), &end);
  // An empty string leaves end at its start; a trailing character leaves it short of the
  // terminator, as "0x1p3z" would, read as 8 and stopped at the z.
  if (end == text.c_str() || *end != '\0') throw std::runtime_error("not a number: " + text);
  return value;
}

// |a - b| in units in the last place of b (of the least normal's spacing for
// subnormal b).
Ld UnitsApart(Ld a, Ld b) {
  // Equality comes first so that equal infinities count as no distance. It also takes 0 and -0 as
  // the same, so callers that care about the sign of a zero must look at it themselves.
  if (a == b) return 0;
  // Infinity exceeds every bound, so a NaN on either side, or on both, fails the comparison.
  if (!std::isfinite(a) || !std::isfinite(b)) return std::numeric_limits<Ld>::infinity();
  // The exponent is held at -16382 or above, where the spacing stops shrinking: for b = 1 the unit
  // is 2^-63, for b = 2^-16445 it is 2^(-16382 - 63) = 2^-16445. The same floor catches the huge
  // negative value ilogb gives for zero.
  const int exponent = std::max(std::ilogb(b), std::numeric_limits<Ld>::min_exponent - 1);
  return std::fabs(a - b) / std::ldexp(Ld{1}, exponent - (std::numeric_limits<Ld>::digits - 1));
}

using Function = std::function<Ld(Ld, Ld)>;

// Maps a name in the vectors and in the special values to the long double form; the Ld parameters
// pick that overload. Functions of one argument ignore the second. For atan2 the first argument is
// y, so its x column holds the ordinate. The complex logarithm has a result of another type and is
// handled apart.
const std::map<std::string, Function>& Functions() {
  // Built once and returned by reference: the test below compares an iterator from one call with
  // end() from another, which needs both to come from the same map.
  static const std::map<std::string, Function> functions = {
      {"exp", [](Ld x, Ld) { return Exp(x); }},
      {"expm1", [](Ld x, Ld) { return Expm1(x); }},
      {"exp2", [](Ld x, Ld) { return Exp2(x); }},
      {"log", [](Ld x, Ld) { return Log(x); }},
      {"log1p", [](Ld x, Ld) { return Log1p(x); }},
      {"log2", [](Ld x, Ld) { return Log2(x); }},
      {"log10", [](Ld x, Ld) { return Log10(x); }},
      {"pow", [](Ld x, Ld y) { return Pow(x, y); }},
      {"sin", [](Ld x, Ld) { return Sin(x); }},
      {"cos", [](Ld x, Ld) { return Cos(x); }},
      {"tan", [](Ld x, Ld) { return Tan(x); }},
      {"atan", [](Ld x, Ld) { return Atan(x); }},
      {"atan2", [](Ld y, Ld x) { return Atan2(y, x); }},
      {"asin", [](Ld x, Ld) { return Asin(x); }},
      {"acos", [](Ld x, Ld) { return Acos(x); }},
      {"sinh", [](Ld x, Ld) { return Sinh(x); }},
      {"cosh", [](Ld x, Ld) { return Cosh(x); }},
      {"tanh", [](Ld x, Ld) { return Tanh(x); }},
      {"hypot", [](Ld x, Ld y) { return Hypot(x, y); }},
  };
  return functions;
}

TEST(ElementaryTest, EveryKnownAnswerIsWithinItsBound) {
  const auto vectors = testing::ReadVectorFile(AVALANCHE_ELEMENTARY_VECTORS);
  std::map<std::string, int> checked;
  std::map<std::string, Ld> worst;
  for (const auto& vector : vectors) {
    const std::string& name = vector.At("f");
    const Ld x = ParseHex(vector.At("x"));
    // Functions of one argument have no y field; the 0 is ignored.
    const Ld y = vector.fields.count("y") != 0 ? ParseHex(vector.At("y")) : 0;
    const Ld out = ParseHex(vector.At("out"));
    // Two answers belong to this name, out for the real part and out_imag for the imaginary one.
    // It must leave the loop body before the lookup, which would not find it.
    if (name == "clog") {
      const std::complex<Ld> log = Log(std::complex<Ld>(x, y));
      // Where |z| is near 1, |z|² - 1 cancels: the real part is promised to
      // 2^-62 absolutely there.
      const Ld square = x * x + y * y;
      // The same interval in which the complex Log switches to Log1p.
      const bool near_one = square >= 0.5L && square <= 2;
      // Units alone would be too strict here: for |z|² = 1 + 2^-40 the logarithm is about 2^-41
      // and its unit about 2^-105, far below the 2^-62 promised.
      EXPECT_TRUE(UnitsApart(log.real(), out) <= kMostUnits ||
                  (near_one && std::fabs(log.real() - out) <= 0x1p-62L))
          << "line " << vector.line << ": " << log.real() << " against " << out;
      EXPECT_LE(UnitsApart(log.imag(), ParseHex(vector.At("out_imag"))), kMostUnits)
          << "line " << vector.line;
      ++checked[name];
      continue;
    }
    const auto function = Functions().find(name);
    // Must stop the test, since the next line dereferences the iterator.
    ASSERT_NE(function, Functions().end()) << "line " << vector.line << ": no function " << name;
    const Ld result = function->second(x, y);
    const Ld units = UnitsApart(result, out);
    EXPECT_LE(units, kMostUnits) << "line " << vector.line << ": " << name << "(" << vector.At("x")
                                 << ") = " << result << ", not " << out;
    worst[name] = std::max(worst[name], units);
    ++checked[name];
  }
  // Every function has its answers in the file.
  for (const auto& [name, function] : Functions()) EXPECT_GE(checked[name], 10) << name;
  // Not in Functions(), so the loop above doesn't count it. A name with no vectors reads as 0 here
  // and fails.
  EXPECT_GE(checked["clog"], 10);
  for (const auto& [name, units] : worst) {
    std::cout << name << ": at most " << units << " units apart\n";
  }
}

constexpr Ld kInf = std::numeric_limits<Ld>::infinity();
constexpr Ld kNaN = std::numeric_limits<Ld>::quiet_NaN();

struct SpecialValue {
  // A key of Functions(); an unknown one makes at() throw.
  const char* function;
  Ld x;
  Ld y;
  Ld expected;  // NaN for NaN; zeros and infinities with their signs
};

// C's rules for the special cases (C17 Annex F).
const SpecialValue kSpecialValues[] = {
    {"exp", kNaN, 0, kNaN},
    {"exp", kInf, 0, kInf},
    {"exp", -kInf, 0, 0},
    {"exp", 20000, 0, kInf},
    {"exp", -20000, 0, 0},
    {"expm1", -kInf, 0, -1},
    {"expm1", kInf, 0, kInf},
    {"expm1", -0.0L, 0, -0.0L},
    {"exp2", 16384, 0, kInf},
    {"exp2", -16445, 0, 0x1p-16445L},
    {"exp2", 3, 0, 8},
    {"log", 0, 0, -kInf},
    {"log", -0.0L, 0, -kInf},
    {"log", -1, 0, kNaN},
    {"log", kInf, 0, kInf},
    {"log", 1, 0, 0},
    {"log", 0x1p-16445L, 0, -11398.80538430830061358L},
    {"log1p", -1, 0, -kInf},
    {"log1p", -2, 0, kNaN},
    {"log1p", -0.0L, 0, -0.0L},
    {"log2", 0x1p-300L, 0, -300},
    {"log2", 1024, 0, 10},
    {"log10", 0, 0, -kInf},
    {"pow", kNaN, 0, 1},
    {"pow", 1, kNaN, 1},
    {"pow", 0, -1, kInf},
    {"pow", -0.0L, -1, -kInf},
    {"pow", -0.0L, -2, kInf},
    {"pow", -0.0L, 3, -0.0L},
    {"pow", 0, 2.5L, 0},
    {"pow", -2, 0.5L, kNaN},
    {"pow", -1, kInf, 1},
    {"pow", 0.5L, kInf, 0},
    {"pow", 0.5L, -kInf, kInf},
    {"pow", 2, -kInf, 0},
    {"pow", -kInf, 3, -kInf},
    {"pow", -kInf, -3, -0.0L},
    {"pow", -kInf, 2, kInf},
    {"pow", kInf, -0.5L, 0},
    {"pow", -2, 3, -8},
    {"pow", 2, -16445, 0x1p-16445L},
    {"pow", 10, 1000000, kInf},
    {"pow", 0.25L, 100000, 0},
    {"sin", kInf, 0, kNaN},
    {"sin", -0.0L, 0, -0.0L},
    {"cos", -kInf, 0, kNaN},
    {"cos", 0, 0, 1},
    {"tan", kNaN, 0, kNaN},
    {"atan", kInf, 0, 0xC90FDAA22168C235p-63L},
    {"atan", -0.0L, 0, -0.0L},
    {"atan2", 0, -0.0L, 0xC90FDAA22168C235p-62L},
    {"atan2", -0.0L, -0.0L, -0xC90FDAA22168C235p-62L},
    {"atan2", 0, 0, 0},
    {"atan2", -0.0L, 1, -0.0L},
    {"atan2", 1, 0, 0xC90FDAA22168C235p-63L},
    {"atan2", kInf, -kInf, 0x96CBE3F9990E91A8p-62L},
    {"atan2", -1, -kInf, -0xC90FDAA22168C235p-62L},
    {"atan2", kNaN, 1, kNaN},
    {"asin", 1.5L, 0, kNaN},
    {"acos", -1, 0, 0xC90FDAA22168C235p-62L},
    {"acos", 1, 0, 0},
    {"sinh", -kInf, 0, -kInf},
    {"sinh", -0.0L, 0, -0.0L},
    {"cosh", -kInf, 0, kInf},
    {"cosh", 0, 0, 1},
    {"tanh", -kInf, 0, -1},
    {"tanh", -0.0L, 0, -0.0L},
    {"hypot", kInf, kNaN, kInf},
    {"hypot", kNaN, -kInf, kInf},
    {"hypot", kNaN, 1, kNaN},
    {"hypot", 0, -0.0L, 0},
    {"hypot", 0x1p16000L, 0x1p16000L, 0xB504F333F9DE6484p15937L},
};

TEST(ElementaryTest, SpecialValuesFollowC) {
  for (const SpecialValue& special : kSpecialValues) {
    const Ld result = Functions().at(special.function)(special.x, special.y);
    SCOPED_TRACE(std::string(special.function) + "(" + std::to_string(special.x) + ", " +
                 std::to_string(special.y) + ") = " + std::to_string(result));
    // NaN is unequal even to itself, so it can't go through the comparisons below.
    if (std::isnan(special.expected)) {
      EXPECT_TRUE(std::isnan(result));
    } else if (std::isinf(special.expected) || special.expected == 0) {
      EXPECT_EQ(result, special.expected);
      // 0 == -0 holds, so only the sign bit tells them apart.
      EXPECT_EQ(std::signbit(result), std::signbit(special.expected));
    } else {
      EXPECT_LE(UnitsApart(result, special.expected), kMostUnits);
    }
  }
}

// Cis shares one reduction between the cosine and the sine; it must give
// the bits of Cos and Sin taken apart, in both precisions, at every quadrant,
// at the edges of the reductions and at the special values.
TEST(ElementaryTest, CisGivesTheBitsOfCosAndSin) {
  // A fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 random(20261226);
  // The near range gives k from -6 to 6, so negative multiples of π/2 are met too; the far one
  // takes k into the millions.
  std::uniform_real_distribution<double> near(-10, 10);
  std::uniform_real_distribution<double> far(-1e7, 1e7);
  // ±π/4 is the last argument taken without a reduction, and 2^70 is past 2^62, where fmod comes
  // first.
  std::vector<Ld> points = {
      0,    -0.0L, 0x1p-70L, 0xC90FDAA22168C235p-64L, -0xC90FDAA22168C235p-64L, 1e9L, 0x1p70L,
      kInf, -kInf, kNaN};
  for (int i = 0; i < 20000; ++i) {
    points.push_back(near(random));
    points.push_back(far(random));
  }
  // Takes two NaNs as equal and tells 0 from -0, for either precision.
  const auto same = [](auto a, auto b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
  };
  for (const Ld x : points) {
    const std::complex<Ld> unit = Cis(x);
    ASSERT_TRUE(same(unit.real(), Cos(x)) && same(unit.imag(), Sin(x))) << static_cast<double>(x);
    const auto d = static_cast<double>(x);
    const std::complex<double> unit_d = Cis(d);
    ASSERT_TRUE(same(unit_d.real(), Cos(d)) && same(unit_d.imag(), Sin(d))) << d;
  }
}

// The double forms round the long double ones, but Exp(double) is worked out
// in doubles: it must stay within one unit of the long double result rounded,
// and keep C's special values and subnormal results.
TEST(ElementaryTest, ExpInDoublesIsWithinOneUnitOfTheLongDoubleOne) {
  std::mt19937_64 random(20261226);
  std::uniform_real_distribution<double> wide(-745.2, 709.8);
  // Only about 1 in 700 of the wide draws falls within ±1, hence a range of its own.
  std::uniform_real_distribution<double> narrow(-1, 1);
  const auto check = [](double x) {
    const double fast = Exp(x);
    const auto plain = static_cast<double>(Exp(static_cast<Ld>(x)));
    // Also settles equal infinities, so an infinity reaching the next line is a disagreement.
    if (plain == fast) return;
    ASSERT_TRUE(std::isfinite(fast) && std::isfinite(plain)) << x;
    const double unit =
        plain == 0 ? std::numeric_limits<double>::denorm_min()
                   : std::nextafter(plain, std::numeric_limits<double>::infinity()) - plain;
    // A failed assertion returns from the lambda only, and the remaining points are still tried.
    ASSERT_LE(std::fabs(fast - plain), unit) << "x = " << x;
  };
  for (int i = 0; i < 200000; ++i) {
    check(wide(random));
    check(narrow(random));
  }
  // The edges: both ends of the range, subnormal results, and reductions'
  // halfway points.
  for (const double x : {709.78, 709.7827128933839, -708.39, -708.4, -740.0, -745.13, -745.1332,
                         0.34657359027997264, -0.34657359027997264, 1e-300, -1e-300, 0.0}) {
    // -708.39 and -708.4 lie on either side of the least normal result. -0.34657... is -ln2/2,
    // giving n = -32 and so k = -1, j = 32, which tests the floor of a negative n.
    check(x);
  }
  // Checked against fixed values, because check would accept an error that both forms share.
  EXPECT_EQ(Exp(709.79), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Exp(-745.14), 0.0);
  EXPECT_EQ(Exp(-std::numeric_limits<double>::infinity()), 0.0);
  // check would reject a NaN as not finite, so it is tested here.
  EXPECT_TRUE(std::isnan(Exp(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(Exp(0.0), 1.0);
}

}  // namespace
}  // namespace avalanche::elementary
