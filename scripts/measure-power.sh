#!/usr/bin/env bash
# Measures how many pairs the verdicts need to tell a primitive from an ideal
# cipher: every size and seed is one avalanche-cli run with --verdict --json,
# without and with --bic, and the table gives per size and class how many
# seeds were distinguishable, the median class p and the test that most often
# gave the smallest p (each test with the number of seeds where it did).
#
# Usage: scripts/measure-power.sh [OPTIONS]
#   --cli PATH       avalanche-cli to run (default: build/avalanche-cli of this checkout)
#   --primitive NAME built-in primitive, at its default lengths (default Serpent(full))
#   --rounds R       round count (default 4)
#   --keys K         keys per run; a size of N pairs counts floor(N / K) blocks (default 10)
#   --sizes LIST     pairs per run, comma separated; "max" is the most one run may
#                    count at these lengths (default 12500,25000,50000,100000,200000,400000)
#   --seeds LIST     seeds, comma separated, A-B for a range (default 1-10)
#   --forms LIST     plain (--verdict), bic (--verdict --bic) or both (default plain,bic)
#   --threads N      counting threads of each run (default 8)
#   --out DIR        where each run's JSON is kept, made if missing (default ./power-runs)
#   --merge          instead: one run per seed, each with --bic and --matrices, merged
#                    by avalanche-cli merge; prints each run's class p and time, then
#                    the class p of the union and every test's p. The runs count the
#                    one size of --sizes, by default max
#   --keep-matrices  with --merge, leave the runs' matrices (about 26 MB each at
#                    128/256 bits) in DIR; by default they are removed after the merge
# Files in DIR: rR-kK-PAIRS-FORM-SEED.json, the JSON of each run, and with
# --merge run-SEED.json (matrices), run-SEED.out (the run's JSON) and merged.json
# (the merge's JSON). Each file is put in place only when its command succeeded.
set -euo pipefail

die() { echo "measure-power.sh: $*" >&2; exit 2; }

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$here/build/avalanche-cli primitive='Serpent(full)' rounds=4 keys=10
sizes=12500,25000,50000,100000,200000,400000 seeds=1-10 forms=plain,bic threads=8
out=./power-runs merge=false keep_matrices=false sizes_given=false
while [ $# -gt 0 ]; do
  case $1 in
    --cli) cli=${2:?--cli needs a path}; shift 2 ;;
    --primitive) primitive=${2:?--primitive needs a name}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --keys) keys=${2:?--keys needs a number}; shift 2 ;;
    --sizes) sizes=${2:?--sizes needs a list} sizes_given=true; shift 2 ;;
    --seeds) seeds=${2:?--seeds needs a list}; shift 2 ;;
    --forms) forms=${2:?--forms needs a list}; shift 2 ;;
    --threads) threads=${2:?--threads needs a number}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --merge) merge=true; shift ;;
    --keep-matrices) keep_matrices=true; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option '$1' (see --help)" ;;
  esac
done
command -v jq >/dev/null || die "jq is missing (apt-get install jq)"
[ -x "$cli" ] || die "no avalanche-cli at '$cli' (build first, or give --cli)"
[[ $keys =~ ^[1-9][0-9]*$ ]] || die "--keys must be a positive number, not '$keys'"

seed_list=()
IFS=, read -ra seed_items <<< "$seeds"
for item in "${seed_items[@]}"; do
  if [[ $item =~ ^([0-9]+)-([0-9]+)$ ]]; then
    for ((s = BASH_REMATCH[1]; s <= BASH_REMATCH[2]; s++)); do seed_list+=("$s"); done
  elif [[ $item =~ ^[0-9]+$ ]]; then
    seed_list+=("$item")
  else
    die "--seeds: '$item' is neither a seed nor a range A-B"
  fi
