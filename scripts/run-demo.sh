#!/usr/bin/env bash
# Builds the demo launcher and runs it. Without a display it runs under Xvfb, saves a
# screenshot of the menu, closes the launcher and says where the picture is.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)"
launcher=build/velmora-setup
echo "the demo launcher: $launcher"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$launcher"
fi
exec bash scripts/with-display.sh bash scripts/screenshot-demo.sh "$launcher"
