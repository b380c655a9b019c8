#!/usr/bin/env bash
# Times two builds of avalanche-cli (OLD and NEW) on the command lines of the
# speed table and prints the table: each row's figure for both, with its
# target beside them. Every row is a whole process; the runs of OLD and NEW
# alternate (which one goes first alternates too), and each figure is the
# median of the runs, with the fastest and slowest run in brackets where the
# figure is one run's. One-thread rows run pinned to one core.
#
#   ns per encryption  elapsed_seconds / encryptions of the run's --json
#   a / b              the median elapsed_seconds of the runs of a over those
#                      of b (a round range: the sum over its rows)
#   tiny run           wall time of the process, against a C++ hello world
#                      compiled here with c++ -O2, both on the pinned core
#   all cores          one run on every core against as many one-thread runs
#                      of a shard each (--shard K/N) at the same moment:
#                      the runs' longest elapsed_seconds over the one run's,
#                      so 1 when a run on every core loses nothing to working
#                      in one process
#
# Usage: scripts/speed.sh --old PATH [OPTIONS]
#   --old PATH    the avalanche-cli to compare against, such as the build
#                 before a change
#   --new PATH    the avalanche-cli to time (default: build/avalanche-cli of
#                 this checkout)
#   --runs N      runs of each build per row (default 7)
#   --tiny-runs N runs of each of the tiny run and the hello world (default 20)
#   --core N      the processor of the one-thread rows (default: the last one
#                 the script may run on)
#   --rows LIST   the rows to run, comma separated, of serpent, word16, sweep,
#                 bic, tiny and cores (default: all of them)
#   --quick       few runs of small inputs, to see that the script works; its
#                 figures say nothing about the targets
set -euo pipefail

die() { echo "speed.sh: $*" >&2; exit 2; }

here=$(cd "$(dirname "$0")/.." && pwd)
old='' new=$here/build/avalanche-cli runs=7 tiny_runs=20 core='' quick=false
rows=serpent,word16,sweep,bic,tiny,cores
runs_given=false tiny_given=false
while [ $# -gt 0 ]; do
  case $1 in
    --old) old=${2:?--old needs a path}; shift 2 ;;
    --new) new=${2:?--new needs a path}; shift 2 ;;
    --runs) runs=${2:?--runs needs a number} runs_given=true; shift 2 ;;
    --tiny-runs) tiny_runs=${2:?--tiny-runs needs a number} tiny_given=true; shift 2 ;;
    --core) core=${2:?--core needs a processor number}; shift 2 ;;
    --rows) rows=${2:?--rows needs a list}; shift 2 ;;
    --quick) quick=true; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option '$1' (see --help)" ;;
  esac
done
[ -n "$old" ] || die "--old is missing (see --help)"
for cli in "$old" "$new"; do [ -x "$cli" ] || die "no avalanche-cli at '$cli'"; done
for tool in jq taskset c++; do command -v "$tool" >/dev/null || die "$tool is missing"; done
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive number, not '$runs'"
[[ $tiny_runs =~ ^[1-9][0-9]*$ ]] || die "--tiny-runs must be a positive number, not '$tiny_runs'"
IFS=, read -ra row_names <<< "$rows"
for name in "${row_names[@]}"; do
  [[ $name =~ ^(serpent|word16|sweep|bic|tiny|cores)$ ]] || die "--rows: no rows '$name'"
done
# Whether the rows named $1 are to run.
wanted() { [[ ",$rows," == *",$1,"* ]]; }
if [ -z "$core" ]; then
  core=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')
fi
[[ $core =~ ^[0-9]+$ ]] || die "--core must be a processor number, not '$core'"
# Every processor the script may use, as the runs on all cores see them.
processors=$(nproc)

