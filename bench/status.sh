#!/bin/sh
# `zorvo status` as a shell prompt runs it, against its floor (status_floor:
# a minimal C program that opens the same database and runs one query), at
# three sizes of database. Prints the median ratio of paired whole-process
# times and the peak memory of both. Goals: 1.1x at 10 timers / 200 rows, 2x
# at 100 / 10,000, 8x at 1,000 / 1,000,000; memory within 2 MiB.
# Usage: bench/status.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/setup.sh
. "$here/lib/setup.sh"

# The databases are made once per build directory and kept.
data=$build/bench-status
for size in "10 200 1.1 300" "100 10000 2 200" "1000 1000000 8 40"; do
  # shellcheck disable=SC2086 # the four words of the size
  set -- $size
  timers=$1 rows=$2 goal=$3 pairs=$4
  dir=$data/${timers}x$rows
  db=$dir/state/zulvizorvo/zorvo.db
  if [ ! -f "$dir/ready" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/config" "$dir/state"
    # zorvo makes the schema and its index; the floor program adds the rows.
    HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$zorvo" status \
      >/dev/null || true
    "$floor" --fill "$db" "$timers" "$rows"
    : >"$dir/ready"
  fi
  echo "status at $timers timers / $rows rows (goal: within ${goal}x):"
  line=$(HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$zorvo" status || true)
  echo "  prints: $line"
  HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state \
    "$timer" "$pairs" "$zorvo" status -- "$floor" "$db"
done
