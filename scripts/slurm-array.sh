#!/usr/bin/env bash
# Counts one avalanche-cli run on a Slurm cluster: a job array of one task per
# shard (--shard K/N), then a job that waits for all of them and merges their
# matrices into the run's outputs.
#
# Usage: scripts/slurm-array.sh [OPTIONS] RUN_OPTION... [--merge MERGE_OPTION...]
#   -n, --shards N     shards, one array task each (default 4)
#   -o, --out DIR      where the shards' and the merge's files go (made if missing;
#                      default ./avalanche-shards)
#   --cli PATH         avalanche-cli to run (default: the one on PATH)
#   --sbatch ARG       one more argument to every sbatch, e.g. --sbatch --partition=long
#                      (may be given more than once)
#   --wait             return only when the merge job has ended, with its exit status
# RUN_OPTION...: the run's options (with --seed N or --data/--key-file, so that
# every shard counts the same sets); --shard and --matrices are added per task.
# MERGE_OPTION...: options of avalanche-cli merge (--verdict, --json, --heatmap
# FILE, ...); --matrices DIR/merged.json is added.
# Files in DIR: shard-K.json (the matrices of shard K), shard-K.log (its task's
# output), merged.json, merged.out (what merge printed, put there only when
# it succeeded) and merge.log. Prints the two job ids.
set -euo pipefail

die() { echo "slurm-array.sh: $*" >&2; exit 2; }

# The array task: shard SLURM_ARRAY_TASK_ID of N.
if [ "${1:-}" = "--task" ]; then
  shift
  shards=$1 out=$2 cli=$3
  shift 3
  k=${SLURM_ARRAY_TASK_ID:?not run as a task of a job array}
  exec "$cli" "$@" --shard "$k/$shards" --matrices "$out/shard-$k.json"
fi

# The merge job, once every task has succeeded.
if [ "${1:-}" = "--merge-task" ]; then
  shift
  shards=$1 out=$2 cli=$3
  shift 3
  files=()
  for ((k = 1; k <= shards; k++)); do files+=("$out/shard-$k.json"); done
  "$cli" merge "${files[@]}" "$@" --matrices "$out/merged.json" > "$out/merged.out.part"
  mv "$out/merged.out.part" "$out/merged.out"
  exit 0
fi

shards=4 out=./avalanche-shards cli=$(command -v avalanche-cli || true) wait=()
sbatch_args=() run=() merge=()
while [ $# -gt 0 ]; do
  case $1 in
    -n|--shards) shards=${2:?}; shift 2 ;;
    -o|--out) out=${2:?}; shift 2 ;;
    --cli) cli=${2:?}; shift 2 ;;
    --sbatch) sbatch_args+=("${2:?}"); shift 2 ;;
    --wait) wait=(--wait); shift ;;
    --merge) shift; merge=("$@"); break ;;
    *) run+=("$1"); shift ;;
  esac
done
[[ $shards =~ ^[1-9][0-9]*$ ]] || die "--shards takes a number of 1 or more, not '$shards'"
[ -n "$cli" ] && [ -x "$cli" ] || die "no avalanche-cli to run (give --cli PATH)"
for option in "${run[@]}"; do
  case $option in
    --shard|--matrices) die "$option is set per task; leave it out" ;;
  esac
done
mkdir -p "$out"
# The tasks may run on other nodes and in other folders: absolute paths.
out=$(cd "$out" && pwd)
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

array=$(sbatch --parsable "${sbatch_args[@]}" --job-name=avalanche-shards --array="1-$shards" \
  --output="$out/shard-%a.log" "$script" --task "$shards" "$out" "$cli" "${run[@]}")
array=${array%%;*}
merged=$(sbatch --parsable "${sbatch_args[@]}" "${wait[@]}" --job-name=avalanche-merge \
  --dependency="afterok:$array" --kill-on-invalid-dep=yes --output="$out/merge.log" \
  "$script" --merge-task "$shards" "$out" "$cli" "${merge[@]}") || {
  echo "slurm-array.sh: the merge job failed; see $out/merge.log and $out/shard-*.log" >&2
  exit 1
}
echo "shards: job $array, merge: job ${merged%%;*}"
