#!/usr/bin/env bash
# The timer screen in a real terminal (tmux) that is shrunk to 20x5 and then
# grown to 300x100: every frame stays the program's own frame (its last rows,
# each cut at the terminal's width, nothing else on them), and "q" still
# quits cleanly. A write failing on a full disk is shown as an error and the
# screen keeps working. Two interfaces on one database see each other's
# changes, each written once. Every run logs with -vv; the first home has a
# Jira token in auth.cfg, one run opens the ticket list against an
# unreachable Jira site, and the token must be nowhere on the screen or in the
# log.
# Usage: hardening.sh <path of the zorvo binary>
set -euo pipefail

zorvo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"
session=ui

resize() {
  t resize-window -t ui -x "$1" -y "$2"
  for _ in $(seq 100); do
    [[ "$(t display-message -p -t ui '#{pane_width}x#{pane_height}')" == "$1x$2" ]] && return 0
    sleep 0.1
  done
  fail "the window did not become $1x$2"
}
# The screen's rows without trailing blank rows.
rows() { screen | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
# Waits for a started program's frame: its last row under the command line
# (earlier frames stay above it on the screen).
wait_frame() {
  for _ in $(seq 200); do
    [[ "$(rows | tail -1)" == "Press 'q' to quit." ]] && return 0
    sleep 0.1
  done
  fail "waiting for the frame"
}

token="Sekr3tT0kenXyzzy"
home="$tmp/home"
mkdir -p "$home/.config/zulvizorvo"
printf '[jira]\ndomain = 127.0.0.1:1\nuser   = me\ntoken  = %s\n' "$token" \
  >"$home/.config/zulvizorvo/auth.cfg"
chmod 600 "$home/.config/zulvizorvo/auth.cfg"
: >"$home/.config/zulvizorvo/zorvo.cfg"

shell ui 100 40 "HOME='$home' PATH='$PATH' LANG=C.UTF-8"

# Two stopped timers, so that nothing on the frame moves.
key "'$zorvo' -vv 2>>'$tmp/log'" Enter
wait_for "^Press 's' to start the timer\.$"
key s
wait_for "^Press 's' to stop the timer\.$"
key q
wait_for '^PROMPT\$ ?$'
key "'$zorvo' -vv 2>>'$tmp/log'" Enter
wait_frame
wait_for "^Press 's' to stop the timer\.$"
key s
wait_for "^Press 's' to start the timer\.$"
key +
sleep 0.5
key s
wait_for "^Press 's' to stop the timer\.$"
key s
wait_for "^Press 's' to start the timer\.$"
wait_for "^Press 'q' to quit\.$"

# The whole frame at 100x40: the rows from the program's first row on.
full="$(rows)"
frame="$(printf '%s\n' "$full" | awk '/-vv 2>>/ { rows = ""; next } { rows = rows $0 "\n" } END { printf "%s", rows }')"
height="$(printf '%s\n' "$frame" | wc -l)"
(( height >= 5 )) || fail "a frame of $height rows is too short for this test"
printf '%s\n' "$frame" | tail -1 | grep -Eq "^Press 'q' to quit\.$" || fail "the frame does not end with the quit hint"

# 20x5: the last 5 rows of the frame, each cut at 20 cells.
resize 20 5
want="$(printf '%s\n' "$frame" | tail -5 | cut -c1-20 | sed 's/ *$//')"
for _ in $(seq 50); do
  got="$(screen | sed 's/ *$//')"
  [[ "$got" == "$want" ]] && break
  sleep 0.1
done
[[ "$got" == "$want" ]] || fail "at 20x5 the screen shows
$got
instead of
$want"

# 300x100: the whole frame again, as the last rows on the screen.
resize 300 100
for _ in $(seq 50); do
  got="$(rows | tail -n "$height")"
  [[ "$got" == "$frame" ]] && break
  sleep 0.1
done
[[ "$got" == "$frame" ]] || fail "at 300x100 the frame's last rows are
$got
instead of
$frame"

# Quit: the prompt comes right below the frame.
key q
wait_for '^PROMPT\$ ?$'
last="$(rows | tail -1)"
[[ "$last" =~ ^PROMPT\$\ ?$ ]] || fail "the prompt is not on the last row"
[[ "$(rows | tail -2 | head -1)" == "Press 'q' to quit." ]] || fail "the prompt is not right below the frame"

# With Jira as the ticket source, the ticket list asks the (unreachable) site
# and shows the failure; the token that went with the request is not shown.
printf '[settings]\ntickets = jira\n' >"$home/.config/zulvizorvo/zorvo.cfg"
key "'$zorvo' -vv 2>>'$tmp/log'" Enter
wait_frame
key a
wait_for '^ERROR: GET "https://127\.0\.0\.1:1/'
key Escape
# The previous frame is still above: wait until the ticket list has gone, so
# that "q" does not follow the escape close enough to read as alt+q.
for _ in $(seq 200); do
  screen | grep -q '^Select a ticket:' || break
  sleep 0.1
done
screen | grep -q '^Select a ticket:' && fail "the ticket list does not close"
key q
wait_for '^PROMPT\$ ?$'

# A full disk: the program may grow files only to the database's present
# size. Starting and stopping soon fails; the screen says so and keeps
# drawing, "q" still quits, and the database stays sound.
db="$home/.local/state/zulvizorvo/zorvo.db"
[[ -f "$db" ]] || fail "no database at $db"
blocks=$(( $(stat -c %s "$db") / 1024 ))
key "(ulimit -f $blocks; trap '' XFSZ; exec '$zorvo' 2>>'$tmp/log')" Enter
wait_frame
full_disk=""
for i in $(seq 400); do
  key s
  if (( i % 20 == 0 )) && screen | grep -Eq '^Error: '; then full_disk=yes; break; fi
done
[[ -n "$full_disk" ]] || wait_for '^Error: '
screen | grep -Eq '^Error: (disk I/O error|database or disk is full)$' || fail "unclear error"
[[ "$(rows | tail -1)" == "Press 'q' to quit." ]] || fail "the frame is broken after the failed write"
key q
wait_for '^PROMPT\$ ?$'
# (The unit tests check the file itself; the shell of SQLite may be missing.)
if command -v sqlite3 >/dev/null; then
  check="$(sqlite3 "$db" 'PRAGMA integrity_check')"
  [[ "$check" == ok ]] || fail "integrity check: $check"
fi
set +e
out="$(env -i HOME="$home" PATH="$PATH" "$zorvo" status 2>&1)"
code=$?
set -e
[[ "$code" == 0 || "$code" == 2 ]] || fail "status after the full disk: $code $out"

# Two interfaces on one database: what one changes, the other shows at its
# next tick, and every change is one row.
home2="$tmp/home2"
mkdir -p "$home2"
for w in a b; do shell "$w" 80 20 "HOME='$home2' PATH='$PATH' LANG=C.UTF-8"; done
key_in a "'$zorvo' -vv 2>>'$tmp/log'" Enter
wait_in a "^Press 's' to start the timer\.$"
key_in a s
wait_in a "^Press 's' to stop the timer\.$"
key_in b "'$zorvo' -vv 2>>'$tmp/log'" Enter
wait_in b '^> \[⏺ [0-9]+s\] Unasigned Ticket$'
key_in b s
wait_in b '^> \[⏸ [0-9]+s\] Unasigned Ticket$'
wait_in a "^Press 's' to start the timer\.$"
key_in a s
wait_in b '^> \[⏺ [0-9]+s\] Unasigned Ticket$'
wait_in b "^Press 's' to stop the timer\.$"
for w in a b; do
  key_in "$w" q
  wait_in "$w" '^PROMPT\$ ?$'
done
if command -v sqlite3 >/dev/null; then
  n="$(sqlite3 "$home2/.local/state/zulvizorvo/zorvo.db" 'SELECT count(*) FROM timers')"
  [[ "$n" == 3 ]] || fail "three changes wrote $n rows"
fi
set +e
out="$(env -i HOME="$home2" PATH="$PATH" "$zorvo" status)"
code=$?
set -e
[[ "$code" == 0 && "$out" =~ ^\[⏺\ [0-9]+s\]\ No\ timer\ running$ ]] || fail "status: $code $out"

# The token is neither on the screen nor in the log.
if t capture-pane -p -S - -t ui | grep -q "$token"; then fail "the token is on the screen"; fi
if grep -q "$token" "$tmp/log"; then fail "the token is in the log: $(cat "$tmp/log")"; fi
echo "ok"
