// Elementary functions computed by the program itself, from + - * /, sqrt
// and exact steps (frexp, ldexp, floor) alone.
//
// The run-time libraries' own exp, log, sin, pow... are accurate, but each
// rounds its last bit its own way: glibc's and MinGW's long double forms
// differ on about one argument in five. The ideal figures and the p-values
// lose digits to cancellation, so those last bits reached the printed
// digits, and a run on Windows printed other digits than the same run on
// Linux. Every computation of the judging goes through these functions (or
// through Boost.Math over BoostReal, whose functions are these), so that
// every x86-64 build gives the same bits.
//
// Promises, for the long double forms, over every finite argument: the
// result is within 3 units in the last place of the exact value (the
// known-answer tests hold them to that), and special values (NaN,
// infinities, signed zeros, overflow, underflow) follow C's rules. Sin, Cos
// and Tan are that accurate for |x| < 2^32 · π/2 and merely deterministic
// beyond. Pow carries y ln x to about 2^-69 of itself, so that it holds its
// bound for any size of result. The double
// forms are the long double results rounded to double, except Exp, which
// is worked out in doubles to within a unit of that.
#ifndef AVALANCHE_CORE_JUDGING_ELEMENTARY_H_
#define AVALANCHE_CORE_JUDGING_ELEMENTARY_H_

#include <complex>

namespace avalanche::elementary {

long double Exp(long double x);
long double Expm1(long double x);
long double Exp2(long double x);
long double Log(long double x);
long double Log1p(long double x);
long double Log2(long double x);
long double Log10(long double x);
long double Pow(long double x, long double y);
long double Sin(long double x);
long double Cos(long double x);
long double Tan(long double x);
long double Atan(long double x);
long double Atan2(long double y, long double x);
long double Asin(long double x);
long double Acos(long double x);
long double Sinh(long double x);
long double Cosh(long double x);
long double Tanh(long double x);
long double Hypot(long double x, long double y);

double Exp(double x);
double Expm1(double x);
double Exp2(double x);
double Log(double x);
double Log1p(double x);
double Log2(double x);
double Log10(double x);
double Pow(double x, double y);
double Sin(double x);
double Cos(double x);
double Tan(double x);
double Atan(double x);
double Atan2(double y, double x);
double Asin(double x);
double Acos(double x);
double Sinh(double x);
double Cosh(double x);
double Tanh(double x);
double Hypot(double x, double y);

// The principal logarithm, log |z| + i arg z. Where |z|² is within a factor
// of 2 of 1, log |z| is worked out from |z|² - 1 and is within 2^-62 of the
// exact value, absolutely.
std::complex<long double> Log(std::complex<long double> z);
std::complex<double> Log(std::complex<double> z);

template <class T>
T Abs(std::complex<T> z) {
  return Hypot(z.real(), z.imag());
}

template <class T>
T Arg(std::complex<T> z) {
  return Atan2(z.imag(), z.real());
}

// cos x + i sin x, from one reduction of x: the same bits as Cos(x) and
// Sin(x) taken apart.
std::complex<long double> Cis(long double x);
std::complex<double> Cis(double x);

// modulus · (cos angle + i sin angle).
template <class T>
std::complex<T> Polar(T modulus, T angle) {
  const std::complex<T> unit = Cis(angle);
  return {modulus * unit.real(), modulus * unit.imag()};
}

}  // namespace avalanche::elementary

#endif  // AVALANCHE_CORE_JUDGING_ELEMENTARY_H_
