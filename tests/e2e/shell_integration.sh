#!/usr/bin/env bash
# The shell completions of packaging/completions and the README's prompt and
# status-bar snippets, run in real shells (bash, zsh, fish, tmux) against the
# built binary with a fresh home. zsh and fish are tried when installed.
# Usage: shell_integration.sh <path of the zorvo binary>
set -euo pipefail

zorvo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
comp="$root/packaging/completions"
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"
# shellcheck source-path=SCRIPTDIR source=lib/readme.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/readme.bash"
inner_sock="$tmp/inner.sock"
on_exit "tmux -S '$inner_sock' kill-server 2>/dev/null"

# The binary is found as "zorvo" on PATH, as the snippets expect.
mkdir -p "$tmp/bin" "$tmp/home/.config/zulvizorvo"
ln -s "$zorvo" "$tmp/bin/zorvo"
path="$tmp/bin:$PATH"
# A title that a prompt must show as it is: no "%" escape, no command run.
# shellcheck disable=SC2016 # kept literal on purpose
title='Fix 100% of $(echo RAN)'
printf '[tickets]\nFIX-1 = %s\n' "$title" >"$tmp/home/.config/zulvizorvo/zorvo.cfg"
env_vars="HOME='$tmp/home' PATH='$path' LANG=C.UTF-8"
env_line="env -i $env_vars TERM=screen"


# --- bash completion: the registration and a table of command lines ----------
# shellcheck source=/dev/null
source "$comp/zorvo.bash"
[[ "$(complete -p zorvo)" == "complete -F _zorvo zorvo" ]] || fail "complete -p zorvo: $(complete -p zorvo)"
# Each case: the words before the cursor, "|", the word being completed, "=>",
# the expected candidates.
while IFS= read -r line; do
  [[ -z "$line" ]] && continue
  words="${line%%|*}"
  rest="${line#*|}"
  cur="${rest%%=>*}"
  want="${rest#*=>}"
  cur="${cur% }"
  want="${want# }"
  read -r -a COMP_WORDS <<<"$words"
  COMP_WORDS+=("$cur")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zorvo
  got="${COMPREPLY[*]}"
  [[ "$got" == "$want" ]] || fail "bash completion of '$words $cur': got '$got', want '$want'"
done <<'EOF'
zorvo |=> status report export worklogs publish config list start stop new add comment set assign reset undo archive unarchive sync
zorvo |st=> status start stop
zorvo |stat=> status
zorvo |sy=> sync
zorvo sync |-=> -h --help -v --verbose --version --folder --quiet
zorvo |u=> undo unarchive
zorvo |x=>
zorvo |ar=> archive
zorvo archive |-=> -h --help -v --verbose --version --quiet
zorvo unarchive |--q=> --quiet
zorvo list |--=> --help --verbose --version --format --all
zorvo |-=> -h --help -v --verbose --version
zorvo |--ver=> --verbose --version
zorvo -vv |=> status report export worklogs publish config list start stop new add comment set assign reset undo archive unarchive sync
zorvo --verbose = 2 |=> status report export worklogs publish config list start stop new add comment set assign reset undo archive unarchive sync
zorvo status |=>
zorvo status |-=> -h --help -v --verbose --version --format --json
zorvo ui |=>
zorvo -- |=> status report export worklogs publish config list start stop new add comment set assign reset undo archive unarchive sync
zorvo -- |-=>
zorvo report |=> today yesterday week last-week month
zorvo report week |=>
zorvo report --from 2025-05-01 |w=> week
zorvo report --from |=>
zorvo report --format |=> text json csv
zorvo report --format = |c=> csv
zorvo report |--f=> --from --format
zorvo export |=>
zorvo export --format |=> jsonl csv
zorvo status --format |=>
zorvo publish |-=> -h --help -v --verbose --version --all --per-day --whole
zorvo publish |=>
zorvo worklogs |=> retry today yesterday week last-week month
zorvo worklogs week |=>
zorvo worklogs |-=> -h --help -v --verbose --version --from --to --failed --format
zorvo worklogs --format |=> text json csv
zorvo report |--u=> --unpublished
zorvo report |--t=> --to --ticket
zorvo report --ticket |=>
zorvo report --ticket PRJ-1 |w=> week
zorvo report --ticket = PRJ-1 --ticket |=>
zorvo worklogs retry |=>
zorvo worklogs retry |-=> -h --help -v --verbose --version
zorvo |co=> config comment
zorvo config |=> settings.tickets publish.split publish.round publish.round_mode publish.minimum sync.folder sync.after_write jira.domain jira.user jira.token jira.deployment
zorvo config |jira.d=> jira.domain jira.deployment
zorvo config |-=> -h --help -v --verbose --version
zorvo config settings.tickets |=> jira file
zorvo config -v publish.round_mode |n=> nearest
zorvo config jira.deployment |=> cloud datacenter
zorvo config publish.round |=>
zorvo config jira.user me |=>
EOF
echo "ok: bash completion"

