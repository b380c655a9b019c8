#!/usr/bin/env bash
# Compares the Windows build of avalanche-cli, run under wine, with the Linux
# build byte for byte, over the runs of compare-outputs.sh: the report lines
# on standard output, --json (without elapsed_seconds, the one field that
# differs from run to run, cut out of the text so the rest stays byte for
# byte), and for the judged runs the --bic --verdict text, its JSON, the
# --matrices JSON and the --report file; then a few runs under Russian
# regional settings. Each wine run has a timeout.
# Usage: scripts/compare-windows.sh LINUX_AVALANCHE_CLI WINDOWS_AVALANCHE_CLI_EXE
set -euo pipefail
[ $# -eq 2 ] || {
  echo "usage: $0 LINUX_AVALANCHE_CLI WINDOWS_AVALANCHE_CLI_EXE" >&2
  exit 2
}
linux=$(realpath "$1") windows=$(realpath "$2")
# wine64 itself: the wrapper /usr/bin/wine adds a warning about 32-bit wine
# to standard error.
wine=$(command -v wine64 || ls /usr/lib/wine/wine64 2>/dev/null || command -v wine || true)
[ -n "$wine" ] || { echo "$0: wine is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
export WINEDEBUG=${WINEDEBUG:--all}
# One wine server for every run, instead of one started per program.
wineserver -p 120 2>/dev/null || true

# The run tables of compare-outputs.sh, read from it so both stay one list.
source_table() {
  sed -n "/^$1=(/,/^)/p" "$(dirname "$0")/compare-outputs.sh"
}
eval "$(source_table runs)"
eval "$(source_table judged)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
# The timing lines and field, the only output that differs from run to run.
untimed() {
  sed -E -e '/^Elapsed/d' -e 's/"elapsed_seconds": ?[0-9.eE+-]+,?//' "$@"
}
# A run in the side's own folder, so that both write the same names.
run_side() {
  local side=$1
  shift
  if [ "$side" = linux ]; then
    (cd "$work/linux" && timeout 120 "$linux" "$@")
  else
    # wine now and then fails to start a program (a CreateProcess error, a
    # server that is not up yet); a run that fails is run again, up to three
    # times in all, so that only a failure of the program itself remains.
    local attempt status=0
    for attempt in 1 2 3; do
      status=0
      (cd "$work/windows" && timeout 120 "$wine" "$windows" "$@") >"$work/attempt" 2>&1 ||
        status=$?
      [ "$status" -eq 0 ] && break
      [ "$attempt" -lt 3 ] && echo "status $status: $*" >>"$work/retried"
    done
    cat "$work/attempt"
    return "$status"
  fi
}
differ=0
compare() {
  local what=$1
  shift
  for file in "$@"; do
    cmp -s "linux/$file" "windows/$file" && continue
    echo "differs: $what ($file)"
    diff <(untimed "linux/$file" | head -c 100000) <(untimed "windows/$file" | head -c 100000) |
      head -6 || true
    differ=$((differ + 1))
    return
  done
}
for run in "${runs[@]}"; do
  eval "args=($run)"
  for side in linux windows; do
    cd "$work/$side"
    run_side "$side" "${args[@]}" >raw 2>&1 || echo "exit $?" >>raw
    untimed raw >txt
    run_side "$side" "${args[@]}" --json >raw 2>&1 || echo "exit $?" >>raw
    untimed raw >json
  done
  cd "$work"
  compare "$run" txt json
done
for run in "${judged[@]}"; do
  eval "args=($run)"
  for side in linux windows; do
    cd "$work/$side"
    rm -f matrices.json report.txt
    run_side "$side" "${args[@]}" --bic --verdict --matrices matrices.json --report report.txt \
      >raw 2>&1 || echo "exit $?" >>raw
    untimed raw >txt
    run_side "$side" "${args[@]}" --bic --verdict --json >raw 2>&1 || echo "exit $?" >>raw
    untimed raw >json
  done
  cd "$work"
  compare "$run --bic --verdict" txt json matrices.json report.txt
done
# Under Russian regional settings, as many users have them: LC_ALL on Linux;
# under wine, the locale the wine process starts in is the user's regional
# settings. The figures take a decimal comma in the report lines, the
# --report file, the verdict lines and the JSON's report.
comma_runs=(
  "--primitive IDEA --blocks 200 --keys 2"
  "--primitive GOST --blocks 300 --keys 2 --rounds 1-4"
  "--primitive \"Serpent(full)\" --blocks 100 --keys 2 --rounds 3 --verdict"
)
for run in "${comma_runs[@]}"; do
  eval "args=($run)"
  for side in linux windows; do
    cd "$work/$side"
    rm -f report.txt
    LC_ALL=ru_RU.UTF-8 run_side "$side" "${args[@]}" --report report.txt >raw 2>&1 ||
      echo "exit $?" >>raw
    untimed raw >txt
    LC_ALL=ru_RU.UTF-8 run_side "$side" "${args[@]}" --json >raw 2>&1 || echo "exit $?" >>raw
    untimed raw >json
  done
  cd "$work"
  grep -q '0,' linux/txt || { echo "LC_ALL=ru_RU.UTF-8 gives no decimal comma on Linux" >&2; exit 2; }
  compare "LC_ALL=ru_RU.UTF-8 $run" txt json report.txt
done
if [ -s "$work/retried" ]; then
  echo "wine runs that failed and were run again:"
  cat "$work/retried"
fi
echo "$((${#runs[@]} + ${#judged[@]} + ${#comma_runs[@]})) runs, $differ differ"
[ "$differ" -eq 0 ]
