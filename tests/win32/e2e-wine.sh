#!/usr/bin/env bash
# End to end under Wine and Xvfb: the packed launcher unpacks into Wine's
# c:\windows\temp\_velmora_tmp_\, shows one 640 x 480 window titled "Setup", and removes
# everything when it is closed (Escape: Cancel); a second launcher started while the first runs
# takes the next folder, c:\_velmora_tmp_\; with no usable candidate folder it shows
# "cannot unpack" (its box, captioned with the program's name) and leaves nothing either.
#
#   e2e-wine.sh velmora-setup.exe
#
# Debian ships no browser engine for Wine (no Gecko): the view's document never loads there, so
# the menu page itself is not shown and its texts stay pending in the view. Wine's own offers to
# download Mono and Gecko are switched off (mscoree, mshtml), so that no dialog waits for a user.
set -euo pipefail
exe="$(readlink -f "$1")"
work="$(dirname "$exe")/e2e"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
temp="$WINEPREFIX/drive_c/windows/temp"
shots="$work"
failures=0
passes=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
  passes=$((passes + 1))
}

cleanup() {
  for pid in ${app_pid:-}; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  kill "${xvfb_pid:-}" 2>/dev/null || true
}
trap cleanup EXIT
# A display of our own, from :60 to :69: the screenshots are of its root window.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"
start_private_xvfb 60 69

wineboot --init >/dev/null 2>&1 || true
wineserver --wait || true
# No drives d: to h: in this prefix: the seven candidates are c:\windows\temp and c:\ only.
rm -f "$WINEPREFIX"/dosdevices/[d-h]:

