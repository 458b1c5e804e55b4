#!/usr/bin/env bash
# Timers changed from the command line while the interface runs in tmux: the
# interface shows each change at its next redraw; commands running at once
# beside the interface's own key presses lose no row; the completions of
# bash, fish and zsh offer the timers of `zorvo list` where a TIMER goes.
# Usage: timer_commands.sh <path of the zorvo binary>
set -euo pipefail

zorvo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
comp="$root/packaging/completions"
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"

mkdir -p "$tmp/bin" "$tmp/home"
ln -s "$zorvo" "$tmp/bin/zorvo"
export HOME="$tmp/home" PATH="$tmp/bin:$PATH" TZ=UTC0
unset XDG_CONFIG_HOME XDG_STATE_HOME
env_vars="HOME='$HOME' PATH='$PATH' LANG=C.UTF-8 TZ=UTC0"
rows() { zorvo export | wc -l; }

zorvo new --comment alpha --quiet
zorvo new --comment beta --quiet
# Made in one second, the two may be listed either way round.
first="$(zorvo list | awk 'NR == 1 {print $5}')"
second="$(zorvo list | awk 'NR == 2 {print $5}')"
[[ "$first $second" == "alpha beta" || "$first $second" == "beta alpha" ]] ||
  fail "list: $(zorvo list)"

# --- the interface shows changes made from the command line -----------------
session=ui
shell ui 100 30 "$env_vars"
key zorvo Enter
wait_for "^> \[⏸ 0s\] Unasigned Ticket: $first\$"
zorvo start 2 --quiet
wait_for "^  \[⏺ [0-9]+s\] Unasigned Ticket: $second\$"
zorvo comment 1 "$first, from the shell" --quiet
wait_for "^> \[⏸ 0s\] Unasigned Ticket: $first, from the shell\$"
zorvo set 1 1h30m --quiet
wait_for "^> \[⏸ 1h30m0s\] Unasigned Ticket: $first, from the shell\$"
zorvo stop --ago 0 --quiet
wait_for "^  \[⏸ [0-9]+s\] Unasigned Ticket: $second\$"
echo "ok: the interface shows changes from the command line"

# --- commands at once, beside the interface's own key presses ---------------
before=$(rows)
: >"$tmp/failures"
pids=()
for w in 1 2 3 4; do
  (
    for i in 1 2 3 4 5; do
      zorvo comment 2 "w$w-$i" --quiet || echo "comment w$w-$i" >>"$tmp/failures"
    done
  ) &
  pids+=("$!")
done
# Ten toggles of the interface's current timer, while the commands run.
for _ in $(seq 10); do
  key s
  sleep 0.05
done
wait "${pids[@]}"
[[ ! -s "$tmp/failures" ]] || fail "commands failed: $(cat "$tmp/failures")"
want=$((before + 20 + 10))
for _ in $(seq 100); do
  [[ "$(rows)" -ge "$want" ]] && break
  sleep 0.1
done
[[ "$(rows)" -eq "$want" ]] || fail "rows: $(rows), want $want"
# Three comments before these twenty.
[[ "$(zorvo export | grep -c '"event":"comment"')" -eq 23 ]] || fail "comment rows"
screen | grep -q '^Error' && fail "the interface shows an error"
key q
wait_for '^PROMPT\$ ?$'
echo "ok: concurrent commands and the interface lose no row"

# --- the summary of the timers follows every writer ---------------------------
state="$HOME/.local/state/zulvizorvo"
zorvo stop --quiet # running times would differ between two listings
listed="$(zorvo list --format json)"
[[ -s "$state/zorvo.db.summary" ]] || fail "no summary of the timers"
rm "$state/zorvo.db.summary"
[[ "$(zorvo list --format json)" == "$listed" ]] ||
  fail "the summary listed other timers than the table: $listed"
# Another program changes a row in place: the next command reads the table.
python3 - "$state/zorvo.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE timers SET comment = 'changed elsewhere'"
           " WHERE id = (SELECT max(id) FROM timers)")
db.commit()
EOF
zorvo list | grep -q 'changed elsewhere' || fail "a change by another program is not seen"
echo "ok: the summary of the timers follows the interface, the commands and other programs"

# --- completions: the timers where a TIMER goes ------------------------------
ids="$(zorvo list | awk '{print $2}' | tr '\n' ' ')"
# shellcheck source=/dev/null
source "$comp/zorvo.bash"
while IFS='|' read -r words want; do
  read -r -a COMP_WORDS <<<"$words"
  COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zorvo
  got="${COMPREPLY[*]}"
  [[ "$got " == "$want" || ("$got" == "" && "$want" == "") ]] ||
    fail "bash completion of '$words': got '$got', want '$want'"
done <<EOF
zorvo start|$ids
zorvo stop --ago 5m|$ids
zorvo comment|$ids
zorvo comment 1|
zorvo new|
zorvo list --format|text json 
EOF
echo "ok: bash completion of timers"