# --- fish completion ------------------------------------------------------------
if command -v fish >/dev/null; then
  fish_complete() { fish --no-config -c "source '$comp/zorvo.fish'; complete -C '$1'" | cut -f1 | tr '\n' ' '; }
  [[ "$(fish_complete 'zorvo ')" == "add archive assign comment config export list new publish report reset set start status stop sync unarchive undo worklogs " ]] || fail "fish: 'zorvo ' gives '$(fish_complete 'zorvo ')'"
  [[ "$(fish_complete 'zorvo -')" == "-h -v --help --verbose --version " ]] ||
    fail "fish: 'zorvo -' gives '$(fish_complete 'zorvo -')'"
  [[ -z "$(fish_complete 'zorvo status ')" ]] || fail "fish: 'zorvo status ' gives '$(fish_complete 'zorvo status ')'"
  [[ "$(fish_complete 'zorvo config jira.')" == "jira.deployment jira.domain jira.token jira.user " ]] ||
    fail "fish: 'zorvo config jira.' gives '$(fish_complete 'zorvo config jira.')'"
  [[ "$(fish_complete 'zorvo config settings.tickets ')" == "file jira " ]] ||
    fail "fish: 'zorvo config settings.tickets ' gives '$(fish_complete 'zorvo config settings.tickets ')'"
  echo "ok: fish completion"
else
  echo "skipped: fish completion (fish is not installed)"
fi

# --- tmux status line, first with nothing to show --------------------------------
# An outer tmux shows the inner client, whose status line holds the snippet.
tmux_conf="$(snippet tmux)"
t -f /dev/null new-session -d -s outer -x 120 -y 10 \
  "$env_line tmux -S '$inner_sock' -f '$tmux_conf' new-session -s inner"
wait_in outer ' [0-9][0-9]:[0-9][0-9] *$'
sleep 2
screen outer | tail -1 | grep -q 'No timer running' && fail "tmux shows a line for exit status 1: $(screen outer | tail -1)"
echo "ok: tmux status line hidden without timers"

# --- bash prompt ---------------------------------------------------------------
shell bash 120 40 "$env_vars"
key_in bash "source '$(snippet bash)'; clear" Enter
wait_in bash '^PROMPT\$ ?$'

# A running timer with the ticket: status 0.
key_in bash zorvo Enter
wait_in bash "^Press 's' to start the timer\.$"
key_in bash s
wait_in bash "^Press 's' to stop the timer\.$"
key_in bash a
wait_in bash '^> FIX-1: '
key_in bash Enter
# On a first start the new timer is not listed yet (see the README).
wait_in bash "^Press 'q' to quit\.$"
sleep 1.2
key_in bash q
wait_in bash "^\[⏺ [1-9][0-9]*s\] Fix 100% of \\\$\(echo RAN\) PROMPT\\\$ ?\$"

# Stopped, with time held: status 2.
key_in bash clear Enter
key_in bash zorvo Enter
wait_in bash "^Press 's' to stop the timer\.$"
key_in bash s
wait_in bash "^Press 's' to start the timer\.$"
key_in bash q
wait_in bash "^\[⏸ [1-9][0-9]*s\] Fix 100% of \\\$\(echo RAN\) PROMPT\\\$ ?\$"
echo "ok: bash prompt"

# --- tmux status line, now with a timer holding time --------------------------
for _ in $(seq 100); do
  screen outer | tail -1 | grep -Eq '\[⏸ [1-9][0-9]*s\] Fix 100% of \$\(echo RAN\)' && break
  sleep 0.1
done
screen outer | tail -1 | grep -Eq '\[⏸ [1-9][0-9]*s\] Fix 100% of \$\(echo RAN\)' ||
  fail "tmux status line: $(screen outer | tail -1)"
echo "ok: tmux status line"

# --- zsh: completion and prompt --------------------------------------------------
if command -v zsh >/dev/null; then
  t new-session -d -s zsh -x 120 -y 30 "$env_line zsh -f"
  key_in zsh "fpath=('$comp' \$fpath); autoload -Uz compinit; compinit -u -D; PROMPT='ZSH> '; clear" Enter
  wait_in zsh '^ZSH> ?$'
  key_in zsh -l 'zorvo stat'
  key_in zsh Tab
  wait_in zsh '^ZSH> zorvo status ?$'
  key_in zsh C-u
  key_in zsh -l 'zorvo --'
  key_in zsh Tab
  wait_in zsh '^--version'
  screen zsh | grep -q -- '--verbose' || fail "zsh does not offer --verbose"
  screen zsh | grep -q -- '--help' || fail "zsh does not offer --help"
  key_in zsh C-u
  key_in zsh "source '$(snippet zsh)'; export XDG_STATE_HOME='$tmp/empty-state'; clear" Enter
  wait_in zsh '^ZSH> ?$'
  key_in zsh "unset XDG_STATE_HOME; clear" Enter
  wait_in zsh "^\[⏸ [1-9][0-9]*s\] Fix 100% of \\\$\(echo RAN\) ZSH> ?\$"
  echo "ok: zsh completion and prompt"
else
  echo "skipped: zsh completion and prompt (zsh is not installed)"
fi

# --- fish prompt -------------------------------------------------------------------
if command -v fish >/dev/null; then
  # fish ignores the prompt function's own status, and so does this.
  fish_prompt_line() {
    env -i HOME="$tmp/home" PATH="$path" LANG=C.UTF-8 "$@" \
      fish --no-config -c "source '$(snippet fish)'; fish_right_prompt" || true
  }
  got="$(fish_prompt_line)"
  [[ "$got" =~ ^\[⏸\ [1-9][0-9]*s\]\ Fix\ 100%\ of\ \$\(echo\ RAN\)$ ]] || fail "fish right prompt: '$got'"
  got="$(fish_prompt_line XDG_STATE_HOME="$tmp/empty-state")"
  [[ -z "$got" ]] || fail "fish right prompt without timers: '$got'"
  echo "ok: fish prompt"
else
  echo "skipped: fish prompt (fish is not installed)"
fi

echo "PASS"