# The id of the first shown window of that exact name, within SECONDS; empty when none came.
wait_window() {
  local name="$1" seconds="$2" id=""
  for _ in $(seq $((seconds * 10))); do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

wait_exit() {
  local pid="$1" seconds="$2"
  for _ in $(seq $((seconds * 10))); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

start_launcher() {
  (cd "$work" && exec wine "$exe") >"$work/launcher.log" 2>&1 &
  app_pid=$!
}

# --- the launcher runs, unpacks, shows its window and cleans up -------------------------------
start_launcher
win=$(wait_window Setup 60)
if [ -z "$win" ]; then
  fail "no window titled Setup"
else
  pass "a window titled Setup"
  geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
  [ "$geometry" = "640x480" ] && pass "it is 640 x 480" || fail "it is $geometry, not 640x480"
  position=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p')
  [ "$position" = "320,272" ] && pass "it is centred" || fail "it stands at $position"
  unpacked="$temp/_velmora_tmp_"
  files=$(find "$unpacked" -type f 2>/dev/null | wc -l)
  folders=$(find "$unpacked" -mindepth 1 -type d 2>/dev/null | wc -l)
  [ "$files" = 27 ] && [ "$folders" = 5 ] && pass "27 files and 5 folders unpacked" ||
    fail "unpacked $files files and $folders folders, not 27 and 5"
  [ -f "$unpacked/setup.exe" ] && [ -f "$unpacked/doc_en/Velmora - Install guide.pdf" ] &&
    pass "setup.exe and the guides are in c:\\windows\\temp\\_velmora_tmp_" ||
    fail "setup.exe or a guide is missing"
  import -window root "$shots/setup-window.png" 2>/dev/null || true
  # Escape ends the dialog as Cancel; the click gives the window the keyboard first. The X
  # server delivers the key after the click and Wine takes them in that order, so no pause is
  # needed between them.
  read -r x y < <(xdotool getwindowgeometry "$win" |
    sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  xdotool mousemove $((x + 320)) $((y + 240)) click 1 key Escape
  if wait_exit "$app_pid" 30; then
    pass "Escape closes the launcher"
  else
    fail "the launcher did not end on Escape"
  fi
  [ ! -e "$unpacked" ] && pass "everything unpacked is removed" ||
    fail "left behind: $(find "$unpacked" | head -5 | tr '\n' ' ')"
fi
kill "$app_pid" 2>/dev/null || true
wineserver --wait || true

# --- two launchers at once: the second passes over the folder the first holds ---------------
count_windows() {
  xdotool search --onlyvisible --name '^Setup$' 2>/dev/null | wc -l
}
count_files() {
  find "$1" -type f 2>/dev/null | wc -l
}
wait_windows() {
  local n="$1" seconds="$2"
  for _ in $(seq $((seconds * 10))); do
    [ "$(count_windows)" -ge "$n" ] && return 0
    sleep 0.1
  done
  return 1
}
second="$WINEPREFIX/drive_c/_velmora_tmp_"
start_launcher
first_pid=$app_pid
if [ -z "$(wait_window Setup 60)" ]; then
  fail "the first of two launchers showed no window"
else
  (cd "$work" && exec wine "$exe") >"$work/launcher2.log" 2>&1 &
  second_pid=$!
  app_pid="$first_pid $second_pid"
  if ! wait_windows 2 60; then
    fail "the second of two launchers showed no window"
  else
    pass "two launchers run at once"
    [ "$(count_files "$temp/_velmora_tmp_")" = 27 ] && [ "$(count_files "$second")" = 27 ] &&
      pass "each has its own folder: c:\\windows\\temp\\_velmora_tmp_ and c:\\_velmora_tmp_" ||
      fail "files unpacked: $(count_files "$temp/_velmora_tmp_") and $(count_files "$second"), not 27 and 27"
  fi
  # The windows lie on top of each other: each round closes the one on top. A busy machine may
  # take the key before the click has given that window the keyboard: then the round is repeated.
  for n in 2 1; do
    for _ in 1 2 3 4 5; do
      win=$(xdotool search --onlyvisible --name '^Setup$' 2>/dev/null | tail -1 || true)
      [ -z "$win" ] && break
      read -r x y < <(xdotool getwindowgeometry "$win" |
        sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
      xdotool mousemove $((x + 320)) $((y + 240)) click 1 sleep 0.5 key Escape
      for _ in $(seq 50); do
        [ "$(count_windows)" -lt "$n" ] && break
        sleep 0.1
      done
      [ "$(count_windows)" -lt "$n" ] && break
    done
  done
  if wait_exit "$first_pid" 30 && wait_exit "$second_pid" 30; then
    pass "both close on Escape"
  else
    import -window root "$shots/two-launchers.png" 2>/dev/null || true
    fail "a launcher of the two did not end on Escape (see two-launchers.png)"
  fi
  [ ! -e "$temp/_velmora_tmp_" ] && [ ! -e "$second" ] && pass "and both folders are removed" ||
    fail "left behind: $(find "$temp/_velmora_tmp_" "$second" 2>/dev/null | head -5 | tr '\n' ' ')"
fi
for pid in $app_pid; do kill "$pid" 2>/dev/null || true; done
app_pid=""
wineserver --wait || true

# --- no usable candidate: "cannot unpack" --------------------------------------------------
# Both candidates of drive c: are planted as links (reparse points to Windows) to another
# user's folders: the launcher must pass over them and write nothing through them.
mkdir -p "$work/planted1" "$work/planted2"
ln -sfn "$work/planted1" "$temp/_velmora_tmp_"
ln -sfn "$work/planted2" "$WINEPREFIX/drive_c/_velmora_tmp_"
start_launcher
box=$(wait_window velmora-setup 60)
if [ -z "$box" ]; then
  fail "no message box captioned velmora-setup"
else
  pass "a message box captioned with the program's name (cannot unpack)"
  [ -z "$(xdotool search --name '^Setup$' 2>/dev/null || true)" ] && pass "and no Setup window" ||
    fail "a Setup window came up all the same"
  import -window root "$shots/cannot-unpack.png" 2>/dev/null || true
  read -r x y w h < <(xdotool getwindowgeometry "$box" | tr '\n' ' ' |
    sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2 \3 \4/p'; echo)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1 key Return
  if wait_exit "$app_pid" 30; then
    pass "the launcher ends when the box is closed"
  else
    fail "the launcher did not end after the box"
  fi
fi
written=$(find "$work/planted1" "$work/planted2" -mindepth 1 | tr '\n' ' ')
[ -z "$written" ] && pass "nothing was written through the links" ||
  fail "written through a planted link: $written"

echo "screenshots: $shots/setup-window.png $shots/cannot-unpack.png"
echo "e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
