#!/usr/bin/env bash
# Compares what two builds of avalanche-cli print with --json over a table of
# varied runs (every primitive, several lengths, round counts and ranges,
# thread counts, --ideal), leaving out elapsed_seconds, which differs from run
# to run; then, byte for byte, the --matrices JSON files and the --verdict
# --bic text and JSON of a second table. A change that must keep every count,
# figure and verdict keeps this silent. AVALANCHE_ISA, when set, picks the new
# build's instruction set (an older build does not read it).
# Usage: scripts/compare-outputs.sh OLD_AVALANCHE_CLI NEW_AVALANCHE_CLI
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 OLD_AVALANCHE_CLI NEW_AVALANCHE_CLI" >&2; exit 2; }
old=$1 new=$2
runs=(
  '--primitive IDEA'
  '--primitive IDEA --rounds 2'
  '--primitive "SkipJack(Table)" --rounds 3'
  '--primitive RC5 --rounds 5'
  '--primitive GOST --rounds 32'
  '--primitive "Serpent(full)"'
  '--primitive "Serpent(full)" --rounds 2 --threads 1'
  '--primitive "Serpent(full)" --rounds 3 --threads 7'
  '--primitive "Serpent(full)" --rounds 32 --blocks 50'
  '--primitive "Serpent(full)" --block-bits 100 --key-bits 64'
  '--primitive "Serpent(full)" --block-bits 104 --key-bits 300 --rounds 5'
  '--primitive "Serpent(full)" --block-bits 128 --key-bits 64 --threads 1'
  '--primitive SkipJack2'
  '--primitive SkipJack2 --rounds 32 --threads 7'
  '--primitive IDEA --block-bits 100 --key-bits 64 --rounds 3'
  '--primitive RC5 --block-bits 104 --key-bits 300'
  '--primitive GOST --block-bits 128 --rounds 2 --threads 1'
  '--primitive "SkipJack(Table)" --block-bits 16 --key-bits 64 --rounds 5'
  '--primitive IDEA --blocks 500 --keys 4 --rounds 1-4'
  '--primitive GOST --rounds 1-8 --blocks 200 --keys 2'
  '--primitive "Serpent(full)" --rounds 1-3 --blocks 30'
  '--primitive RC5 --rounds 1-5 --ideal'
  '--primitive SkipJack2 --rounds 2-6 --threads 7'
  '--primitive IDEA --ideal'
  '--primitive "Serpent(full)" --ideal --rounds 4'
  '--primitive GOST --key-bits 300 --rounds 16'
  '--primitive RC5 --rounds 32 --keys 5'
  '--primitive "SkipJack(Table)" --rounds 32 --threads 1'
  '--primitive SkipJack2 --block-bits 100 --rounds 3'
  '--primitive 0 --rounds 8'
  '--primitive 3 --block-bits 64 --key-bits 256 --rounds 4'
  '--primitive 4 --block-bits 64 --key-bits 128 --rounds 8 --threads 7'
  '--primitive 5 --block-bits 24 --key-bits 24'
  '--primitive 2 --blocks 1000 --keys 3 --rounds 2'
  '--primitive 1 --blocks 1 --keys 1'
  '--primitive "Serpent(full)" --blocks 1000 --keys 10 --rounds 1'
  '--primitive "Serpent(full)" --block-bits 512 --key-bits 512 --blocks 10'
  '--primitive IDEA --block-bits 8 --key-bits 8 --rounds 2'
  '--primitive GOST --block-bits 9 --key-bits 17 --rounds 3'
  '--primitive RC5 --block-bits 100 --key-bits 100 --rounds 1-3 --ideal'
  '--primitive SkipJack2 --rounds 1-10 --blocks 100 --keys 10'
  '--primitive "Serpent(full)" --rounds 5-8 --blocks 40 --keys 2 --threads 1'
)
strip='import json, sys
def strip(o):
    if isinstance(o, dict):
        return {k: strip(v) for k, v in o.items() if k != "elapsed_seconds"}
    if isinstance(o, list):
        return [strip(x) for x in o]
    return o
print(json.dumps(strip(json.load(sys.stdin)), indent=1))'
differ=0
for run in "${runs[@]}"; do
  eval "args=($run)"
  a=$("$old" "${args[@]}" --json 2>&1 | python3 -c "$strip" 2>&1 || true)
  b=$("$new" "${args[@]}" --json 2>&1 | python3 -c "$strip" 2>&1 || true)
  if [ "$a" != "$b" ]; then
    echo "differs: $run"
    differ=$((differ + 1))
  fi
done
judged=(
  '--primitive IDEA --blocks 2000 --keys 3 --rounds 2'
  '--primitive RC5 --blocks 3000 --keys 2 --rounds 32'
  '--primitive GOST --blocks 1500 --keys 4 --rounds 4 --threads 7'
  '--primitive "SkipJack(Table)" --blocks 1000 --keys 3 --rounds 3'
  '--primitive SkipJack2 --blocks 1200 --keys 2 --rounds 6'
  '--primitive "Serpent(full)" --blocks 300 --keys 3 --rounds 2'
  '--primitive "Serpent(full)" --blocks 200 --keys 2 --rounds 32 --threads 1'
  '--primitive "Serpent(full)" --block-bits 104 --key-bits 300 --blocks 150 --keys 2 --rounds 3'
  '--primitive IDEA --blocks 400 --keys 2 --rounds 1-4'
  '--primitive "Serpent(full)" --blocks 60 --keys 2 --rounds 1-3'
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in "${judged[@]}"; do
  eval "args=($run)"
  for side in old new; do
    cli=$old
    [ "$side" = new ] && cli=$new
    "$cli" "${args[@]}" --bic --verdict --matrices "$work/$side.json" >"$work/$side.txt" 2>&1 || true
    "$cli" "${args[@]}" --bic --verdict --json 2>&1 | python3 -c "$strip" >"$work/$side.verdict" 2>&1 || true
    # The report's elapsed-time line is the one line that differs from run to run.
    grep -v "^Elapsed" "$work/$side.txt" >"$work/$side.lines" || true
  done
  if ! cmp -s "$work/old.json" "$work/new.json" || ! cmp -s "$work/old.lines" "$work/new.lines" ||
    ! cmp -s "$work/old.verdict" "$work/new.verdict"; then
    echo "differs: $run --bic --verdict"
    differ=$((differ + 1))
  fi
  rm -f "$work"/old.* "$work"/new.*
done
echo "$((${#runs[@]} + ${#judged[@]})) runs, $differ differ"
[ "$differ" -eq 0 ]
