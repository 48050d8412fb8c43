#!/usr/bin/env bash
# Runs a command with an X display: the user's own, or a private Xvfb when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true' EXIT
start_private_xvfb
"$@"
