#!/usr/bin/env bash
# The terminal runtime in a real terminal (tmux), with the small demo model
# built next to the program: keys arrive with their names, a resize redraws,
# a log line goes above the frame, ctrl+z suspends and `fg` resumes with the
# frame drawn again, ctrl+c quits leaving the last frame with the prompt below.
# Usage: tui.sh <path of the zorvo binary>
set -euo pipefail

demo="$(cd "$(dirname "$1")" && pwd)/tui_demo"
[[ -x "$demo" ]] || { echo "FAIL: $demo is not built"; exit 1; }
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"
session=demo

shell demo 80 24 "HOME='$tmp' PATH='$PATH'"
key "'$demo'" Enter
wait_for '^tui demo 80x24$'
[[ "$(t display -p -t demo '#{cursor_flag}')" == 0 ]] || fail "the cursor is shown while running"

# Keys and their names.
expect_key() {
  wait_for "^last key: $1\$"
}
key a;        expect_key 'a'
key Up;       expect_key 'up'
key BTab;     expect_key 'shift\+tab'
key DC;       expect_key 'delete'
key M-Enter;  expect_key 'alt\+enter'
key C-s;      expect_key 'ctrl\+s'
key C-n;      expect_key 'ctrl\+n'
key BSpace;   expect_key 'backspace'
key Escape;   expect_key 'esc'
key -l 'é';   expect_key 'é'
t set-buffer -b p 'two words'
t paste-buffer -p -b p -t demo
expect_key '\[two words\]'
wait_for '^keys: 11$'

# A resize draws the frame for the new size.
t resize-window -t demo -x 60 -y 20
wait_for '^tui demo 60x20$'

# A log line appears above the frame, which is drawn again below it.
key l
wait_for 'ERROR demo log line keys=12$'
log_at="$(lines_of 'ERROR demo log line' | tail -1)"
frame_at="$(lines_of '^tui demo 60x20$' | tail -1)"
(( frame_at == log_at + 1 )) || fail "the frame is not right below the log line"
expect_key 'l'

# ctrl+z gives the terminal back to the shell; fg takes it again.
key C-z
wait_for 'Stopped'
wait_for '^PROMPT\$ ?$'
[[ "$(t display -p -t demo '#{cursor_flag}')" == 1 ]] || fail "the cursor is hidden while suspended"
key 'fg' Enter
wait_for "^PROMPT\\\$ fg$"
fg_at="$(lines_of '^PROMPT\$ fg$' | tail -1)"
wait_for '^last key: ctrl\+z$'
frame_at="$(lines_of '^tui demo 60x20$' | tail -1)"
(( frame_at > fg_at )) || fail "the frame was not drawn again after fg"
key b; expect_key 'b'

# ctrl+c quits: the last frame stays whole and the prompt starts below it.
key C-c
wait_for '^last key: ctrl\+c$'
wait_for '^PROMPT\$ ?$'
last_at="$(lines_of '^last key: ctrl\+c$' | tail -1)"
prompt_at="$(lines_of '^PROMPT\$ ?$' | tail -1)"
(( prompt_at == last_at + 1 )) || fail "the prompt is not on the line below the last frame"
frame_at="$(lines_of '^tui demo 60x20$' | tail -1)"
(( frame_at == last_at - 2 )) || fail "the last frame is not whole"
[[ "$(t display -p -t demo '#{cursor_flag}')" == 1 ]] || fail "the cursor is still hidden"
key 'echo "exit=$?"' Enter
wait_for '^exit=0$'

echo "PASS"
