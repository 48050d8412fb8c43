# Sourced: start_private_xvfb starts an Xvfb on the first free display number of the range that
# VELMORA_XVFB_DISPLAYS (FIRST-LAST) names, else scripts/xvfb-displays, exports DISPLAY, sets
# xvfb_pid and waits until the server answers. The caller stops the server (kill "$xvfb_pid").
#
# Other runs on this machine pick numbers at the same moment: a number counts as ours only once
# our server holds its lock file; when another server got there first, ours ends and the next
# number is tried.

# True when a live server holds display $1. A server that was killed leaves its lock file and
# socket behind; the next server on that number clears them itself.
display_taken() {
  local owner=""
  if [ ! -e "/tmp/.X$1-lock" ]; then
    [ -e "/tmp/.X11-unix/X$1" ]
    return
  fi
  read -r owner 2>/dev/null <"/tmp/.X$1-lock" || true
  case "$owner" in '' | *[!0-9]*) return 0 ;; esac
  [ -e "/proc/$owner" ]
}

# The range as "FIRST LAST"; a malformed one is an error that names it.
xvfb_display_range() {
  local range first last
  range="${VELMORA_XVFB_DISPLAYS:-}"
  if [ -z "$range" ]; then
    range="$(grep -v '^[[:space:]]*#' "$(dirname "${BASH_SOURCE[0]}")/xvfb-displays" | grep -m1 .)"
  fi
  if [[ ! "$range" =~ ^([0-9]+)(-([0-9]+))?$ ]]; then
    echo "the X display range '$range' is not FIRST-LAST (VELMORA_XVFB_DISPLAYS)" >&2
    return 1
  fi
  first="${BASH_REMATCH[1]}"
  last="${BASH_REMATCH[3]:-$first}"
  [ "$first" -le "$last" ] || { echo "the X display range '$range' is empty" >&2; return 1; }
  echo "$first $last"
}

start_private_xvfb() {
  local n owner _ range first last
  range="$(xvfb_display_range)" || return 1
  read -r first last <<<"$range"
  for n in $(seq "$first" "$last"); do
    display_taken "$n" && continue
    # -noreset: by default the server resets whenever its last client leaves, and a program that
    # connects during the reset finds no display.
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      owner=""
      read -r owner 2>/dev/null <"/tmp/.X$n-lock" || true
      if [ "$owner" = "$xvfb_pid" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  xvfb_pid=""
  echo "no private Xvfb could start on a display from :$first to :$last" \
    "(VELMORA_XVFB_DISPLAYS chooses others)" >&2
  return 1
}
