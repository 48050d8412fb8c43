#!/usr/bin/env bash
# End to end under Wine and Xvfb: the packed launcher unpacks into Wine's
# c:\windows\temp\_velmora_tmp_\, shows one 640 x 480 window titled "Setup", and removes
# everything when it is closed (Escape: Cancel); a second launcher started while the first runs
# takes the next folder, c:\_velmora_tmp_\; the folder a killed launcher of another product left
# is emptied before the payload lands and removed on closing; with no usable candidate folder it
# shows "cannot unpack" (its box, captioned with the program's name) and leaves nothing either.
#
#   e2e-wine.sh velmora-setup.exe keyboardwait.exe
#
# Debian ships no browser engine for Wine (no Gecko): the view's document never loads there, so
# the menu page itself is not shown and its texts stay pending in the view.
set -euo pipefail
exe="$(readlink -f "$1")"
keyboardwait="$(readlink -f "$2")"
source "$(dirname "${BASH_SOURCE[0]}")/wine-e2e.sh"
wine_e2e_begin "$(dirname "$exe")/e2e"
temp="$WINEPREFIX/drive_c/windows/temp"
shots="$work"
start_display
boot_prefix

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
  close_on_escape "$win" "$unpacked"
fi
end_programs

# --- two launchers at once: the second passes over the folder the first holds ---------------
count_windows() {
  windows_named Setup --onlyvisible | wc -l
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
  # The windows lie on top of each other: the one on top is closed first, and the other once
  # the first closed has ended.
  for _ in 1 2; do
    win=$(windows_named Setup --onlyvisible | tail -1)
    [ -n "$win" ] || break
    pid=$(xdotool getwindowpid "$win" 2>/dev/null) || break
    press_key "$win" Escape && wait_exit "$pid" 30 || break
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
end_programs

# --- a killed launcher's folder: its remains go before the payload lands ----------------------
# Another product's launcher was killed and left its folder, version.dll and lib\ included:
# the next launcher empties it before it unpacks, so that its installer never runs beside them,
# and removes it when it closes.
remains="$temp/_velmora_tmp_"
mkdir -m 700 -p "$remains/lib"
echo "another product's" >"$remains/version.dll"
echo "another product's" >"$remains/lib/other.dll"
start_launcher
win=$(wait_window Setup 60)
if [ -z "$win" ]; then
  fail "no window over a killed launcher's folder"
else
  [ ! -e "$remains/version.dll" ] && [ ! -e "$remains/lib" ] &&
    [ "$(count_files "$remains")" = 27 ] &&
    pass "a killed launcher's version.dll and lib\\ are gone before the payload lands" ||
    fail "over a killed launcher's folder: $(find "$remains" -maxdepth 1 | head -8 | tr '\n' ' ')"
  close_on_escape "$win" "$remains" "over a killed launcher's folder: "
fi
end_programs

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
  [ -z "$(windows_named Setup)" ] && pass "and no Setup window" ||
    fail "a Setup window came up all the same"
  import -window root "$shots/cannot-unpack.png" 2>/dev/null || true
  if press_key "$box" Return && wait_exit "$app_pid" 30; then
    pass "the launcher ends when the box is closed"
  else
    fail "the launcher did not end after the box"
  fi
fi
written=$(find "$work/planted1" "$work/planted2" -mindepth 1 | tr '\n' ' ')
[ -z "$written" ] && pass "nothing was written through the links" ||
  fail "written through a planted link: $written"

echo "screenshots: $shots/setup-window.png $shots/cannot-unpack.png"
wine_e2e_summary e2e
