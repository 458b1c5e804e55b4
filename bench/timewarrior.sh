#!/bin/sh
# `zorvo start` and `zorvo stop` against Timewarrior's `timew start` and
# `timew stop` on the same history: one schedule of 1,000 and of 50,000
# worked stretches over two years (status_floor --fill-schedule) written into
# both tools' data. Prints the median ratio of paired whole-process times
# (zorvo's over Timewarrior's) and the peak memory of both. Before each run
# both tools are put back in the state the command expects (not measured):
# zorvo by the opposite command, Timewarrior by its month's data file as it
# was, with an open interval for `stop`. Goal: at most 1.0x.
# Skipped, with a note, when Timewarrior is not installed.
# Usage: bench/timewarrior.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/setup.sh
. "$here/lib/setup.sh"
timew=$(command -v timew || true)
if [ -z "$timew" ]; then
  echo "timewarrior: skipped, Timewarrior (timew) is not installed (Debian's package timewarrior)"
  exit 0
fi

dir=$build/bench-timewarrior
trap 'rm -rf "$dir"' EXIT
for stretches in 1000 50000; do
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/config" "$dir/state" "$dir/tw/data"
  : >"$dir/tw/timewarrior.cfg"
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
    TIMEWARRIORDB="$dir/tw"
  "$zorvo" status >/dev/null || true
  "$floor" --fill-schedule "$dir/state/zulvizorvo/zorvo.db" "$dir/tw" "$stretches" "$(date +%s)"
  month=$dir/tw/data/$(date -u +%Y-%m).data
  touch "$month"
  cp "$month" "$dir/tw/month.data"
  # The newest timer of the schedule: the first listed, tagged ticket34.
  put_back="cp '$dir/tw/month.data' '$month'"
  open_interval="echo \"inc \$(date -u -d '10 minutes ago' +%Y%m%dT%H%M%SZ) # ticket34\" >>'$month'"
  echo "timewarrior: start at $stretches stretches (goal: at most 1.0x Timewarrior's):"
  "$timer" -p "'$zorvo' stop 1 --quiet >/dev/null 2>&1; $put_back" 30 \
    "$zorvo" start 1 --quiet -- "$timew" start ticket34
  echo "timewarrior: stop at $stretches stretches (goal: at most 1.0x Timewarrior's):"
  "$timer" -p "'$zorvo' start 1 --quiet >/dev/null 2>&1; $put_back; $open_interval" 30 \
    "$zorvo" stop 1 --quiet -- "$timew" stop
done
