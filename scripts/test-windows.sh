#!/usr/bin/env bash
# The Windows build (preset windows, MinGW-w64) and its tests under wine:
# core_tests, cli_tests and example_tests, each binary one ctest test with a
# timeout, then scripts/compare-windows.sh against the Linux build in build/
# (made first when missing). scripts/setup.sh installs the cross compiler
# and wine. AVALANCHE_JOBS bounds the build and test jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${AVALANCHE_JOBS:-$(nproc)}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

for tool in x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null ||
  { echo "$0: wine64 is missing: run scripts/setup.sh" >&2; exit 1; }

# A wine prefix of the build's own, made once: no user's ~/.wine is touched.
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

cmake --preset windows -DAVALANCHE_WERROR="$werror" >/dev/null
cmake --build --preset windows --parallel "$jobs"
mkdir -p "$WINEPREFIX"
timeout 300 wineboot --init >/dev/null 2>&1 || true
# One server for every run, instead of one started per program.
wineserver -p 300 2>/dev/null || true

echo "== the Windows build's tests under wine"
ctest --preset windows -j "$jobs"

echo "== the Windows build's outputs against the Linux build's"
[ -x build/avalanche-cli ] || {
  cmake --preset release -DAVALANCHE_WERROR="$werror" >/dev/null
  cmake --build --preset release --parallel "$jobs" --target avalanche-cli
}
scripts/compare-windows.sh build/avalanche-cli build-windows/avalanche-cli.exe
