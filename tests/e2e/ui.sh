#!/usr/bin/env bash
# A day's work in a real terminal (tmux) with a fresh home: start a timer,
# comment it over two lines, set its time with "e", watch it run on, quit with
# "q" leaving the last frame on the terminal, then ask `zorvo status`.
# Usage: ui.sh <path of the zorvo binary>
set -euo pipefail

zorvo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"
session=ui

mkdir -p "$tmp/home"
shell ui 100 40 "HOME='$tmp/home' PATH='$PATH' LANG=C.UTF-8"

# An empty store: "+" lists a new timer, but the cursor stays on the unlisted
# zero timer. Start once to create a timer, then restart to have it listed.
key "'$zorvo'" Enter
wait_for "^Press 's' to start the timer\.$"
key s
wait_for "^Press 's' to stop the timer\.$"
key q
wait_for '^PROMPT\$ ?$'
key "'$zorvo'" Enter
wait_for '^> \[⏺ [0-9]+s\] Unasigned Ticket$'

# A comment over two lines.
key c
wait_for '^Comment:$'
key -l 'first line'
key M-Enter
key -l 'second'
wait_for '^> second$'
key Enter
wait_for '^> \[⏺ [0-9]+s\] Unasigned Ticket: first line$'
wait_for '^second$'

# Set the time; the running timer moves on from there.
key e
wait_for '^Duration:$'
key DC
key -l '1h30m'
wait_for '^> 1h30m$'
key Enter
wait_for '^> \[⏺ 1h30m[0-9]s\] Unasigned Ticket: first line$'
first="$(screen | grep -Eo '1h30m[0-9]+s' | head -1)"
sleep 2.2
second="$(screen | grep -Eo '1h30m[0-9]+s' | head -1)"
[[ "$first" != "$second" ]] || fail "the running time does not move ($first)"

# Quit: the last frame stays, with the prompt right below it.
key q
wait_for '^PROMPT\$ ?$'
screen | grep -Eq "^Press 'q' to quit\.$" || fail "the last frame is gone"
last_hint="$(lines_of "^Press 'q' to quit\.$" | tail -1)"
prompt_at="$(lines_of '^PROMPT\$ ?$' | tail -1)"
(( prompt_at == last_hint + 1 )) || fail "the prompt is not right below the frame"

# The status line sees the running timer.
set +e
out="$(env -i HOME="$tmp/home" PATH="$PATH" "$zorvo" status)"
code=$?
set -e
[[ "$code" == 0 ]] || fail "status exit status $code, want 0 (output: $out)"
[[ "$out" =~ ^\[⏺\ 1h3[0-9]m[0-9]+s\]\ No\ timer\ running$ ]] || fail "status line: $out"
echo "ok"
