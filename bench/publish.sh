#!/bin/sh
# `zorvo publish --per-day TIMER` against `zorvo report` of the same days, on
# 1,000 timers / 1,000,000 rows shaped like use (status_floor --fill-use)
# and one more timer, BENCH-1, that holds a stretch of five working days: 402
# rows (its creation, its ticket, then forty spans of work a day between
# 09:00 and 17:00 local time on the five working days before today), in
# among the other timers' rows of those days. The journal holds what two
# years of whole publications leave: one published record for each reset of
# the other timers (24,000). Publishing BENCH-1 per day reads its stretch
# and the journal's records of it, attributes its time per day as the
# report does and sends one worklog per day, each recorded in the journal
# before it is sent and completed after (two commits a day).
#
# The site is 127.0.0.1 at port 1, where nothing listens: every request is
# refused at once, so what is measured is the program's own work (loading
# the HTTPS library included) plus one refused connection per day, and not
# the site's. A refused worklog keeps the timer's time and leaves the timer
# store as it was, but adds its records to the journal, and every later run
# would read them: so the journal is put back before every run (pair_time
# -p, outside the time measured), and each run publishes the stretch for
# the first time. Prints the median ratio of paired whole-process times and
# the peak memory of both.
#
# For comparison, the same with TIMER given by its place in the list (no
# search of the timers for the word), and with the state directory in memory
# (tmpfs, when /dev/shm is one), where the journal's commits wait for no
# disk: on a virtual disk each commit's flushes take from well under 1 ms to
# over 10 ms, depending on the host. And https_floor, a program that only
# loads and initialises the HTTPS library as the program does before its
# first request.
# No goal of its own: the goal, that splitting and rounding cost at most
# what `zorvo report` of the same days costs, is measured without the
# requests, the journal's commits and loading libcurl by bench_split_bench
# (BM_SplitByDay against BM_ReportOfTheSameDays). This is the whole process,
# against `zorvo report --from <first day> --to <last day> --format json`.
# Usage: bench/publish.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/setup.sh
. "$here/lib/setup.sh"
https_floor=$build/https_floor
if [ ! -x "$https_floor" ] || [ -n "$(find "$here/https_floor.c" -newer "$https_floor")" ]; then
  "${CC:-cc}" -O2 -o "$https_floor" "$here/https_floor.c" -ldl
fi
sqlite=$(command -v sqlite3 || true)
if [ -z "$sqlite" ]; then
  echo "publish.sh: sqlite3 is missing; install it" >&2
  exit 1
fi

today=$(date +%F)
uuid=b0000000-0000-4000-8000-000000000001
short=${uuid%%-*}
# The five working days before today, oldest first, each as the Unix
# seconds of its 09:00.
days=""
starts=""
n=1
count=0
while [ "$count" -lt 5 ]; do
  d=$(date -d "$today -$n day" +%F)
  if [ "$(date -d "$d" +%u)" -le 5 ]; then
    days="$d $days"
    starts="($((4 - count)), $(date -d "$d 09:00" +%s))${starts:+, }$starts"
    count=$((count + 1))
  fi
  n=$((n + 1))
done
# shellcheck disable=SC2086 # the five words
set -- $days
first=$1
last=$5
from=$(date -d "$first" +%s)

# The state is made once a day and kept; the runs use copies of it.
data=$build/bench-publish
pristine=$data/pristine
db=$pristine/state/zulvizorvo/zorvo.db
if [ "$(cat "$data/ready" 2>/dev/null)" != "$today" ]; then
  rm -rf "$data"
  mkdir -p "$pristine/home" "$pristine/config/zulvizorvo" "$pristine/state"
  HOME=$pristine/home XDG_CONFIG_HOME=$pristine/config XDG_STATE_HOME=$pristine/state \
    "$zorvo" status >/dev/null || true
  "$floor" --fill-use "$db" 1000 1000000 "$(date +%s)"
  # The rows from the first day on are written again in time order with the
  # bench timer's: its creation (a reset) at 08:50 and its ticket, then per
  # day forty spans of ten minutes, twelve minutes apart, from 09:00.
  "$sqlite" "$db" <<EOF
BEGIN;
CREATE TEMP TABLE tail AS
  SELECT uuid, event_type, created_at, started_at, duration, state, comment, ticket_id,
    ticket_title FROM timers
  WHERE id >= (SELECT min(id) FROM timers WHERE created_at >= $from);
WITH d(n, t0) AS (VALUES $starts),
  s(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM s WHERE j + 1 < 80)
INSERT INTO tail
  SELECT '$uuid', 3, t0 - 600, -62135596800, '0', 0, '', '', '' FROM d WHERE n = 0
  UNION ALL
  SELECT '$uuid', 4, t0 - 599, -62135596800, '0', 0, '', 'BENCH-1', 'Per-day publication'
    FROM d WHERE n = 0
  UNION ALL
  SELECT '$uuid', j % 2, t0 + (j / 2) * 720 + (j % 2) * 600,
    CASE j % 2 WHEN 0 THEN t0 + (j / 2) * 720 ELSE -62135596800 END,
    CAST(((n * 40 + j / 2 + j % 2) * 600) * 1000000000 AS TEXT), 1 - j % 2, 'bench work',
    'BENCH-1', 'Per-day publication'
  FROM d, s;
