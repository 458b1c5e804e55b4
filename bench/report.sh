#!/bin/sh
# `zorvo report`, `zorvo export` and `zorvo status --format`/`--json` on
# 1,000 timers / 1,000,000 rows, against their yardsticks, in two shapes of
# database: round-robin (status_floor --fill: every timer's rows spread to
# the end of the table, so every newest row lies in the last pages) and
# shaped like use (status_floor --fill-use: timers one after another over two
# years, each used for three weeks, so the newest rows of old timers lie deep
# in the file). Prints the median ratio of paired whole-process times and the
# peak memory of both sides.
# Goals: report (today, week) and status --format '{today}' within 3x of the
# floor program; report last-week on a schedule of 500,000 stretches within
# 3x as a user runs it again and again (its saved state, zorvo.db.report,
# taken up); status within 5x on the database shaped like use; export of
# every row to a file within 1.5x of `sqlite3 -json DB 'SELECT * FROM timers'`
# to a file, with a peak memory within 8 MiB of its peak at 10,000 rows; a
# report of the whole log within 2x of that same yardstick.
# Usage: bench/report.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/setup.sh
. "$here/lib/setup.sh"
sqlite=$(command -v sqlite3 || true)
if [ -z "$sqlite" ]; then
  echo "report.sh: sqlite3 is missing; install it" >&2
  exit 1
fi

data=$build/bench-report
out=$(mktemp)
trap 'rm -f "$out"' EXIT
today=$(date +%F)

