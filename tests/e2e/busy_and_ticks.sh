#!/usr/bin/env bash
# The timer screen in a real terminal (tmux) under two kinds of stress.
# Quick prompts: many "c" + "enter" in a row leave one once-a-second tick, so
# the idle process goes back to a handful of threads. A busy database: while
# another process holds BEGIN EXCLUSIVE, the timers keep the values last
# read, the error line says that the database is busy and goes once the lock
# is let go, a key that writes fails without drawing the timers wrong, and
# ctrl+c ends the program (within one busy timeout; checked
# here against a generous bound only).
# Usage: busy_and_ticks.sh <path of the zorvo binary>
set -euo pipefail

zorvo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"
session=ui
command -v python3 >/dev/null || fail "python3 is needed to hold the database lock"

home="$tmp/home"
mkdir -p "$home/.config/zulvizorvo"
: >"$home/.config/zulvizorvo/zorvo.cfg"
db="$home/.local/state/zulvizorvo/zorvo.db"
shell ui 100 40 "HOME='$home' PATH='$PATH' LANG=C.UTF-8"

# The program's process: the one child of the pane's shell.
program_pid() {
  local shell_pid
  shell_pid="$(t display-message -p -t ui '#{pane_pid}')"
  pgrep -P "$shell_pid" | head -1
}
threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }

# The first run creates the database; three stopped timers with titles and
# times are then written beside the program.
key "'$zorvo'" Enter
wait_for "^Press 'q' to quit\.$"
key q
wait_for '^PROMPT\$ ?$'
python3 - "$db" <<'EOF'
import sqlite3, sys, uuid
c = sqlite3.connect(sys.argv[1], isolation_level=None)
for n in (1, 2, 3):
    c.execute("INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state,"
              " comment, ticket_id, ticket_title) VALUES (?, 2, strftime('%s','now'),"
              " -62135596800, ?, 0, '', ?, ?)",
              (str(uuid.uuid4()), str(n * 60 * 10**9), f"T-{n}", f"Title {n}"))
EOF

key "'$zorvo'" Enter
wait_for '^> \[⏸ [0-9]m0s\] Title [0-9]$'
wait_for "^Press 'q' to quit\.$"
pid="$(program_pid)"
[[ -n "$pid" ]] || fail "the program's process was not found"

# --- Quick prompts ---------------------------------------------------------
for _ in $(seq 150); do key c Enter; done
wait_for "^Press 'q' to quit\.$"
# The ticks of replaced chains end within a second; wait for it with a bound.
ok=""
for _ in $(seq 100); do
  n="$(threads "$pid")"
  if (( n <= 8 )); then ok=1; break; fi
  sleep 0.1
done
[[ -n "$ok" ]] || fail "after 150 quick prompts the idle program keeps $n threads"
# And the one chain left still moves a running timer on.
key s
wait_for '^> \[⏺ [0-9]m1s\] Title [0-9]$'
key s
wait_for "^Press 's' to start the timer\.$"

# --- A busy database -------------------------------------------------------
before="$(screen | grep -E '^[ >] \[' | sort)"
[[ "$(printf '%s\n' "$before" | wc -l)" == 3 ]] || fail "three timers expected"
hold_lock() {
  mkfifo "$tmp/release"
  python3 -c '
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN EXCLUSIVE")
open(sys.argv[2], "w").close()
sys.stdin.read()
c.execute("COMMIT")
' "$db" "$tmp/held" <"$tmp/release" &
  holder=$!
  on_exit "kill $holder 2>/dev/null"
  exec 3>"$tmp/release"
  for _ in $(seq 100); do [[ -f "$tmp/held" ]] && return 0; sleep 0.1; done
  fail "the lock was not taken"
}
release_lock() {
  exec 3>&-
  wait "$holder" || fail "the lock holder failed"
  rm -f "$tmp/release" "$tmp/held"
}

hold_lock
# Redraws come once a second; the first one that meets the lock says so.
wait_for '^Error: the database is busy: database is locked$'
sleep 2
after="$(screen | grep -E '^[ >] \[' | sort)"
[[ "$after" == "$before" ]] || fail "the timers changed while the database was busy:
$before
---
$after"
release_lock
for _ in $(seq 200); do
  screen | grep -q '^Error: ' || break
  sleep 0.1
done
screen | grep -q '^Error: ' && fail "the busy message stayed after the lock was let go"
[[ "$(screen | grep -E '^[ >] \[' | sort)" == "$before" ]] || fail "the timers changed after the lock"

hold_lock
wait_for '^Error: the database is busy: database is locked$'
# A key that writes fails, after one busy timeout, with that error; the
# comment prompt opened after it shows that it was handled, and the screen
# it goes back to still shows the timers as last read.
key s
key c
wait_for '^Comment:$'
key Escape
for _ in $(seq 200); do
  screen | grep -q '^Comment:$' || break
  sleep 0.1
done
screen | grep -q '^Comment:$' && fail "the comment prompt stayed open"
screen | grep -q '^Error: the database is busy: database is locked$' ||
  fail "the failed key's error is not shown"
[[ "$(screen | grep -E '^[ >] \[' | sort)" == "$before" ]] || fail "a failed key changed the timers on screen:
$before
---
$(screen | grep -E '^[ >] \[' | sort)"
key C-c
# wait_for gives up after 20 s: four busy timeouts.
wait_for '^PROMPT\$ ?$'
kill -0 "$pid" 2>/dev/null && fail "ctrl+c did not end the program"
release_lock
echo "PASS"
