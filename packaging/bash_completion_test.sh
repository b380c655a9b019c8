#!/usr/bin/env bash
# Checks the generated bash completion of avalanche-cli as bash uses it: the
# script registers itself, and the words it offers after a table of typed
# command lines.
# Usage: bash_completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
export LC_ALL=C
source "$1" || exit 1
failures=0

registered=$(complete -p avalanche-cli 2>&1)
if [ "$registered" != "complete -F _avalanche_cli avalanche-cli" ]; then
  echo "FAIL complete -p avalanche-cli: $registered"
  failures=$((failures + 1))
fi

cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
mkdir inputs
touch picture.png pairs.data inputs/keys.bin

# Completes the last word of the command line and compares the offered words.
expect() {
  local line=$1 want=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _avalanche_cli
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL '$line': got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

expect "avalanche-cli --thr" "--threads"
expect "avalanche-cli --json --ro" "--rounds"
expect "avalanche-cli --ver" "--verdict --version"
expect "avalanche-cli --verdict --al" "--alpha"
expect "avalanche-cli --alpha " ""
expect "avalanche-cli --seed " ""
expect "avalanche-cli --he" "--heatmap --heatmap-bic --help"
expect "avalanche-cli --primitive ser" 'Serpent\(full\)'
expect "avalanche-cli --primitive SKIP" 'SkipJack2 SkipJack\(Table\)'
expect "avalanche-cli --primitive Serpent\\(" 'Serpent\(full\)'
expect "avalanche-cli --primitive " 'GOST IDEA RC5 Serpent\(full\) SkipJack2 SkipJack\(Table\)'
# Every option that takes a path completes file names, and a folder's
# entries after its name.
path_options=(--primitive-lib --data --key-file --save-inputs --report --matrices --heatmap
  --heatmap-bic --plot)
for option in "${path_options[@]}"; do
  expect "avalanche-cli $option pic" "picture.png"
  expect "avalanche-cli --bic $option pa" "pairs.data"
  expect "avalanche-cli $option inputs/" "inputs/keys.bin"
done
expect "avalanche-cli --blocks " ""
expect "avalanche-cli --decimal-separator " ", ."
expect "avalanche-cli --rounds 1-3 --js" "--json"

exit $((failures > 0))