# make <shape> <timers> <rows>: the database in $data/<shape>-<timers>x<rows>,
# made once and kept; one shaped like use ends now, so it is made again on
# another day.
make_db() {
  mdir=$data/$1-$2x$3
  stamp=all
  [ "$1" = use ] && stamp=$today
  if [ "$(cat "$mdir/ready" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$mdir"
    mkdir -p "$mdir/home" "$mdir/config" "$mdir/state"
    # zorvo makes the schema and its indexes; the floor program adds the rows.
    HOME=$mdir/home XDG_CONFIG_HOME=$mdir/config XDG_STATE_HOME=$mdir/state "$zorvo" status \
      >/dev/null || true
    if [ "$1" = use ]; then
      "$floor" --fill-use "$mdir/state/zulvizorvo/zorvo.db" "$2" "$3" "$(date +%s)"
    else
      "$floor" --fill "$mdir/state/zulvizorvo/zorvo.db" "$2" "$3"
    fi
    echo "$stamp" >"$mdir/ready"
  fi
}

# pair <db dir> <pairs> <A...> -- <B...>, A run with the database's
# directories.
pair() {
  dir=$1
  shift
  HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$timer" "$@"
}

for shape in use rr; do
  make_db "$shape" 1000 1000000
  dir=$data/$shape-1000x1000000
  db=$dir/state/zulvizorvo/zorvo.db
  name="shaped like use"
  [ "$shape" = rr ] && name="round-robin"
  if [ "$shape" = use ]; then
    echo "status at 1000 timers / 1000000 rows, $name (goal: within 5x of the floor):"
    pair "$dir" 30 "$zorvo" status -- "$floor" "$db"
  fi
  echo "report today at 1000 timers / 1000000 rows, $name (goal: within 3x of the floor):"
  pair "$dir" 30 "$zorvo" report -- "$floor" "$db"
  echo "report week at 1000 timers / 1000000 rows, $name (goal: within 3x of the floor):"
  pair "$dir" 30 "$zorvo" report week -- "$floor" "$db"
  echo "status --format '{today}' at 1000 timers / 1000000 rows, $name (goal: within 3x of the floor):"
  pair "$dir" 30 "$zorvo" status --format '{today}' -- "$floor" "$db"
done

# A schedule of 500,000 worked stretches over two years, some 685 a day,
# one timer after another (status_floor --fill-schedule, the history that
# bench/timewarrior.sh gives both tools): the reports of this week (as far as
# today) and of the whole last week, and status, against the floor. Made
# once a day and kept.
sched=$data/schedule-500000
if [ "$(cat "$sched/ready" 2>/dev/null)" != "$today" ]; then
  rm -rf "$sched"
  mkdir -p "$sched/home" "$sched/config" "$sched/state" "$sched/tw/data"
  HOME=$sched/home XDG_CONFIG_HOME=$sched/config XDG_STATE_HOME=$sched/state "$zorvo" status \
    >/dev/null || true
  "$floor" --fill-schedule "$sched/state/zulvizorvo/zorvo.db" "$sched/tw" 500000 "$(date +%s)"
  echo "$today" >"$sched/ready"
fi
db=$sched/state/zulvizorvo/zorvo.db
for args in "report week" "report last-week" "status"; do
  goal=3x
  [ "$args" = status ] && goal=1.5x
  echo "$args at 500000 stretches over two years, 685 a day (goal: within $goal of the floor):"
  # shellcheck disable=SC2086 # the words of the command
  pair "$sched" 30 "$zorvo" $args -- "$floor" "$db"
done
# The same report at the first run of a week, its saved state spoilt before
# each run (the file emptied by the same shell builtin on both sides of the
# pair), and at a run after a row was written since the last one (a comment,
# written before each run of both sides, outside the time measured): the rows
# since are read and the state saved again.
echo "report last-week at 500000 stretches, its saved state spoilt (the first run of a week, for comparison):"
# shellcheck disable=SC2016 # $1 is the inner shell's
pair "$sched" 20 /bin/sh -c ': >"$1.report"; shift; exec "$@"' sh "$db" "$zorvo" report last-week \
  -- /bin/sh -c ': >"$1.report"; exec "$2" "$1"' sh "$db" "$floor"
echo "report last-week at 500000 stretches, a row written since its last run (for comparison):"
pair "$sched" -p "\"$zorvo\" comment 1 bench >/dev/null" 20 "$zorvo" report last-week -- "$floor" "$db"
# What SQLite alone takes to read the rows of last week's report (from its
# Monday's local midnight on), against the floor and against the report.
monday=$(date -d "$(date +%F) -$(($(date +%u) + 6)) days" +%s)
echo "reading last week's rows alone at 500000 stretches (for comparison, against the floor):"
pair "$sched" 30 "$floor" --rows-from "$db" "$monday" -- "$floor" "$db"
echo "report last-week at 500000 stretches against reading its rows alone (for comparison):"
pair "$sched" 30 "$zorvo" report last-week -- "$floor" --rows-from "$db" "$monday"

# The runs above find the timers' summary (zorvo.db.summary) current, as
# after the program's own writes. After a write by another program it is
# made again from the table: here it is spoilt before each run, by the same
# shell builtin on both sides of the pair.
dir=$data/use-1000x1000000
db=$dir/state/zulvizorvo/zorvo.db
for args in "status" "report"; do
  echo "$args at 1000 timers / 1000000 rows, shaped like use, its summary made again (for comparison):"
  # shellcheck disable=SC2086,SC2016 # the words of the command; $1 is the inner shell's
  pair "$dir" 20 /bin/sh -c ': >"$1.summary"; shift; exec "$@"' sh "$db" "$zorvo" $args \
    -- /bin/sh -c ': >"$1.summary"; exec "$2" "$1"' sh "$db" "$floor"
done

# Whole-log reading, on the database shaped like use.
dir=$data/use-1000x1000000
db=$dir/state/zulvizorvo/zorvo.db
echo "export of all 1000000 rows to a file (goal: within 1.5x of sqlite3 -json to a file):"
pair "$dir" -o "$out" 5 "$zorvo" export -- "$sqlite" -json "$db" 'SELECT * FROM timers'
first=$("$sqlite" "$db" "SELECT date(min(created_at), 'unixepoch', 'localtime') FROM timers")
echo "report of the whole log (--from $first) at 1000000 rows (goal: within 2x of sqlite3 -json to a file):"
pair "$dir" -o "$out" 5 "$zorvo" report --from "$first" -- "$sqlite" -json "$db" 'SELECT * FROM timers'

make_db use 10 10000
small=$data/use-10x10000
echo "export peak memory at 1000000 rows against 10000 rows (goal: within 8 MiB):"
pair "$dir" -o "$out" 3 "$zorvo" export -- /usr/bin/env HOME="$small/home" \
  XDG_CONFIG_HOME="$small/config" XDG_STATE_HOME="$small/state" "$zorvo" export

# What the index on created_at is worth: the same report on a copy whose
# index of that name covers another column, so the store neither uses nor
# makes it.
noindex=$data/use-noindex
rm -rf "$noindex"
mkdir -p "$noindex/home" "$noindex/config" "$noindex/state/zulvizorvo"
cp "$db" "$noindex/state/zulvizorvo/zorvo.db"
"$sqlite" "$noindex/state/zulvizorvo/zorvo.db" \
  "DROP INDEX timers_created_at; CREATE INDEX timers_created_at ON timers (state)"
echo "report today without the index on created_at, shaped like use (for comparison):"
pair "$noindex" 20 "$zorvo" report -- "$floor" "$noindex/state/zulvizorvo/zorvo.db"
rm -rf "$noindex"
