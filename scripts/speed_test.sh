#!/usr/bin/env bash
# Runs scripts/speed.sh in quick mode with one build as both OLD and NEW and
# checks its table: the CPU lines, then every row of the speed table, each
# with a figure for both builds and its target, or with --rows the rows
# named; and that a missing --old, a missing build, an unknown option or row
# fails with a message and no table.
# Usage: speed_test.sh AVALANCHE_CLI SPEED_SCRIPT
set -euo pipefail
cli=$1 script=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
dir=$(mktemp -d /tmp/avalanche-speed-test.XXXXXX)
trap 'rm -rf "$dir"' EXIT

"$script" --quick --old "$cli" --new "$cli" > "$dir/table" 2> "$dir/err" ||
  fail "quick mode failed: $(cat "$dir/err")"
grep -q '^- CPU: .*, [0-9]* processors' "$dir/table" || fail "no CPU line: $(cat "$dir/table")"
grep -q '^- flags: .* sse2 ' "$dir/table" || fail "no flags line: $(cat "$dir/table")"
rows=$(grep -c '^| ' "$dir/table" || true)
# The header and its rule, 2 Serpent rows, 5 16-bit primitives at 32 and at
# 1 round, 3 round ranges, 2 --bic rows, the tiny run, 4 all-cores rows.
[ "$rows" -eq $((2 + 2 + 10 + 3 + 2 + 1 + 4)) ] || fail "$rows rows: $(cat "$dir/table")"
# Every row after the header: what | OLD | NEW | target, both figures numbers.
grep '^| ' "$dir/table" | tail -n +3 | awk -F' [|] ' '
  NF != 4 || $2 !~ /^[0-9]+[.][0-9]+ [(]/ || $3 !~ /^[0-9]+[.][0-9]+ [(]/ ||
  $4 !~ /^[<>]= [0-9.]+ [|]$/ { print; bad = 1 } END { exit bad }' ||
  fail "a row without both figures or its target"
for what in '"Serpent(full)" 32 rounds' 'SkipJack(Table) 1 round' '--rounds 1-32 / one --rounds 32 run, IDEA' \
  '--bic / plain, "Serpent(full)" 32 rounds' 'tiny run' 'all cores / one thread'; do
  grep -qF -- "| $what" "$dir/table" || fail "no row '$what'"
done

# --rows keeps to the rows named.
"$script" --quick --old "$cli" --new "$cli" --rows tiny,serpent > "$dir/some" 2> "$dir/err" ||
  fail "--rows tiny,serpent failed: $(cat "$dir/err")"
[ "$(grep -c '^| ' "$dir/some")" -eq $((2 + 2 + 1)) ] || fail "--rows tiny,serpent: $(cat "$dir/some")"
grep -qF -- '| tiny run' "$dir/some" || fail "--rows tiny,serpent: no tiny run"

expect_refusal() {
  local says=$1
  shift
  if "$script" "$@" > "$dir/out" 2> "$dir/err"; then fail "accepted: $*"; fi
  [ ! -s "$dir/out" ] || fail "a table for: $*"
  grep -qF -- "$says" "$dir/err" || fail "'$*' says: $(cat "$dir/err")"
}
expect_refusal "--old is missing" --quick --new "$cli"
expect_refusal "no avalanche-cli at '$dir/none'" --quick --old "$dir/none" --new "$cli"
expect_refusal "unknown option '--fast'" --fast --old "$cli"
expect_refusal "--runs must be a positive number" --old "$cli" --runs 0
expect_refusal "--rows: no rows 'fast'" --old "$cli" --rows serpent,fast
echo "speed.sh quick table checked"
