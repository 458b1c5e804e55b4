# The README's code blocks for the end-to-end scripts, sourced after
# lib/tmux.bash (for $tmp and fail):
#
#   snippet <name>   the path of a file holding the code block that follows
#                    "<!-- snippet: <name> -->" in README.md; fails without one
readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/README.md"

snippet() {
  awk -v marker="<!-- snippet: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme" >"$tmp/snippet.$1"
  [[ -s "$tmp/snippet.$1" ]] || fail "no snippet $1 in README.md"
  echo "$tmp/snippet.$1"
}
