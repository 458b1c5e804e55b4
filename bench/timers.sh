#!/bin/sh
# The timer commands (list, start, stop, new, comment, set, assign, reset) on
# 1,000 timers / 1,000,000 rows shaped like use (status_floor --fill-use),
# against the floor program that status is measured against. Prints the
# median ratio of paired whole-process times and the peak memory of both.
# The commands that write add a row per run to a copy of the database made
# for this run. Goal: each within 3x of the floor.
# Usage: bench/timers.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/setup.sh
. "$here/lib/setup.sh"

dir=$build/bench-timers
db=$dir/state/zulvizorvo/zorvo.db
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/config/zulvizorvo" "$dir/state"
# A ticket list, so that assign looks its key up as it does for most users.
printf '[tickets]\nBENCH-1 = A ticket of the list\n' >"$dir/config/zulvizorvo/zorvo.cfg"
HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$zorvo" status \
  >/dev/null || true
"$floor" --fill-use "$db" 1000 1000000 "$(date +%s)"
trap 'rm -rf "$dir"' EXIT

pair() {
  HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$timer" 20 "$@" \
    -- "$floor" "$db"
}
# The first listed timer runs from here on; the second is stopped.
HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$zorvo" start 1 --quiet
HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$zorvo" stop 2 --quiet

for args in "list" "list --format json" "start 1" "stop 2" "new" "comment 1 bench" \
  "set 2 1h30m" "assign 2 BENCH-1" "reset 2"; do
  echo "timers: $args at 1000 timers / 1000000 rows (goal: within 3x of the floor):"
  # shellcheck disable=SC2086 # the words of the command
  pair "$zorvo" $args
done
