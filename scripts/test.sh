#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the core tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests of the threaded
# counting under ThreadSanitizer, then the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAVALANCHE_SANITIZE=ON \
  -DAVALANCHE_CORE_ONLY=ON -DAVALANCHE_WERROR="$werror" -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build build-asan --parallel --target core_tests
echo "== core tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-asan/src/core/core_tests --gtest_brief=1

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAVALANCHE_TSAN=ON \
  -DAVALANCHE_CORE_ONLY=ON -DAVALANCHE_WERROR="$werror" -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build build-tsan --parallel --target core_tests
echo "== threaded counting and ideal figures under TSan"
TSAN_OPTIONS=halt_on_error=1 build-tsan/src/core/core_tests --gtest_brief=1 \
  --gtest_filter='CollectAvalanche*:ParallelCounting*:BicCounts*:*ColumnCounters*:WorkerPool*:Sweep*:ExpectedAbs*:IdealFigures*'

echo "== all tests"
ctest --test-dir build --output-on-failure -j "$jobs"
