#!/bin/sh
# `zorvo sync` with a plain folder (no git), against its yardsticks. Prints
# the median ratio of paired whole-process times and the peak memory of both
# sides.
# - A round with nothing new, on this device's 1,000 timers / 1,000,000 rows
#   shaped like use (status_floor --fill-use) after rounds before: its own
#   file in the folder holds its changes, and the files of two other devices
#   there (100 timers / 10,000 rows each) were imported. Goal: within 3x of
#   the floor program (status_floor <db>). The first round of that database
#   (every row written out, the two files imported) is shown for comparison.
# - A round that imports another device's 100,000 changes (100 timers shaped
#   like use, its file written by its own round) into a database of 100
#   timers / 10,000 rows that ran a round before. Goal: within 2x of the
#   sqlite3 shell inserting the same 100,000 rows into `timers` of the same
#   database, one script of BEGIN, the INSERTs and COMMIT.
# Where a run writes, the database, its bookkeeping and the folder are put
# back as they were before every run of both sides (pair_time -p, not
# measured).
# Usage: bench/sync.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/setup.sh
. "$here/lib/setup.sh"
sqlite=$(command -v sqlite3 || true)
if [ -z "$sqlite" ]; then
  echo "sync.sh: sqlite3 is missing; install it" >&2
  exit 1
fi

# The devices and their folders are made afresh in a temporary directory:
# outside any git work tree (as the build directory may not be), so that the
# round is one with a plain folder.
data=$(mktemp -d "${TMPDIR:-/tmp}/zorvo-bench-sync.XXXXXX")
trap 'rm -rf "$data"' EXIT
if [ "$(git -C "$data" rev-parse --is-inside-work-tree 2>/dev/null)" = true ]; then
  echo "sync.sh: $data lies in a git work tree; set TMPDIR to a directory outside git" >&2
  exit 1
fi

# run <dir> <command...>: the command with the device's directories.
run() {
  rdir=$1
  shift
  HOME=$rdir/home XDG_CONFIG_HOME=$rdir/config XDG_STATE_HOME=$rdir/state "$@"
}

# device <dir> <timers> <rows> <digit>: a device's home in <dir>, its
# database made by zorvo (the schema and its indexes) and filled with
# exactly <rows> rows shaped like use that end now, its timers' identifiers
# beginning with the hexadecimal <digit>, so that each device has timers of
# its own.
device() {
  rm -rf "$1"
  mkdir -p "$1/home" "$1/config" "$1/state"
  run "$1" "$zorvo" status >/dev/null || true
  "$floor" --fill-use "$1/state/zulvizorvo/zorvo.db" "$2" "$3" "$(date +%s)"
  "$sqlite" "$1/state/zulvizorvo/zorvo.db" \
    "DELETE FROM timers WHERE id > $3; UPDATE timers SET uuid = '$4' || substr(uuid, 2)"
}

# folder <dir>: the device's folder <dir>/folder, set in its zorvo.cfg as
# `zorvo sync --folder` sets it.
folder() {
  mkdir -p "$1/folder" "$1/config/zulvizorvo"
  printf '[sync]\nfolder = %s\n' "$1/folder" >"$1/config/zulvizorvo/zorvo.cfg"
}

# keep <dir> <kept>: the device's state and its folder as they are now, in
# <kept>, for put_back. The timers' summary is made first, as the store's
# own writes leave it.
keep() {
  run "$1" "$zorvo" status >/dev/null || true
  rm -rf "$2"
  mkdir -p "$2"
  cp -pR "$1/state" "$1/folder" "$2/"
}

# The -p command of pair_time that puts the state and the folder of the
# device in $BENCH_SYNC_DIR back as `keep` kept them in $BENCH_SYNC_KEPT:
# what a run made is removed and every file is written again in place, its
# time of change kept, so that the summary still names the database.
# Expanded by the shell that pair_time starts.
# shellcheck disable=SC2016
put_back='d=$BENCH_SYNC_DIR k=$BENCH_SYNC_KEPT
for f in "$d"/state/zulvizorvo/* "$d"/folder/*; do
  [ -e "$k/${f#"$d"/}" ] || rm -f "$f"
done
cp -pR "$k/state" "$k/folder" "$d/" && sync "$d/state/zulvizorvo/zorvo.db"'

idle=$data/idle
import=$data/import
# This device ("0…") and two others ("a…", "b…") whose rounds ran in its
# folder before its first. Kept before that first round, then two rounds.
device "$idle" 1000 1000000 0
folder "$idle"
for p in a b; do
  device "$data/peer-$p" 100 10000 "$p"
  run "$data/peer-$p" "$zorvo" sync --quiet --folder "$idle/folder"
done
keep "$idle" "$data/first.kept"
run "$idle" "$zorvo" sync --quiet
run "$idle" "$zorvo" sync --quiet
run "$idle" "$zorvo" status >/dev/null || true
# The device that imports ("c…") ran a round; then the other ("d…") wrote
# its 100,000 changes by its first round, into the same folder.
device "$import" 100 10000 c
folder "$import"
run "$import" "$zorvo" sync --quiet
device "$data/peer-d" 100 100000 d
run "$data/peer-d" "$zorvo" sync --quiet --folder "$import/folder"
keep "$import" "$import.kept"
# The same rows as one script for the sqlite3 shell.
{
  echo "BEGIN;"
  "$sqlite" "$data/peer-d/state/zulvizorvo/zorvo.db" <<'EOF'
SELECT 'INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,'
  || ' ticket_id, ticket_title) VALUES (' || quote(uuid) || ', ' || event_type || ', '
  || created_at || ', ' || started_at || ', ' || quote(duration) || ', ' || state || ', '
  || quote(comment) || ', ' || quote(ticket_id) || ', ' || quote(ticket_title) || ');'
  FROM timers WHERE id <= 100000 ORDER BY id;
EOF
  echo "COMMIT;"
} >"$data/insert.sql"

# pair <dir> <kept> <pairs> <A...> -- <B...>: A and B with the device's
# directories, both from the state in <kept> (none: as it is).
pair() {
  pdir=$1 kept=$2 pairs=$3
  shift 3
  if [ "$kept" = none ]; then
    run "$pdir" "$timer" "$pairs" "$@"
  else
    BENCH_SYNC_DIR=$pdir BENCH_SYNC_KEPT=$kept run "$pdir" "$timer" -p "$put_back" "$pairs" "$@"
  fi
}

db=$idle/state/zulvizorvo/zorvo.db
echo "sync: a round with nothing new at 1000 timers / 1000000 rows and two other devices (goal: within 3x of the floor):"
line=$(run "$idle" "$zorvo" sync)
echo "  prints: $line"
pair "$idle" none 30 "$zorvo" sync --quiet -- "$floor" "$db"
echo "sync: the first round of that database, writing its 1000000 rows out (for comparison, against the floor):"
pair "$idle" "$data/first.kept" 5 "$zorvo" sync --quiet -- "$floor" "$db"

db=$import/state/zulvizorvo/zorvo.db
echo "sync: a round importing another device's 100000 changes (goal: within 2x of sqlite3 inserting them in one transaction):"
BENCH_SYNC_DIR=$import BENCH_SYNC_KEPT=$import.kept /bin/sh -c "$put_back"
line=$(run "$import" "$zorvo" sync)
echo "  prints: $line"
pair "$import" "$import.kept" 20 "$zorvo" sync --quiet -- "$sqlite" "$db" ".read $data/insert.sql"
