#!/usr/bin/env bash
# Fails when an object of the given static libraries calls one of the
# run-time library's transcendental functions (exp, log, sin, pow, lgamma...,
# in every precision), naming the object and the function. Their last bits
# differ from one run-time library to another, so outputs computed through
# them differ between platforms; src/core/judging/elementary.h has the
# program's own. Exact steps (sqrt, floor, ldexp, frexp, fmod) are allowed.
# Usage: scripts/check-library-math.sh NM LIBRARY...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 NM LIBRARY..." >&2; exit 2; }
nm=$1
shift
names='exp|expm1|exp2|exp10|log|log1p|log2|log10|logb|pow|sin|cos|sincos|tan|asin|acos|atan'
names+='|atan2|sinh|cosh|tanh|asinh|acosh|atanh|hypot|cbrt|lgamma|lgamma_r|tgamma|erf|erfc'
names+='|cabs|carg|clog|cexp|cpow|csqrt|csin|ccos'
found=0
for library in "$@"; do
  # nm -A prints "library:object: U name" per undefined symbol.
  hits=$("$nm" -A -u "$library" | grep -E " U ($names)[fl]?(@.*)?$" || true)
  if [ -n "$hits" ]; then
    echo "$hits"
    found=1
  fi
done
if [ "$found" -eq 1 ]; then
  echo "$0: the objects above call the run-time library's own functions" >&2
  exit 1
fi
echo "ok: no object of $# libraries calls the run-time library's transcendental functions"
