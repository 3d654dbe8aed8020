#!/usr/bin/env bash
# A one-node Slurm cluster for the catalogue's test, in a folder of its own:
# munge, slurmctld and slurmd started as plain processes (no system service),
# their configuration, state, logs and pid files all in DIR.
#
#   tests/slurm/cluster.sh start DIR    prints "ready" once the node is idle
#   tests/slurm/cluster.sh stop DIR     cancels every job, then ends the daemons
#
# Commands run against it need SLURM_CONF=DIR/slurm.conf.
set -euo pipefail
action=${1:?start or stop}
dir=${2:?a folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export SLURM_CONF=$dir/slurm.conf

pidof_file() { if [ -s "$1" ]; then cat "$1"; fi; }

end() { # PIDFILE: TERM, then KILL after a few seconds
  local pid
  pid=$(pidof_file "$1")
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

case "$action" in
  start)
    for tool in munged mungekey slurmctld slurmd sinfo; do
      command -v "$tool" >/dev/null || { echo "cluster: '$tool' not found (scripts/setup installs Slurm and munge)" >&2; exit 3; }
    done
    # munged refuses a socket folder others cannot enter.
    chmod 711 "$dir"
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
    chmod 711 "$dir/munge"
    cat >"$SLURM_CONF" <<CONF
ClusterName=quellor
SlurmctldHost=localhost
SlurmUser=$(id -un)
AuthInfo=socket=$dir/munge/sock
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
SlurmctldPort=16817
SlurmdPort=16818
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
DependencyParameters=kill_invalid_depend
MinJobAge=3600
NodeName=node1 NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=main Nodes=node1 Default=YES MaxTime=INFINITE State=UP
CONF
    mungekey -c -f -k "$dir/munge/key" >/dev/null 2>&1
    munged -S "$dir/munge/sock" --key-file="$dir/munge/key" --log-file="$dir/munge/log" \
      --pid-file="$dir/munge/pid" --seed-file="$dir/munge/seed" -f
    slurmctld -D >"$dir/slurmctld.out" 2>&1 &
    slurmd -D -N node1 >"$dir/slurmd.out" 2>&1 &
    for _ in $(seq 300); do
      [ "$(sinfo -h -o %T 2>/dev/null)" = idle ] && { echo ready; exit 0; }
      sleep 0.1
    done
    echo "cluster: the node did not come up; logs in $dir" >&2
    tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" >&2 2>/dev/null || true
    exit 1 ;;
  stop)
    # Jobs first: a controller stopped under running jobs leaves their steps retrying.
    if [ -s "$dir/slurmctld.pid" ]; then
      scancel --full --user="$(id -un)" 2>/dev/null || true
      for _ in $(seq 100); do [ -z "$(squeue -h 2>/dev/null)" ] && break; sleep 0.1; done
    fi
    end "$dir/slurmd.pid"
    end "$dir/slurmctld.pid"
    end "$dir/munge/pid" ;;
  *) echo "cluster: start or stop" >&2; exit 2 ;;
esac