DELETE FROM timers WHERE id >= (SELECT min(id) FROM timers WHERE created_at >= $from);
INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment, ticket_id,
    ticket_title)
  SELECT * FROM tail ORDER BY created_at, rowid;
COMMIT;
EOF
  printf '[settings]\ntickets = jira\n' >"$pristine/config/zulvizorvo/zorvo.cfg"
  printf '[jira]\ndomain = 127.0.0.1:1\nuser = bench@example.invalid\ntoken = bench-token\n' \
    >"$pristine/config/zulvizorvo/auth.cfg"
  # The program makes the journal (a first publication, refused); its
  # records give way to two years of whole publications of the other
  # timers, one for each of their resets.
  HOME=$pristine/home XDG_CONFIG_HOME=$pristine/config XDG_STATE_HOME=$pristine/state \
    "$zorvo" publish --per-day "$short" >/dev/null 2>&1 || true
  "$sqlite" "$pristine/state/zulvizorvo/journal.db" <<EOF
ATTACH '$db' AS t;
BEGIN;
DELETE FROM publications;
INSERT INTO publications (at, timer, timer_row, ticket_key, ticket_title, started, seconds,
    comment, outcome, error, worklog_id, site, origin, unanswered, resends, day, worked, stretch,
    kept_row)
  SELECT created_at * 1000000, uuid, id - 1, ticket_id, ticket_title,
    strftime('%Y-%m-%dT%H:%M:%S.000+0000', created_at - 3600, 'unixepoch'), 3600, comment,
    'published', '', CAST(id AS TEXT), 'https://127.0.0.1:1', 'command line', 0, NULL, '', 3600,
    0, NULL
  FROM t.timers WHERE event_type = 3 AND uuid != '$uuid' ORDER BY id;
COMMIT;
VACUUM;
EOF
  echo "$today" >"$data/ready"
fi

dir=$data/run
mem=""
trap 'rm -rf "$dir" ${mem:+"$mem"}' EXIT
# copy <dir>: a copy of the pristine state in <dir>, its timers' summary
# made again (a copy is another file) by a first run.
copy() {
  rm -rf "$1"
  cp -R "$pristine" "$1"
  HOME=$1/home XDG_CONFIG_HOME=$1/config XDG_STATE_HOME=$1/state "$zorvo" status >/dev/null || true
}
# pair <dir> <A...>: A against the report of the same days, both run with
# the state in <dir>, its journal put back before each run.
export BENCH_JOURNAL="$pristine/state/zulvizorvo/journal.db"
# shellcheck disable=SC2016 # expanded by the shell that pair_time starts
restore='cp "$BENCH_JOURNAL" "$BENCH_RUN_JOURNAL" && sync "$BENCH_RUN_JOURNAL"'
pair() {
  sdir=$1
  shift
  BENCH_RUN_JOURNAL=$sdir/state/zulvizorvo/journal.db HOME=$sdir/home \
    XDG_CONFIG_HOME=$sdir/config XDG_STATE_HOME=$sdir/state "$timer" -p "$restore" 30 "$@" \
    -- "$zorvo" report --from "$first" --to "$last" --format json
}
copy "$dir"

# One run first, to show what is published and that the site refuses.
out=$(HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state \
  "$zorvo" publish --per-day "$short" 2>&1 || true)
cp "$BENCH_JOURNAL" "$dir/state/zulvizorvo/journal.db"
echo "a first run, 402 rows over $first to $last, the site refusing:"
printf '%s\n' "$out" | sed -n '1,2s/^/  prints: /p'
case $out in
  *": 5 days"*) ;;
  *)
    echo "publish.sh: the timer was not published over five days" >&2
    exit 1
    ;;
esac
case $out in
  *"Couldn't connect"*) ;;
  *)
    echo "publish.sh: the site at 127.0.0.1:1 did not refuse the connection" >&2
    exit 1
    ;;
esac
place=$(HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$zorvo" list |
  awk -v id="$short" '$2 == id { print $1; exit }')

echo "publish --per-day, whole process with the journal's commits and a refused connection per day, at 1000 timers / 1000000 rows, 5 days (against report of the same days; no goal):"
pair "$dir" "$zorvo" publish --per-day "$short"
echo "publish --per-day of the timer by its place in the list, $place (for comparison):"
pair "$dir" "$zorvo" publish --per-day "$place"
echo "publish: loading the HTTPS library alone, a program that does only that (for comparison):"
pair "$dir" "$https_floor"
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  mem=$(mktemp -d /dev/shm/zorvo-bench.XXXXXX)
  copy "$mem/state-dir"
  echo "publish --per-day with the state directory in memory, no commit waiting for a disk (for comparison):"
  pair "$mem/state-dir" "$zorvo" publish --per-day "$short"
fi