if command -v fish >/dev/null; then
  got="$(fish --no-config -c "source '$comp/zorvo.fish'; complete -C 'zorvo stop --at 09:00 '" |
    cut -f1 | tr '\n' ' ')"
  [[ "$got" == "$ids" ]] || fail "fish: got '$got', want '$ids'"
  got="$(fish --no-config -c "source '$comp/zorvo.fish'; complete -C 'zorvo set 1 '")"
  [[ -z "$got" ]] || fail "fish offers '$got' after TIMER"
  echo "ok: fish completion of timers"
else
  echo "skipped: fish completion of timers (fish is not installed)"
fi

if command -v zsh >/dev/null; then
  first="${ids%% *}"
  t new-session -d -s zsh -x 120 -y 30 "env -i $env_vars TERM=screen zsh -f"
  key_in zsh "fpath=('$comp' \$fpath); autoload -Uz compinit; compinit -u -D; unsetopt LIST_AMBIGUOUS; PROMPT='ZSH> '; clear" Enter
  wait_in zsh '^ZSH> ?$'
  # Identifiers may share their first digits: with LIST_AMBIGUOUS unset the
  # list shows at the first Tab even when a common prefix is inserted too.
  key_in zsh -l 'zorvo reset '
  key_in zsh Tab
  wait_in zsh "^$first +-- +⏸"
  echo "ok: zsh completion of timers"
else
  echo "skipped: zsh completion of timers (zsh is not installed)"
fi

# --- an archived timer leaves the interface, and the completions follow ------
gone="$(zorvo list | awk 'NR == 1 {print $2}')"
kept="$(zorvo list | awk 'NR == 2 {print $2}')"
zorvo archive 1 --quiet
[[ "$(zorvo list | awk '{print $2}')" == "$kept" ]] || fail "list after archive: $(zorvo list)"
[[ "$(zorvo list --all | awk '$5 == "archived" {print $2}')" == "$gone" ]] ||
  fail "list --all: $(zorvo list --all)"
session=ui
key clear Enter
wait_for '^PROMPT\$ ?$'
key zorvo Enter
wait_for '^> \['
[[ "$(screen | grep -cE '^[> ] \[')" -eq 1 ]] || fail "the interface lists the archived timer"
key q
wait_for '^PROMPT\$ ?$'
while IFS='|' read -r words want; do
  read -r -a COMP_WORDS <<<"$words"
  COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zorvo
  got="${COMPREPLY[*]}"
  [[ "$got" == "$want" ]] || fail "bash completion of '$words': got '$got', want '$want'"
done <<EOF2
zorvo archive|$kept
zorvo unarchive|$gone
zorvo unarchive --quiet|$gone
zorvo unarchive 1|
zorvo start|$kept
EOF2
if command -v fish >/dev/null; then
  for c in "unarchive |$gone" "archive |$kept" "list --|--all"; do
    got="$(fish --no-config -c "source '$comp/zorvo.fish'; complete -C 'zorvo ${c%%|*}'" |
      cut -f1 | grep -x -- "${c#*|}" || true)"
    [[ "$got" == "${c#*|}" ]] || fail "fish: 'zorvo ${c%%|*}' does not offer ${c#*|}"
  done
  got="$(fish --no-config -c "source '$comp/zorvo.fish'; complete -C 'zorvo unarchive '" | cut -f1)"
  [[ "$got" == "$gone" ]] || fail "fish offers '$got' after unarchive"
fi
if command -v zsh >/dev/null; then
  key_in zsh C-u
  key_in zsh "clear" Enter
  wait_in zsh '^ZSH> ?$'
  # One archived timer: its identifier is put in at once.
  key_in zsh -l 'zorvo unarchive '
  key_in zsh Tab
  wait_in zsh "^ZSH> zorvo unarchive $gone"
  key_in zsh C-u
fi
zorvo unarchive "$gone" --quiet
[[ "$(zorvo list | awk '{print $2}' | tr '\n' ' ')" == "$ids" ]] ||
  fail "not back at its place: $(zorvo list)"
echo "ok: an archived timer leaves the interface and the completions, and comes back"

# --- a timer made elsewhere joins a running interface's list; undo ------------
session=ui
key clear Enter
wait_for '^PROMPT\$ ?$'
key zorvo Enter
wait_for '^> \['
on="$(screen | grep -E '^> \[' | sed 's/^> \[[^]]*\] //')"
zorvo new --comment gamma --start --quiet
# Newest first, above the cursor, which stays on its timer.
wait_for '^  \[⏺ [0-9]+s\] Unasigned Ticket: gamma$'
[[ "$(screen | grep -E '^[> ] \[' | head -1)" == *": gamma" ]] || fail "gamma is not first"
[[ "$(screen | grep -E '^> \[' | sed 's/^> \[[^]]*\] //')" == "$on" ]] ||
  fail "the cursor left its timer"
[[ "$(zorvo undo)" == "Undid the start of "* ]] || fail "undo of the start"
wait_for '^  \[⏸ 0s\] Unasigned Ticket: gamma$'
key q
wait_for '^PROMPT\$ ?$'
echo "ok: a timer made elsewhere joins the running interface, and undo takes back its start"
