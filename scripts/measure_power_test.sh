#!/usr/bin/env bash
# Runs scripts/measure-power.sh on small sizes of "Serpent(full)" and checks
# its table against what the verdicts are known to say: every run of one
# round distinguishable in both classes, none of 32 rounds; a run the CLI
# refuses fails the script and leaves no file; merge mode sums the runs.
# Usage: measure_power_test.sh AVALANCHE_CLI MEASURE_POWER_SCRIPT
set -euo pipefail
cli=$1 script=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
dir=$(mktemp -d /tmp/avalanche-power.XXXXXX)
trap 'rm -rf "$dir"' EXIT

# The rows of a table: form pairs blocks "x" keys class dist. median-p tests...
rows_of() { awk 'NR > 1' "$1"; }

"$script" --cli "$cli" --rounds 1 --keys 2 --sizes 200,400 --seeds 1-2 --threads 2 \
  --out "$dir/r1" > "$dir/r1.table" || fail "round 1 sweep failed"
[ "$(rows_of "$dir/r1.table" | wc -l)" -eq 8 ] || fail "round 1: not 2 forms x 2 sizes x 2 classes rows"
rows_of "$dir/r1.table" | awk '$7 != "2/2" { exit 1 }' ||
  fail "round 1 not distinguishable in every run: $(cat "$dir/r1.table")"
for form in plain bic; do
  for pairs in 200 400; do
    [ "$(rows_of "$dir/r1.table" | awk -v f=$form -v p=$pairs '$1 == f && $2 == p' | wc -l)" -eq 2 ] ||
      fail "round 1: no block and key rows for $form at $pairs pairs"
  done
done
# Without --bic no run may name a test of the pair counts.
rows_of "$dir/r1.table" | awk '$1 == "plain" && /bic_/ { exit 1 }' || fail "a bic test in a plain row"
[ "$(find "$dir/r1" -name '*.json' | wc -l)" -eq 8 ] || fail "not one JSON file per run: $(ls "$dir/r1")"

"$script" --cli "$cli" --rounds 32 --keys 10 --sizes 2000 --seeds 1-3 --forms bic \
  --out "$dir/r32" > "$dir/r32.table" || fail "round 32 sweep failed"
rows_of "$dir/r32.table" | awk '$7 != "0/3" { exit 1 }' ||
  fail "round 32 distinguishable: $(cat "$dir/r32.table")"
# The median of three is the middle run's class p.
middle=$(for f in "$dir"/r32/*.json; do jq '.verdict.key.log10_p' "$f"; done | sort -g | sed -n 2p)
expected=$(awk -v l="$middle" 'BEGIN { if (l > -1e-12) print "1"; else printf "%.3g\n", 10 ^ l }')
actual=$(rows_of "$dir/r32.table" | awk '$6 == "key" { print $8 }')
[ "$actual" = "$expected" ] || fail "key median p $actual, the middle run's is $expected"

# More pairs than one run may count: the CLI refuses, so does the script, and
# no file is left of that run.
if "$script" --cli "$cli" --keys 1 --sizes 5592406 --seeds 1 --forms plain --out "$dir/over" \
  > "$dir/over.table" 2> "$dir/over.err"; then
  fail "a run past the trial limit succeeded"
fi
grep -q "Integer overflow" "$dir/over.err" || fail "the CLI's message is missing: $(cat "$dir/over.err")"
[ -z "$(ls -A "$dir/over")" ] || fail "a refused run left $(ls -A "$dir/over")"

"$script" --cli "$cli" --merge --rounds 2 --keys 4 --sizes 1000 --seeds 5,7 \
  --out "$dir/merge" > "$dir/merge.out" || fail "merge mode failed"
[ "$(jq '.pairs' "$dir/merge/merged.json")" -eq 2000 ] || fail "the union is not 2 x 1000 pairs"
[ "$(jq '.settings.samples' "$dir/merge/merged.json")" -eq 2 ] || fail "the union is not of 2 runs"
if [ -e "$dir/merge/run-5.json" ] || [ -e "$dir/merge/run-7.json" ]; then
  fail "the matrices were left without --keep-matrices"
fi
grep -q '^block: distinguishable' "$dir/merge.out" || fail "round 2 block bits not distinguishable"
grep -q '^key: ' "$dir/merge.out" || fail "no key line: $(cat "$dir/merge.out")"
"$script" --cli "$cli" --merge --keep-matrices --rounds 2 --keys 4 --sizes 1000 --seeds 5 \
  --out "$dir/kept" > /dev/null || fail "merge mode with --keep-matrices failed"
[ -s "$dir/kept/run-5.json" ] || fail "--keep-matrices removed the matrices"
echo "measure-power.sh: all checks passed"
