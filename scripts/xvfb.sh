# Sourced: start_private_xvfb FIRST LAST starts an Xvfb on the first free display number from
# FIRST to LAST, exports DISPLAY, sets xvfb_pid and waits until the server answers. The caller
# stops the server (kill "$xvfb_pid").
start_private_xvfb() {
  local n display=""
  for n in $(seq "$1" "$2"); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
  done
  [ -n "$display" ] || { echo "no free display among :$1 to :$2" >&2; return 1; }
  # -noreset: by default the server resets whenever its last client leaves, and a program that
  # connects during the reset finds no display.
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  local _
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "Xvfb on $display did not answer" >&2
  return 1
}
