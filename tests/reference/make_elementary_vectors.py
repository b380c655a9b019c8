#!/usr/bin/env python3
"""Writes tests/vectors/elementary.vec: known answers of the elementary
functions of src/core/judging/elementary.h, worked out with mpmath at 300
bits and rounded to long double (64-bit significand) once.

Arguments and answers are exact hexadecimal floats, 0x<digits>p<exponent>,
which strtold reads without rounding. The points are the edges of each
function's reductions and ranges, and random ones from a fixed seed.

Needs python3-mpmath. Run from the repository's root:
  python3 tests/reference/make_elementary_vectors.py > tests/vectors/elementary.vec
"""
import random

import mpmath
from mpmath import mpf

mpmath.mp.prec = 300
rng = random.Random(20261226)


def to_long_double(x):
    """x rounded to the nearest long double."""
    x = mpf(x)
    least = mpf(2) ** -16445  # the least subnormal, its spacing
    if abs(x) < mpf(2) ** -16382:
        return mpmath.nint(x / least) * least
    with mpmath.workprec(64):
        return +x


def hex_float(x):
    if x == 0:
        return "0x0p0"
    man, exp = mpf(x).man_exp
    sign = "-" if x < 0 else ""
    return f"{sign}0x{abs(man):X}p{exp}"


def log_uniform(low, high, signed=False):
    x = mpmath.exp(mpmath.log(low) + (mpmath.log(high) - mpmath.log(low)) * mpf(rng.random()))
    if signed and rng.random() < 0.5:
        x = -x
    return to_long_double(x)


def uniform(low, high):
    return to_long_double(mpf(low) + (mpf(high) - mpf(low)) * mpf(rng.random()))


def both_signs(values):
    return [v for x in values for v in (mpf(x), -mpf(x))]


