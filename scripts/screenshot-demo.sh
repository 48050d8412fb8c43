#!/usr/bin/env bash
# Runs the launcher on the current display, saves a screenshot of its menu, then closes it the
# way the user would (Escape), so that it removes what it unpacked.
set -euo pipefail
launcher="$1"
shot="$(cd "$(dirname "$launcher")" && pwd)/menu-screenshot.png"
"$launcher" &
pid=$!
window=""
for _ in $(seq 150); do
  window="$(xdotool search --onlyvisible --name '^Setup$' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the launcher ended before its window appeared" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "no launcher window appeared" >&2; kill "$pid"; exit 1; }
sleep 2 # the page and its picture are drawn after the window appears
import -window root "$shot"
xdotool windowfocus --sync "$window" key Escape 2>/dev/null || kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && kill -TERM "$pid"
wait "$pid" || true
echo "screenshot of the menu: $shot"