# Inputs: --blocks of the Serpent rows, of the 16-bit rows, and of the
# all-cores rows of each.
serpent_blocks=3000 word16_blocks=20000 serpent_wide=30000 word16_wide=200000
if $quick; then
  serpent_blocks=30 word16_blocks=200 serpent_wide=$((20 * processors))
  word16_wide=$((100 * processors))
  $runs_given || runs=1
  $tiny_given || tiny_runs=3
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/avalanche-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The median, smallest and largest of the numbers on standard input.
stats() { sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'; }
median() { stats | cut -d' ' -f1; }

# The two builds in the order of run number $1: OLD first in even runs.
in_turn() { if (($1 % 2 == 0)); then echo old new; else echo new old; fi; }
cli_of() { if [ "$1" = old ]; then echo "$old"; else echo "$new"; fi; }

# Runs CLI with the options after it, with --json, on the pinned core, and
# prints its elapsed seconds (the sum of them for a round range) and its
# encryptions.
pinned_json() {
  local cli=$1
  shift
  taskset -c "$core" "$cli" "$@" --json --threads 1 |
    jq -r 'if type == "array" then [(map(.elapsed_seconds) | add), (map(.encryptions) | add)]
           else [.elapsed_seconds, .encryptions] end | @tsv'
}

# ns per encryption of a command line: prints "OLD-median OLD-min OLD-max
# NEW-median NEW-min NEW-max".
ns_per_encryption() {
  local r which
  : > "$work/old" && : > "$work/new"
  for ((r = 0; r < runs; r++)); do
    for which in $(in_turn "$r"); do
      pinned_json "$(cli_of "$which")" "$@" | awk '{ printf "%.4f\n", $1 / $2 * 1e9 }' >> "$work/$which"
    done
  done
  echo "$(stats < "$work/old") $(stats < "$work/new")"
}

# The ratio of the median elapsed seconds of two command lines, the
# options before "--" and those after it, run in turn: prints "OLD-ratio
# OLD-a OLD-b NEW-ratio NEW-a NEW-b" with a and b in seconds.
elapsed_ratio() {
  local a=() b=() r which cli
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for which in old new; do : > "$work/$which.a" && : > "$work/$which.b"; done
  for ((r = 0; r < runs; r++)); do
    for which in $(in_turn "$r"); do
      cli=$(cli_of "$which")
      pinned_json "$cli" "${a[@]}" | cut -f1 >> "$work/$which.a"
      pinned_json "$cli" "${b[@]}" | cut -f1 >> "$work/$which.b"
    done
  done
  local line=''
  for which in old new; do
    local ma mb
    ma=$(median < "$work/$which.a") mb=$(median < "$work/$which.b")
    line+="$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.3f %.4f %.4f ", a / b, a, b }')"
  done
  echo "$line"
}

# Wall seconds of one run of the command after it, on the pinned core.
wall() {
  local start=$EPOCHREALTIME
  taskset -c "$core" "$@" > /dev/null
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }'
}

# The tiny run's wall time over the hello world's, each build's tiny runs
# alternating with the hello world: prints "OLD-ratio OLD-ms NEW-ratio NEW-ms
# hello-ms".
tiny_ratio() {
  printf '#include <iostream>\nint main() { std::cout << "hello, world\\n"; }\n' > "$work/hello.cc"
  c++ -O2 -o "$work/hello" "$work/hello.cc"
  local r which
  : > "$work/old" && : > "$work/new" && : > "$work/hello.times"
  for ((r = 0; r < tiny_runs; r++)); do
    for which in $(in_turn "$r"); do
      wall "$(cli_of "$which")" --primitive GOST --blocks 10 >> "$work/$which"
      wall "$work/hello" >> "$work/hello.times"
    done
  done
  local hello o n
  hello=$(median < "$work/hello.times") o=$(median < "$work/old") n=$(median < "$work/new")
  awk -v h="$hello" -v o="$o" -v n="$n" \
    'BEGIN { printf "%.3f %.3f %.3f %.3f %.3f\n", o / h, o * 1e3, n / h, n * 1e3, h * 1e3 }'
}

# A run of the options on every core against one one-thread run of each of
# `processors` shards at once: prints "OLD-ratio OLD-one-ms OLD-shards-ms
# NEW-ratio NEW-one-ms NEW-shards-ms" (medians of the runs).
all_cores_ratio() {
  local r which cli k
  for which in old new; do : > "$work/$which.one" && : > "$work/$which.shards"; done
  for ((r = 0; r < runs; r++)); do
    for which in $(in_turn "$r"); do
      cli=$(cli_of "$which")
      "$cli" "$@" --json --threads "$processors" | jq .elapsed_seconds >> "$work/$which.one"
      for ((k = 1; k <= processors; k++)); do
        "$cli" "$@" --json --threads 1 --shard "$k/$processors" > "$work/shard.$k" &
      done
      wait
      for ((k = 1; k <= processors; k++)); do jq .elapsed_seconds "$work/shard.$k"; done |
        sort -g | tail -1 >> "$work/$which.shards"
    done
  done
  local line='' one shards
  for which in old new; do
    one=$(median < "$work/$which.one") shards=$(median < "$work/$which.shards")
    line+="$(awk -v o="$one" -v s="$shards" \
      'BEGIN { printf "%.3f %.2f %.2f ", s / o, o * 1e3, s * 1e3 }')"
  done
  echo "$line"
}

# Table rows: "| what | OLD | NEW | target |".
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"; }
# A figure with its fastest and slowest run: "median (min-max)".
spread() { awk -v m="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.2f (%.2f-%.2f)", m, a, b }'; }
ns_row() {
  local what=$1 target=$2
  shift 2
  local f
  read -ra f <<< "$(ns_per_encryption "$@")"
  row "$what" "$(spread "${f[0]}" "${f[1]}" "${f[2]}")" "$(spread "${f[3]}" "${f[4]}" "${f[5]}")" \
    "$target"
}
ratio_cell() { awk -v r="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.2f (%.3g s / %.3g s)", r, a, b }'; }

