#!/usr/bin/env bash
# The outputs of `zorvo report`, `zorvo export` and `zorvo status --json`
# read back by other programs' parsers (Python's csv and json modules), and
# the README's tmux, starship and waybar snippets for `status --format` and
# `--json` run in real shells and a real tmux. Runs in Berlin's time zone
# over the night its clocks go forward.
# Usage: report_formats.sh <path of the zorvo binary>
set -euo pipefail

zorvo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
command -v python3 >/dev/null || { echo "FAIL: python3 is not installed"; exit 1; }
# shellcheck source-path=SCRIPTDIR source=lib/tmux.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.bash"
# shellcheck source-path=SCRIPTDIR source=lib/readme.bash
. "$(dirname "${BASH_SOURCE[0]}")/lib/readme.bash"
inner_sock="$tmp/inner.sock"
on_exit "tmux -S '$inner_sock' kill-server 2>/dev/null"

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_STATE_HOME="$tmp/home/.local/state"
export TZ=Europe/Berlin
mkdir -p "$HOME"
db="$XDG_STATE_HOME/zulvizorvo/zorvo.db"
"$zorvo" status >/dev/null || true
[[ -f "$db" ]] || fail "no database after the first status"

# Rows as the program writes them. 2025-03-29 23:00 CET is 22:00 UTC
# (1743285600); the clocks go forward at 02:00 on the 30th. A title holds a
# comma, quotes and a line break; a comment starts as a formula and holds an
# escape character.
python3 - "$db" <<'PY'
import sqlite3, sys
a, b = "0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d", "9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
zero = -62135596800
title = 'Fix "it", now\nplease'
rows = [
    (a, 4, 1743280000, zero, "0", 0, "", "PRJ-1", title),
    (a, 0, 1743285600, 1743285600, "0", 1, "", "PRJ-1", title),
    (a, 1, 1743300000, zero, "14400000000000", 0, "", "PRJ-1", title),
    (a, 3, 1743301000, zero, "0", 0, "", "PRJ-1", title),
    (b, 5, 1743310000, zero, "0", 0, "=1+1 esc \x1b[31m here", "", ""),
    (b, 2, 1743320000, zero, "1800000000000", 0, "=1+1 esc \x1b[31m here", "", ""),
]
db = sqlite3.connect(sys.argv[1])
db.executemany("INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state,"
               " comment, ticket_id, ticket_title) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
db.commit()
PY
before=$(sha256sum "$db")

# --- report as CSV and JSON --------------------------------------------------
"$zorvo" report --from 2025-03-29 --to 2025-03-30 --format csv >"$tmp/report.csv"
"$zorvo" report --from 2025-03-29 --to 2025-03-30 --format json >"$tmp/report.json"
python3 - "$tmp/report.csv" "$tmp/report.json" <<'PY' || fail "report formats"
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    raw = f.read()
assert raw.endswith("\r\n"), "CSV lines end in CR LF"
rows = list(csv.DictReader(raw.splitlines(keepends=True)))
assert [r["date"] for r in rows] == ["2025-03-29", "2025-03-30", "2025-03-30"], rows
assert [int(r["seconds"]) for r in rows] == [3600, 3 * 3600, 1800], rows
assert rows[0]["title"] == 'Fix "it", now\nplease', rows[0]
assert rows[1]["hours"] == "3.00" and rows[2]["hours"] == "0.50", rows
# Guarded for a spreadsheet and printable in CSV, exact in JSON.
assert "\x1b" not in raw, raw
assert rows[2]["comment"] == "'=1+1 esc \u241b[31m here", rows[2]
doc = json.load(open(sys.argv[2]))
assert doc["period"] == {"from": "2025-03-29", "to": "2025-03-30"}, doc["period"]
assert doc["seconds"] == 4 * 3600 + 1800, doc["seconds"]
assert [d["seconds"] for d in doc["days"]] == [3600, 3 * 3600 + 1800], doc["days"]
assert doc["days"][1]["weekday"] == "Sunday"
entry = doc["days"][0]["entries"][0]
assert set(entry) == {"date", "timer", "ticket", "title", "comment", "seconds", "published"}, entry
assert entry["published"] is False and doc["unpublished_seconds"] == doc["seconds"], doc
assert entry["title"] == 'Fix "it", now\nplease' and entry["ticket"] == "PRJ-1", entry
assert doc["days"][1]["entries"][1]["comment"] == "=1+1 esc \x1b[31m here", doc["days"][1]
PY
echo "ok: report as CSV and JSON"

# The text form shows no escape character from outside.
"$zorvo" report --from 2025-03-30 --to 2025-03-30 >"$tmp/report.txt"
grep -q $'\x1b' "$tmp/report.txt" && fail "the text report holds an escape character"
grep -q '␛\[31m' "$tmp/report.txt" || fail "the comment is not shown: $(cat "$tmp/report.txt")"
echo "ok: report as text"

# --- export as CSV and JSON Lines -----------------------------------------------
"$zorvo" export --format csv >"$tmp/export.csv"
"$zorvo" export >"$tmp/export.jsonl"
"$zorvo" export --from 2025-03-30 --to 2025-03-30 >"$tmp/export-day.jsonl"
python3 - "$tmp/export.csv" "$tmp/export.jsonl" "$tmp/export-day.jsonl" <<'PY' || fail "export formats"
import csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
assert len(rows) == 6, rows
assert list(rows[0]) == ["id", "timer", "event", "created_at", "started_at", "duration", "state",
                         "comment", "ticket", "title", "error"], list(rows[0])
assert [r["event"] for r in rows] == ["assign", "start", "stop", "reset", "comment", "edit"]
assert rows[1]["started_at"] == "2025-03-29T22:00:00Z" and rows[2]["duration"] == "14400"
assert rows[0]["title"] == 'Fix "it", now\nplease'
lines = [json.loads(l) for l in open(sys.argv[2])]
assert [l["id"] for l in lines] == [1, 2, 3, 4, 5, 6]
assert lines[4]["comment"] == "=1+1 esc \x1b[31m here"
assert rows[4]["comment"] == "'=1+1 esc \u241b[31m here", rows[4]
assert all("error" not in l for l in lines)
for r, l in zip(rows, lines):
    assert r["timer"] == l["timer"] and r["created_at"] == l["created_at"], (r, l)
day = [json.loads(l)["id"] for l in open(sys.argv[3])]
assert day == [3, 4, 5, 6], day  # 2025-03-30 in Berlin began at 2025-03-29T23:00:00Z
PY
echo "ok: export as CSV and JSON Lines"
[[ "$(sha256sum "$db")" == "$before" ]] || fail "report or export changed the database"
echo "ok: nothing written"

# --- the README's snippets ------------------------------------------------------
mkdir -p "$tmp/bin"
ln -s "$zorvo" "$tmp/bin/zorvo"
path="$tmp/bin:$PATH"

# A timer that runs now, worked on today.
python3 - "$db" <<'PY'
import sqlite3, sys, time
now = int(time.time())
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
           " ticket_id, ticket_title) VALUES ('5c5c5c5c-0000-4000-8000-000000000001', 0, ?, ?,"
           " '0', 1, '', 'NOW-1', 'Today''s work')", (now - 90, now - 90))