pi = mpmath.pi
ln2 = mpmath.log(2)
tiny = [mpf(2) ** -70, mpf(2) ** -40, mpf(2) ** -33, mpf("1e-10")]
functions = {
    "exp": (mpmath.exp, [mpf(0)] + both_signs(tiny + [ln2 / 2, ln2 / 2 + mpf(2) ** -20, 0.1, 1, 10,
                                                  100, 700, 1000, 11000])
            + [mpf(11356.5), mpf(-11355), mpf(-11390)]
            + [uniform(-1, 1) for _ in range(30)] + [uniform(-11350, 11350) for _ in range(30)]),
    "expm1": (mpmath.expm1, both_signs(tiny + [ln2 / 2, ln2 / 2 + mpf(2) ** -20, 0.7, 2, 44, 45])
              + [mpf(60), mpf(11000), mpf(-60)]
              + [uniform(-1, 1) for _ in range(30)] + [uniform(-50, 50) for _ in range(30)]),
    "exp2": (lambda x: mpf(2) ** x, [mpf(0.5), mpf(-0.5), mpf(1), mpf(10.3), mpf(-16440.25),
                                      mpf(16383.5)] + [uniform(-16000, 16000) for _ in range(20)]),
    "log": (mpmath.log, [mpf(1), 1 + mpf(2) ** -63, 1 - mpf(2) ** -64, mpf(0.5), mpf(2),
                         mpmath.sqrt(0.5) + mpf(2) ** -60, mpmath.sqrt(0.5) - mpf(2) ** -60,
                         mpf("1e-4000"), mpf(2) ** -16000, mpf("1e4000")]
            + [log_uniform("1e-4900", "1e4900") for _ in range(30)]
            + [uniform(0.5, 2) for _ in range(30)]),
    "log1p": (mpmath.log1p, both_signs(tiny + [0.25]) + [mpf(-0.29), mpf(-0.3), mpf(0.414),
                                                         mpf(0.42), mpf(-0.999), mpf(1),
                                                         mpf("1e10"), mpf("1e300")]
              + [uniform(-0.9, 1) for _ in range(30)]
              + [log_uniform("1e-20", "1e20") for _ in range(30)]),
    "log2": (lambda x: mpmath.log(x, 2), [mpf(2) ** 10, mpf(2) ** -300, mpf(3), mpf(0.75)]
             + [log_uniform("1e-4900", "1e4900") for _ in range(20)]
             + [uniform(0.5, 2) for _ in range(10)]),
    "log10": (mpmath.log10, [mpf(10) ** 5, mpf("1e-300"), mpf(2), mpf(0.3)]
              + [log_uniform("1e-4900", "1e4900") for _ in range(20)]
              + [uniform(0.5, 2) for _ in range(10)]),
    "sin": (mpmath.sin, [mpf(0)] + both_signs(tiny + [pi / 4, pi / 4 + mpf(2) ** -30, 1, 2, 3,
                                                      to_long_double(pi), 10, 100, 10000,
                                                      mpf("1e6"), mpf("1.7e7"), mpf("1e9")])
            + [uniform(-10, 10) for _ in range(30)] + [uniform(-1e7, 1e7) for _ in range(20)]),
    "cos": (mpmath.cos, [mpf(0)] + both_signs(tiny + [pi / 4, pi / 4 + mpf(2) ** -30, 1, 2, 3,
                                                      to_long_double(pi / 2), 10, 100, 10000,
                                                      mpf("1e6"), mpf("1.7e7"), mpf("1e9")])
            + [uniform(-10, 10) for _ in range(30)] + [uniform(-1e7, 1e7) for _ in range(20)]),
    "tan": (mpmath.tan, [mpf(0)] + both_signs(tiny + [pi / 4, 1, 1.5, 2, 3, 100, mpf("1e6")])
            + [uniform(-1.5, 1.5) for _ in range(20)]),
    "atan": (mpmath.atan, [mpf(0)] + both_signs(tiny + [mpf(1) / 16, mpf(1) / 8 + mpf(2) ** -40,
                                                        mpf(1) / 8 - mpf(2) ** -40, 0.5, 1, 2,
                                                        mpf("1e10"), mpf("1e300")])
             + [log_uniform("1e-5", "1e5", signed=True) for _ in range(30)]),
    "asin": (mpmath.asin, [mpf(0), mpf(1), mpf(-1)] + both_signs(tiny + [0.5, 1 - mpf(2) ** -40])
             + [uniform(-1, 1) for _ in range(20)]),
    "acos": (mpmath.acos, [mpf(0), mpf(1), mpf(-1)] + both_signs(tiny + [0.5, 1 - mpf(2) ** -40])
             + [uniform(-1, 1) for _ in range(20)]),
    "sinh": (mpmath.sinh, [mpf(0)] + both_signs(tiny + [0.5, 1, 5, 22, 23, 30, 100, 11000])
             + [uniform(-30, 30) for _ in range(20)]),
    "cosh": (mpmath.cosh, both_signs(tiny + [0.5, 0.999, 1, 5, 22, 23, 30, 100, 11000])
             + [uniform(-30, 30) for _ in range(20)]),
    "tanh": (mpmath.tanh, [mpf(0)] + both_signs(tiny + [0.5, 1, 5, 22, 23, 30])
             + [uniform(-30, 30) for _ in range(20)]),
}
two_argument = {
    "pow": (lambda x, y: mpmath.power(x, y),
            [(mpf(2), mpf(10)), (mpf(0.5), mpf(1000)), (mpf(10), mpf(-3)), (mpf(3), mpf(0.5)),
             (to_long_double(mpf("1.0001")), mpf("1e6")),
             (to_long_double(mpf("0.9999")), mpf("1e5")), (mpf(-2), mpf(3)), (mpf(-2), mpf(-64)),
             (mpf("1e300"), mpf(0.01)), (mpf(2), mpf(-16000)), (mpf(0.5), mpf(100000))]
            + [(uniform(0.01, 100), uniform(-50, 50)) for _ in range(30)]
            + [(uniform(0.999, 1.001), uniform(-1e6, 1e6)) for _ in range(20)]),
    "atan2": (mpmath.atan2,
              [(mpf(y), mpf(x)) for y in (1, -1, 3, -0.25) for x in (1, -1, 0.5, -7)]
              + [(mpf("1e-300"), mpf(1)), (mpf(1), mpf("1e-300")), (mpf(0.1), mpf(-0.1))]
              + [(uniform(-10, 10), uniform(-10, 10)) for _ in range(30)]),
    "hypot": (lambda x, y: mpmath.sqrt(x * x + y * y),
              [(mpf(3), mpf(4)), (mpf("1e-3000"), mpf("1e-3000")), (mpf("1e4000"), mpf("3e4000")),
               (mpf(1), mpf("1e-15")), (mpf(-5), mpf(12))]
              + [(uniform(-10, 10), uniform(-10, 10)) for _ in range(20)]),
}
complex_log_points = ([(mpf(1), mpf(0)), (mpf(0.6), mpf(0.8)), (mpf(-1), mpf("1e-10")),
                       (1 - mpf(2) ** -30, mpf(2) ** -20), (mpf(0), mpf(2)), (mpf(-3), mpf(-4)),
                       (mpf("1e-300"), mpf("1e-300"))]
                      + [(uniform(-2, 2), uniform(-2, 2)) for _ in range(20)])

print("# Known answers of the elementary functions of src/core/judging/elementary.h:")
print("# f names the function; x, and y for two arguments, are its arguments in the order")
print("# of the call (atan2: y, then x); out is the exact value rounded once to long")
print("# double; for clog, out and out_imag are log|z| and arg z of z = x + i y.")
print("# Written by tests/reference/make_elementary_vectors.py")
print("# from mpmath at 300 bits; do not edit by hand.")
for name, (function, points) in functions.items():
    for x in points:
        x = to_long_double(x)
        print(f"\nf = {name}\nx = {hex_float(x)}\nout = {hex_float(to_long_double(function(x)))}")
for name, (function, points) in two_argument.items():
    for x, y in points:
        x, y = to_long_double(x), to_long_double(y)
        print(f"\nf = {name}\nx = {hex_float(x)}\ny = {hex_float(y)}\n"
              f"out = {hex_float(to_long_double(function(x, y)))}")
for x, y in complex_log_points:
    x, y = to_long_double(x), to_long_double(y)
    value = mpmath.log(mpmath.mpc(x, y))
    print(f"\nf = clog\nx = {hex_float(x)}\ny = {hex_float(y)}\n"
          f"out = {hex_float(to_long_double(value.real))}\n"
          f"out_imag = {hex_float(to_long_double(value.imag))}")
