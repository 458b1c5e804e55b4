#!/usr/bin/env bash
# The screens the timer screen opens, in a real terminal (tmux) with a fresh
# home: assign a ticket from the ticket file by typing part of its title,
# create a ticket with "n" and find it in zorvo.cfg, switch the ticket source
# to Jira in the setup wizard and see publishing offered on the timer screen.
# Usage: ticket_screens.sh <path of the zorvo binary>
set -euo pipefail

zorvo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"
session=ui

home="$tmp/home"
cfg="$home/.config/zulvizorvo/zorvo.cfg"
mkdir -p "$(dirname "$cfg")"
printf '[tickets]\nABC-1 = Fix the login page\nABC-2 = Write the release notes\n' >"$cfg"

shell ui 100 40 "HOME='$home' PATH='$PATH' LANG=C.UTF-8"

# A stopped timer in the store, listed at the next start.
key "'$zorvo'" Enter
wait_for "^Press 's' to start the timer\.$"
key s
wait_for "^Press 's' to stop the timer\.$"
key s
wait_for "^Press 's' to start the timer\.$"
key q
wait_for '^PROMPT\$ ?$'
key clear Enter
key "'$zorvo'" Enter
wait_for '^> \[⏸ [0-9]+s\] Unasigned Ticket$'
wait_for "^Press 'n' to create new ticket\.$"
screen | grep -q "Press 'p'" && fail "publishing offered with the ticket file"

# Assign: every ticket first, then only the one whose title holds the text.
key a
wait_for '^Select a ticket: ?$'
wait_for '^> ABC-1: Fix the login page$'
wait_for '^  ABC-2: Write the release notes$'
key -l 'release'
wait_for '^Select a ticket: release$'
wait_for '^> ABC-2: Write the release notes$'
screen | grep -q 'ABC-1' && fail "the list was not narrowed"
key Enter
wait_for '^> \[⏸ [0-9]+s\] Write the release notes$'

# Create a ticket; it lands in zorvo.cfg and is not assigned.
key n
wait_for '^ID: ?$'
key -l 'NEW-7'
key Tab
wait_for '^Title: ?$'
key -l 'Brand new ticket'
key Enter
wait_for '^NEW-7: Brand new ticket$'
wait_for '^\[ \] \[Y\]es    \[x\] \[N\]o$'
key y
wait_for '^\[x\] \[Y\]es    \[ \] \[N\]o$'
key Enter
wait_for "^Press 'a' to assign a ticket\.$"
wait_for '^> \[⏸ [0-9]+s\] Write the release notes$'
for _ in $(seq 50); do grep -q '^NEW-7 *= Brand new ticket$' "$cfg" && break; sleep 0.1; done
grep -q '^NEW-7 *= Brand new ticket$' "$cfg" || fail "the new ticket is not in zorvo.cfg: $(cat "$cfg")"
screen | grep -q '^Error:' && fail "an error after creating"

# Switch to Jira in the setup wizard and save: "p" is offered at once.
key .
wait_for '^=== General ===$'
wait_for '^> File - Tickets are stored in an \.ini file\.$'
key Down
wait_for '^> Jira - Connect with Jira to fetch issues\.$'
key C-s
wait_for '^Settings saved\.$'
key x
wait_for "^Press 'p' to publish and reset the timer\.$"
grep -Eq '^tickets *= jira$' "$cfg" || fail "the setting was not saved: $(cat "$cfg")"
[[ -f "$home/.config/zulvizorvo/auth.cfg" ]] || fail "auth.cfg is missing"
grep -q '^\[jira\]$' "$home/.config/zulvizorvo/auth.cfg" || fail "the Jira settings were not saved"

key q
wait_for '^PROMPT\$ ?$'
echo "PASS"