done
[ ${#seed_list[@]} -gt 0 ] || die "--seeds gives no seed"

# The trial limit of one run is pairs x (block bits + key bits); the lengths
# come from the primitive itself.
input_bits=$("$cli" --primitive "$primitive" --rounds "$rounds" --blocks 1 --json |
  jq '.settings.block_bits + .settings.key_bits')
max_pairs=$((2147483647 / input_bits))

mkdir -p "$out"

# Runs the CLI with the given options and puts its standard output in FILE
# only when it succeeded.
run_to() {
  local file=$1
  shift
  "$cli" "$@" > "$file.part" || { rm -f "$file.part"; die "failed: $cli $*"; }
  mv "$file.part" "$file"
}

# Formats a log10 p as the verdict lines print a p.
p_of_log='function p_of(l) { if (l < -300) return "< 1E-300"; if (l > -1e-12) return "1";
  return sprintf("%.3g", 10 ^ l) }'

if ! $merge; then
  printf '%-5s %9s %15s  %-5s  %-6s %-9s %s\n' form pairs "blocks x keys" class \
    dist. "median p" "smallest p: test (runs)"
  IFS=, read -ra size_list <<< "$sizes"
  IFS=, read -ra form_list <<< "$forms"
  for form in "${form_list[@]}"; do
    case $form in
      plain) extra=() ;;
      bic) extra=(--bic) ;;
      *) die "--forms: '$form' is neither plain nor bic" ;;
    esac
    for size in "${size_list[@]}"; do
      [ "$size" = max ] && size=$max_pairs
      [[ $size =~ ^[1-9][0-9]*$ ]] || die "--sizes: '$size' is not a number of pairs"
      blocks=$((size / keys))
      [ "$blocks" -gt 0 ] || die "--sizes: $size pairs are fewer than --keys $keys"
      files=()
      for seed in "${seed_list[@]}"; do
        file=$out/r$rounds-k$keys-$((blocks * keys))-$form-$seed.json
        run_to "$file" --primitive "$primitive" --rounds "$rounds" --blocks "$blocks" \
          --keys "$keys" --seed "$seed" --threads "$threads" --verdict --json "${extra[@]}"
        files+=("$file")
      done
      # A row per class: in how many runs it was distinguishable, the median of
      # the class's log10 p, and every test that gave a run's smallest p, with
      # the number of runs where it did, most often first.
      jq -rs --arg form "$form" '
        def smallest: .tests | to_entries | map(select(.value.made)) | min_by(.value.log10_p) | .key;
        def median: sort | if length % 2 == 1 then .[length / 2 | floor]
          else (.[length / 2 - 1] + .[length / 2]) / 2 end;
        ["block", "key"][] as $class |
        [$form, .[0].pairs, "\(.[0].block_count) x \(.[0].key_count)", $class] + (map(.verdict[$class]) |
          ["\(map(select(.distinguishable)) | length)/\(length)", (map(.log10_p) | median),
           (map(smallest) | group_by(.) | sort_by(-length) | map("\(.[0]) \(length)") | join(", "))])
        | @tsv' "${files[@]}" |
        awk -F'\t' "$p_of_log"'
          { printf "%-5s %9s %15s  %-5s  %-6s %-9s %s\n", $1, $2, $3, $4, $5, p_of($6), $7 }'
    done
  done
  exit 0
fi

# Merge mode: one run of the same size for every seed.
size=max
if $sizes_given; then
  [[ $sizes != *,* ]] || die "--merge counts one size, not '$sizes'"
  size=$sizes
fi
[ "$size" = max ] && size=$max_pairs
[[ $size =~ ^[1-9][0-9]*$ ]] || die "--sizes: '$size' is not a number of pairs"
blocks=$((size / keys))
[ "$blocks" -gt 0 ] || die "--sizes: $size pairs are fewer than --keys $keys"
matrices=()
for seed in "${seed_list[@]}"; do
  start=$(date +%s.%N)
  run_to "$out/run-$seed.out" --primitive "$primitive" --rounds "$rounds" --blocks "$blocks" \
    --keys "$keys" --seed "$seed" --threads "$threads" --bic --verdict --json \
    --matrices "$out/run-$seed.json"
  end=$(date +%s.%N)
  jq -r --arg wall "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" --arg seed "$seed" \
    '"run seed \($seed): \(.pairs) pairs, \($wall | tonumber * 10 | round / 10) s,"
     + " log10 p block \(.verdict.block.log10_p * 100 | round / 100), key \(.verdict.key.log10_p * 100 | round / 100)"' \
    "$out/run-$seed.out"
  matrices+=("$out/run-$seed.json")
done
du -ch "${matrices[@]}" | tail -1 | sed 's/\t.*/ of matrices/'
start=$(date +%s.%N)
run_to "$out/merged.json" merge "${matrices[@]}" --verdict --json
end=$(date +%s.%N)
$keep_matrices || rm -f "${matrices[@]}"

jq -r --arg wall "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" '
  "merged: \(.pairs) pairs of \(.settings.samples) runs, merge \($wall | tonumber | round) s",
  (.verdict | to_entries[] | select(.value | type == "object" and has("tests")) |
    "\(.key): \(if .value.distinguishable then "distinguishable" else "consistent" end),"
    + " class log10 p \(.value.log10_p * 100 | round / 100); tests:"
    + (.value.tests | to_entries | map(" \(.key) \(.value.log10_p * 100 | round / 100)") | join(","))
  )' "$out/merged.json"
