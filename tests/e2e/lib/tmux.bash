# The harness of the end-to-end scripts, sourced by them (not a test itself):
# a private tmux server in a fresh temporary directory, both removed at exit,
# and helpers to start a shell in a session, type into it and read its
# screen. The helpers without a session argument act on "$session" (set it
# before using them; empty for none).
#
#   $tmp                     the temporary directory
#   t <tmux args>            tmux on the private server
#   shell <s> <w> <h> <env>  a session <s> of <w>x<h> cells running an
#                            interactive bash in `env -i <env> TERM=screen`
#                            with the prompt "PROMPT$ "; returns once it shows
#   screen [<s>]             the visible screen
#   lines_of <regex>         the line numbers (1-based) of the matching lines
#   key / key_in <s>         tmux send-keys arguments
#   wait_for <regex>         until a screen line matches (extended regex)
#   wait_in <s> <regex>      likewise in session <s>
#   fail <text>              reports, shows the screen and exits 1
#   on_exit <command>        run at exit, before the server and $tmp go
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed"; exit 1; }

tmp="$(mktemp -d)"
sock="$tmp/tmux.sock"
session=""
exit_steps=()
on_exit() { exit_steps+=("$1"); }
cleanup() {
  local step
  for step in "${exit_steps[@]}"; do eval "$step" || true; done
  tmux -S "$sock" kill-server 2>/dev/null || true
  # The shells and programs inside may take a moment to go.
  for _ in 1 2 3 4 5; do rm -rf "$tmp" 2>/dev/null && break; sleep 0.2; done
}
trap cleanup EXIT

t() { tmux -S "$sock" "$@"; }
screen() { t capture-pane -p -t "${1:-$session}"; }
lines_of() { screen | grep -En -- "$1" | cut -d: -f1; }
key() { t send-keys -t "$session" "$@"; }
key_in() {
  local s="$1"
  shift
  t send-keys -t "$s" "$@"
}

fail() {
  echo "FAIL: $*"
  if [[ -n "$session" ]]; then
    echo "--- screen ---"
    screen || true
  fi
  exit 1
}

wait_in() {
  for _ in $(seq 200); do
    screen "$1" | grep -Eq -- "$2" && return 0
    sleep 0.1
  done
  if [[ "$1" != "$session" ]]; then
    echo "--- screen of $1 ---"
    screen "$1" || true
  fi
  fail "waiting in $1 for /$2/"
}
wait_for() { wait_in "$session" "$1"; }

shell() {
  t -f /dev/null new-session -d -s "$1" -x "$2" -y "$3" \
    "env -i $4 TERM=screen PS1='PROMPT\$ ' bash --norc --noprofile -i"
  wait_in "$1" '^PROMPT\$'
}