echo "# avalanche-cli speed"
echo
echo "- OLD: $old ($("$old" --version | head -1))"
echo "- NEW: $new ($("$new" --version | head -1))"
echo "- CPU: $(lscpu | sed -n 's/^Model name: *//p'), $processors processors for the all-cores rows"
echo "- flags: $(lscpu | sed -n 's/^Flags: *//p')"
echo "- one-thread rows on processor $core; medians of $runs runs of each build ($tiny_runs for the" \
  "tiny run), alternating; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
$quick && echo "- quick mode: small inputs, few runs; the figures say nothing about the targets"
echo
row what OLD NEW target
row --- --- --- ---

serpent=(--primitive "Serpent(full)" --blocks "$serpent_blocks" --keys 10)
if wanted serpent; then
  ns_row "\"Serpent(full)\" 32 rounds, --blocks $serpent_blocks --keys 10, ns per encryption" "<= 20" \
    "${serpent[@]}" --rounds 32
  ns_row "\"Serpent(full)\" 1 round, same" "<= 2.5" "${serpent[@]}" --rounds 1
fi

word16=(IDEA "SkipJack(Table)" RC5 GOST SkipJack2)
wanted word16 || word16=()
for rounds in 32 1; do
  target="<= 12"
  [ "$rounds" = 1 ] && target="<= 3"
  for primitive in "${word16[@]}"; do
    ns_row "$primitive $rounds round$([ "$rounds" = 1 ] || echo s), --blocks $word16_blocks --keys 10, ns per encryption" \
      "$target" --primitive "$primitive" --blocks "$word16_blocks" --keys 10 --rounds "$rounds"
  done
done

ranges=("Serpent(full)" GOST IDEA)
wanted sweep || ranges=()
for primitive in "${ranges[@]}"; do
  blocks=$word16_blocks
  [ "$primitive" = "Serpent(full)" ] && blocks=$serpent_blocks
  inputs=(--primitive "$primitive" --blocks "$blocks" --keys 10)
  read -ra f <<< "$(elapsed_ratio "${inputs[@]}" --rounds 1-32 -- "${inputs[@]}" --rounds 32)"
  row "--rounds 1-32 / one --rounds 32 run, $primitive, --blocks $blocks --keys 10" \
    "$(ratio_cell "${f[0]}" "${f[1]}" "${f[2]}")" "$(ratio_cell "${f[3]}" "${f[4]}" "${f[5]}")" "<= 3"
done

bic_rounds=(1 32)
wanted bic || bic_rounds=()
for rounds in "${bic_rounds[@]}"; do
  target="<= 3"
  [ "$rounds" = 32 ] && target="<= 1.4"
  read -ra f <<< "$(elapsed_ratio "${serpent[@]}" --rounds "$rounds" --bic -- "${serpent[@]}" \
    --rounds "$rounds")"
  row "--bic / plain, \"Serpent(full)\" $rounds round$([ "$rounds" = 1 ] || echo s), --blocks $serpent_blocks --keys 10" \
    "$(ratio_cell "${f[0]}" "${f[1]}" "${f[2]}")" "$(ratio_cell "${f[3]}" "${f[4]}" "${f[5]}")" \
    "$target"
done

if wanted tiny; then
  read -ra f <<< "$(tiny_ratio)"
  row "tiny run (--primitive GOST --blocks 10) wall / a C++ hello world (${f[4]} ms)" \
    "${f[0]} (${f[1]} ms)" "${f[2]} (${f[3]} ms)" "<= 1.4"
fi

shards_cell() { awk -v r="$1" -v o="$2" -v s="$3" 'BEGIN { printf "%.2f (%.1f ms, shards %.1f ms)", r, o, s }'; }
wide_runs=("Serpent(full) 1 $serpent_wide" "Serpent(full) 32 $serpent_blocks" "IDEA 1 $word16_wide"
  "IDEA 32 $word16_blocks")
wanted cores || wide_runs=()
for wide in "${wide_runs[@]}"; do
  read -r primitive rounds blocks <<< "$wide"
  read -ra f <<< "$(all_cores_ratio --primitive "$primitive" --rounds "$rounds" --blocks "$blocks" \
    --keys 10)"
  row "all cores / one thread against $processors one-thread processes at once, $primitive $rounds round$([ "$rounds" = 1 ] || echo s), --blocks $blocks --keys 10" \
    "$(shards_cell "${f[0]}" "${f[1]}" "${f[2]}")" "$(shards_cell "${f[3]}" "${f[4]}" "${f[5]}")" ">= 0.9"
done
