#!/usr/bin/env bash
# Outside text in a real terminal (tmux, with set-clipboard on): a ticket
# title from the ticket file and a pasted comment that try to set the window
# title (OSC 0), write the clipboard (OSC 52), clear the screen, query the
# terminal (DCS), hide the frame and make it blink red (SGR), with C1
# controls as encoded characters and as raw bytes. Through the interface and
# through `status`, every byte written to the terminal is recorded: none of
# these sequences and no C1 control is among them, the pane's title and the
# paste buffers are untouched, the visible forms are on the screen, and the
# shell prompt after exit has plain attributes.
# Usage: outside_text.sh <path of the zorvo binary>
set -euo pipefail

zorvo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"
session=ui

esc=$'\e'
bel=$'\a'
hostile="T${esc}]0;PWNED${bel}${esc}]52;c;aGk=${bel}${esc}[8m${esc}[5;7;31mRed${esc}[2J${esc}P+q544e${esc}\\"$'\xc2\x9b'"6n"$'\x9b'"x"
home="$tmp/home"
cfg="$home/.config/zulvizorvo/zorvo.cfg"
mkdir -p "$(dirname "$cfg")"
# Back-quoted: the value is taken literally, ";" and all.
printf '[tickets]\nEVIL-1 = `%s`\n' "$hostile" >"$cfg"

shell ui 160 40 "HOME='$home' PATH='$PATH' LANG=C.UTF-8"
t set-option -g set-clipboard on
t set-option -g allow-rename on
t select-pane -t ui -T clean
out="$tmp/terminal.bin"
# The last shell prompt on the screen carries no attributes (no hidden,
# blinking or coloured cells).
plain_prompt() {
  local last
  last="$(t capture-pane -p -e -t ui | grep -F 'PROMPT$' | tail -1)"
  [[ "$last" == 'PROMPT$ ' || "$last" == 'PROMPT$' ]] ||
    fail "the prompt carries attributes: $(printf '%q' "$last")"
}
t pipe-pane -o -t ui "cat >>'$out'"

# A stopped timer in the store, listed at the next start; assign the ticket
# to it, then paste a comment with the same kinds of sequences.
key "'$zorvo'" Enter
wait_for "^Press 's' to start the timer\.$"
key s
wait_for "^Press 's' to stop the timer\.$"
key s
wait_for "^Press 's' to start the timer\.$"
key q
wait_for '^PROMPT\$ ?$'
key "'$zorvo'" Enter
wait_for '^> \[⏸ [0-9]+s\] Unasigned Ticket$'
key a
wait_for '^> EVIL-1: T␛\]0;PWNED␇␛\]52;c;aGk=␇␛\[8m␛\[5;7;31mRed␛\[2J␛P\+q544e␛\\�6n�x$'
key Enter
wait_for '^> \[⏸ [0-9]+s\] T␛\]0;PWNED␇'
key c
wait_for '^Comment:$'
t set-buffer -b evil "c${esc}]0;PWNED2${bel}${esc}[8mhid"$'\xc2\x85'$'\n'"next${esc}[31m"
t paste-buffer -p -d -b evil -t ui
wait_for '^> next␛\[31m$'
key Enter
wait_for ': c␛\]0;PWNED2␇␛\[8mhid�$'
wait_for '^next␛\[31m$'
screen | grep -qF '] T␛]0;PWNED␇␛]52;c;aGk=␇␛[8m␛[5;7;31mRed␛[2J␛P+q544e␛\�6n�x: c␛]0;PWNED2' ||
  fail "the label is not shown with its controls visible"
# One minute on the timer, for the status line.
key e
wait_for '^Duration:$'
key Delete
key -l '1m'
key Enter
wait_for '^> \[⏸ 1m0s\] T␛'
key q
wait_for '^PROMPT\$ ?$'
plain_prompt

# The status line, in the same terminal.
key "'$zorvo' status; echo \"exit=\$?\"" Enter
wait_for '^exit=2$'
wait_for '^\[⏸ 1m0s\] T␛\]0;PWNED␇␛\]52;c;aGk=␇␛\[8m␛\[5;7;31mRed␛\[2J␛P\+q544e␛\\�6n�x$'
key "echo done" Enter
wait_for '^done$'
t pipe-pane -t ui

# Nothing of the outside sequences reached the terminal.
[[ -s "$out" ]] || fail "nothing was recorded"
for seq in "${esc}]" "${esc}P" "${esc}[2J" "${esc}[8m" "${esc}[5;7;31m" "${esc}[31m"; do
  if LC_ALL=C grep -qF -- "$seq" "$out"; then
    fail "the terminal received $(printf '%q' "$seq")"
  fi
done
LC_ALL=C grep -q $'\xc2[\x80-\x9f]' "$out" && fail "the terminal received an encoded C1 control"
iconv -f UTF-8 -t UTF-8 "$out" >/dev/null 2>&1 || fail "the terminal received bytes that are not UTF-8"
[[ "$(t display-message -p -t ui '#{pane_title}')" == clean ]] ||
  fail "the pane title changed to: $(t display-message -p -t ui '#{pane_title}')"
[[ -z "$(t list-buffers)" ]] || fail "the clipboard was written: $(t list-buffers)"
# The prompt after status is drawn plainly.
plain_prompt
echo "PASS"
