# Sourced by the end-to-end scripts under Wine and Xvfb (e2e-wine.sh, packed-launcher-wine.sh,
# e2e-standin.sh): their Wine prefix, display, counters, waits and cleanup.
#
#   wine_e2e_begin WORK        WORK emptied and made (work: its full path), its prefix WORK/prefix
#                              in the environment, the counters at 0, the cleanup set for the end
#   pass WHAT, fail WHAT       one result line, counted
#   check WHAT COMMAND...      passes when COMMAND succeeds; its output is shown when it fails
#   wine_e2e_summary NAME      "NAME: N passed, N failed"; status 0 only when nothing failed
#   start_display              a private Xvfb (scripts/xvfb-displays; DISPLAY, xvfb_pid)
#   boot_prefix                the prefix made by wineboot, with no drives d: to h:
#   windows_named NAME [OPT]   the X windows of that exact name, bottom to top (xdotool search OPT)
#   wait_window NAME SECONDS   the first shown window of that name, or empty when none came
#   wait_exit PID SECONDS      status 0 once PID has ended
#   press_key WINDOW KEY       KEY pressed on the shown X window WINDOW, as a user would
#   close_on_escape WINDOW FOLDER [WHAT]
#                              Escape on a launcher's window: it ends, and FOLDER, where it
#                              unpacked, is gone (two results; WHAT starts their lines)
#   end_programs               what runs of app_pid ended, then the wait until Wine has ended
#
# The programs that a script starts go in app_pid (several, space-separated); the cleanup ends
# them, Wine and the display. press_key needs keyboardwait, the path of keyboardwait.exe.
#
# Wine's offers to download Mono and Gecko are switched off (mscoree, mshtml): Debian ships
# neither, and a dialog asking for them would wait for a user who is not there.

wine_e2e_begin() {
  rm -rf "$1"
  mkdir -p "$1"
  work="$(readlink -f "$1")"
  export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  failures=0
  passes=0
  app_pid=""
  xvfb_pid=""
  trap wine_e2e_cleanup EXIT
}

wine_e2e_cleanup() {
  local pid
  for pid in ${app_pid:-}; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  kill "${xvfb_pid:-}" 2>/dev/null || true
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
  passes=$((passes + 1))
}
check() {
  local what="$1" output
  shift
  if "$@" >"$work/check.log" 2>&1; then pass "$what"; else
    output=$(head -c 600 "$work/check.log")
    fail "$what${output:+: $output}"
  fi
}

wine_e2e_summary() {
  echo "$1: $passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}

# The screenshots are of the display's root window.
start_display() {
  source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"
  start_private_xvfb
}

boot_prefix() {
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
  # The launcher's seven candidates are then c:\windows\temp and c:\ only.
  rm -f "$WINEPREFIX"/dosdevices/[d-h]:
}

# xdotool ends at an X error when a window goes while it reads the tree (a launcher's, closing),
# and then names none: the tree is read again.
windows_named() {
  local name="$1" ids
  shift
  for _ in $(seq 50); do
    ids=$(xdotool search "$@" --name "^$name\$" 2>"$work/xdotool.log") || true
    if ! grep -q 'X Error' "$work/xdotool.log"; then
      [ -z "$ids" ] || echo "$ids"
      return 0
    fi
  done
  echo "xdotool search failed 50 times: $(head -1 "$work/xdotool.log")" >&2
}

wait_window() {
  local id=""
  for _ in $(seq $(($2 * 10))); do
    id=$(windows_named "$1" --onlyvisible | head -1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

wait_exit() {
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# A click in the middle of the window gives it the keyboard; Wine drops a key that comes before
# the window's thread has taken it (keyboardwait.cpp), so the key waits for that. The window must
# be the top one where it is clicked. Status 1, with what was seen, when it never has the keyboard.
press_key() {
  local x y w h
  read -r x y w h < <(xdotool getwindowgeometry "$1" | tr '\n' ' ' |
    sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2 \3 \4/p'
    echo)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  if ! wine "$keyboardwait" "$1" 30 >"$work/keyboard.log" 2>&1; then
    echo "note: $(grep -a 'X window' "$work/keyboard.log" || head -c 300 "$work/keyboard.log")"
    return 1
  fi
  xdotool key "$2"
}

# Escape ends the launcher's dialog as Cancel.
close_on_escape() {
  local what="${3:-}"
  if press_key "$1" Escape && wait_exit "$app_pid" 30; then
    pass "${what}Escape closes the launcher"
  else
    fail "${what}the launcher did not end on Escape"
  fi
  [ ! -e "$2" ] && pass "${what}everything unpacked is removed" ||
    fail "${what}left behind: $(find "$2" | head -5 | tr '\n' ' ')"
}

end_programs() {
  local pid
  for pid in ${app_pid:-}; do kill "$pid" 2>/dev/null || true; done
  app_pid=""
  wineserver --wait || true
}
