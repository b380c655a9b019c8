#!/usr/bin/env bash
# Runs scripts/slurm-array.sh on a one-node Slurm cluster of its own (munged,
# slurmctld and slurmd as root, every file in a temporary folder, ports of
# its own), then checks that the merged shards give the run's outputs. A
# cluster that does not come up fails the test with Slurm's own words.
# Usage: slurm_array_test.sh AVALANCHE_CLI SLURM_ARRAY_SCRIPT
set -euo pipefail
cli=$1 script=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "the test cluster's daemons run as root; run the test as root"
for program in munged slurmctld slurmd sbatch sinfo; do
  command -v "$program" >/dev/null || fail "$program is missing (apt-get install slurm-wlm munge)"
done

dir=$(mktemp -d /tmp/avalanche-slurm.XXXXXX)
chmod 755 "$dir"
pids=()
cleanup() {
  # Only the daemons this test started, by their own process ids.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
# Prints a daemon's log when it does not come up, then fails.
daemon_failed() {
  echo "--- $2" >&2
  cat "$2" >&2 2>/dev/null || true
  fail "$1 did not come up"
}

mkdir -m 711 "$dir/munge"
head -c 1024 /dev/urandom > "$dir/munge/munge.key"
chmod 400 "$dir/munge/munge.key"
munged --foreground --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
  --log-file="$dir/munge/munged.log" --pid-file="$dir/munge/munged.pid" \
  --seed-file="$dir/munge/munged.seed" > "$dir/munge/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$dir/munge/munge.socket" ] && break; sleep 0.1; done
[ -S "$dir/munge/munge.socket" ] || daemon_failed munged "$dir/munge/munged.out"

host=$(hostname -s)
# Ports away from Slurm's defaults and from another copy of this test.
port=$((20000 + ($$ % 10000) * 2))
mkdir -p "$dir/state" "$dir/spool"
cat > "$dir/slurm.conf" <<CONF
ClusterName=avalanche-test
MailProg=/bin/true
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=10 State=UP
CONF
export SLURM_CONF=$dir/slurm.conf

slurmctld -D -i -f "$SLURM_CONF" > "$dir/slurmctld.out" 2>&1 &
controller=$!
pids+=($controller)
slurmd -D -f "$SLURM_CONF" > "$dir/slurmd.out" 2>&1 &
node=$!
pids+=($node)
# sinfo waits for a controller that is not there: each look is bounded, and
# so are all of them together.
up=
deadline=$((SECONDS + 40))
while [ $SECONDS -lt $deadline ]; do
  kill -0 "$controller" 2>/dev/null && kill -0 "$node" 2>/dev/null || break
  if [ "$(timeout 5 sinfo -h -N -o %t 2>/dev/null)" = idle ]; then up=1; break; fi
  sleep 0.2
done
if [ -z "$up" ]; then
  cat "$dir/slurmctld.out" "$dir/slurmd.out" >&2
  echo "--- sinfo" >&2
  timeout 5 sinfo -N >&2 || true
  daemon_failed "the Slurm node" "$dir/slurmctld.log"
fi

run=(--primitive GOST --rounds 6 --blocks 13 --keys 3 --seed 11 --bic --threads 1)
"$cli" "${run[@]}" --verdict --json --matrices "$dir/whole.json" > "$dir/whole.out"
timeout 120 "$script" --shards 4 --out "$dir/shards" --cli "$cli" --wait "${run[@]}" \
  --merge --verdict --json || {
  cat "$dir"/shards/*.log >&2 2>/dev/null || true
  fail "the job array or its merge failed"
}
for k in 1 2 3 4; do [ -s "$dir/shards/shard-$k.json" ] || fail "shard $k wrote no matrices"; done
cmp "$dir/whole.json" "$dir/shards/merged.json" || fail "the merged matrices are not the run's"
without_time() { grep -v '"elapsed_seconds"' "$1"; }
diff <(without_time "$dir/whole.out") <(without_time "$dir/shards/merged.out") ||
  fail "the merged report is not the run's"
echo "ok: 4 shards on Slurm merge to the run"
