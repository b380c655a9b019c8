#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the core tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then under ThreadSanitizer,
# the whole suite, and last the Debian package, checked by lintian, installed,
# run and removed.
# AVALANCHE_JOBS bounds the build and test jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${AVALANCHE_JOBS:-$(nproc)}

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# The sanitizer presets build without Qt, which checks that the core and the
# command line do not need it.
cmake --preset asan --no-warn-unused-cli -DAVALANCHE_WERROR="$werror" >/dev/null
cmake --build --preset asan --parallel "$jobs"
echo "== core tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-asan/src/core/core_tests --gtest_brief=1

cmake --preset tsan --no-warn-unused-cli -DAVALANCHE_WERROR="$werror" >/dev/null
cmake --build --preset tsan --parallel "$jobs"
echo "== core tests under TSan"
TSAN_OPTIONS=halt_on_error=1 build-tsan/src/core/core_tests --gtest_brief=1

echo "== all tests"
ctest --preset release -j "$jobs"

# Tests whose outcome depends on permissions skip as root, who may write
# anything: as root, they run again as an ordinary user made for them.
if [ "$(id -u)" -eq 0 ]; then
  echo "== tests named *AsOrdinaryUser, as the user avalanche-test"
  id -u avalanche-test >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin avalanche-test
  for tests in build/src/core/core_tests build/src/gui/gui_tests; do
    [ -x "$tests" ] || continue
    log=$(mktemp)
    if ! setpriv --reuid=avalanche-test --regid=avalanche-test --clear-groups \
      env HOME=/nonexistent QT_QPA_PLATFORM=offscreen \
      "$tests" --gtest_filter='*AsOrdinaryUser' --gtest_brief=1 >"$log" 2>&1 ||
      grep -q SKIPPED "$log" || ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
      cat "$log" >&2
      echo "$tests: the ordinary user's tests failed, skipped or did not run" >&2
      exit 1
    fi
    grep '^\[  PASSED  \]' "$log"
    rm -f "$log"
  done
fi

echo "== the Debian package: built, checked by lintian, installed, run, removed"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
rm -f build/avalanche_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(echo build/avalanche_*.deb)
# Any error or warning fails (an accepted one would need a lintian override).
lintian --fail-on error,warning "$deb"
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=300)
scratch=$(mktemp -d)
trap '"${apt[@]}" remove avalanche >/dev/null; rm -rf "$scratch"' EXIT
"${apt[@]}" install "./$deb" >/dev/null
/usr/bin/avalanche-cli --version
/usr/bin/avalanche-cli --primitive GOST --rounds 4 --blocks 50 --keys 2 --heatmap "$scratch/h.png"
[ "$(head -c 4 "$scratch/h.png" | tail -c 3)" = PNG ]
[ "$(man -w avalanche-cli)" = /usr/share/man/man1/avalanche-cli.1.gz ]
bash packaging/manual_test.sh /usr/bin/avalanche-cli /usr/share/man/man1/avalanche-cli.1.gz
# bash-completion finds the completion when avalanche-cli is first completed.
loaded=$(bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader avalanche-cli; complete -p avalanche-cli')
[ "$loaded" = "complete -F _avalanche_cli avalanche-cli" ]
bash packaging/bash_completion_test.sh /usr/share/bash-completion/completions/avalanche-cli
"${apt[@]}" remove avalanche >/dev/null
trap 'rm -rf "$scratch"' EXIT
if dpkg-query -W -f='${Status}' avalanche 2>/dev/null | grep -q 'install ok installed'; then
  echo "avalanche is still installed after apt-get remove" >&2
  exit 1
fi
echo "$deb installed, ran and removed"