db.commit()
PY

# waybar runs the module's command with sh and reads one JSON object.
python3 - "$(snippet waybar)" "$path" <<'PY' || fail "waybar snippet"
import json, re, subprocess, sys
module = json.loads("{" + open(sys.argv[1]).read() + "}")["custom/zorvo"]
assert module["return-type"] == "json"
out = subprocess.run(["sh", "-c", module["exec"]], capture_output=True, text=True, check=True,
                     env={"PATH": sys.argv[2], "HOME": __import__("os").environ["HOME"],
                          "TZ": "Europe/Berlin"}).stdout
shown = json.loads(out)
assert shown["class"] == "running", shown
assert re.fullmatch(r"⏺ \d[\dhms]*", shown["text"]), shown
assert "Today's work" in shown["tooltip"], shown
PY
echo "ok: waybar snippet"

# starship runs `when`, then `command`, with sh.
python3 - "$(snippet starship-today)" "$path" <<'PY' || fail "starship snippet"
import os, re, subprocess, sys, tomllib
module = tomllib.loads(open(sys.argv[1]).read())["custom"]["zorvo"]
env = {"PATH": sys.argv[2], "HOME": os.environ["HOME"], "TZ": "Europe/Berlin"}
assert subprocess.run(["sh", "-c", module["when"]], env=env).returncode == 0
out = subprocess.run(["sh", "-c", module["command"]], env=env, capture_output=True, text=True,
                     check=True).stdout
assert re.fullmatch(r"⏺ \d[\dhms]* today\n", out), repr(out)
PY
echo "ok: starship snippet"

# tmux: an outer tmux shows the inner client, whose status line holds the snippet.
t -f /dev/null new-session -d -s outer -x 120 -y 10 \
  "env -i HOME='$HOME' TERM=screen PATH='$path' LANG=C.UTF-8 TZ=Europe/Berlin tmux -S '$inner_sock' -f '$(snippet tmux-today)' new-session -s inner"
wait_in outer "⏺ [0-9][0-9hms]* today: Today's work"
echo "ok: tmux snippet"

echo "PASS"
