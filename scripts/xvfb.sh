# Sourced: start_private_xvfb FIRST LAST starts an Xvfb on the first free display number from
# FIRST to LAST, exports DISPLAY, sets xvfb_pid and waits until the server answers. The caller
# stops the server (kill "$xvfb_pid").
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

start_private_xvfb() {
  local n owner _
  for n in $(seq "$1" "$2"); do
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
  echo "no private Xvfb could start on a display from :$1 to :$2" >&2
  return 1
}
