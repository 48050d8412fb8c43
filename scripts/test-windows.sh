#!/usr/bin/env bash
# The Windows back end's tests: cross-builds the unit tests of base/, payload/ and the Windows
# platform layer for 32-bit Windows, runs them under Wine, then builds the Windows launcher and
# runs it end to end under Wine and Xvfb (tests/win32/e2e-wine.sh). Installs what it needs.
# Exit status non-zero when anything fails.
#
#   bash scripts/test-windows.sh            everything
#   bash scripts/test-windows.sh --unit     the unit tests only
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
mode="${1:-all}"

bash tests/win32/install-deps.sh

tests_dir="$root/build-win32-tests"
export VELMORA_WINEPREFIX="$tests_dir/wineprefix"
cmake -S platform/win32/project -B "$tests_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build "$tests_dir" -j"$(nproc)"

# The browser view's tests need a display: the first free one of :60 to :69.
display=""
for n in 60 61 62 63 64 65 66 67 68 69; do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "no free display among :60 to :69" >&2; exit 1; }
# -noreset: by default the server resets whenever its last client leaves, and a program that
# connects during the reset finds no display.
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# The prefix is made once, before the tests run side by side.
tests/win32/run-under-wine.sh cmd /c exit 0 >/dev/null 2>&1 || true
ctest --test-dir "$tests_dir" --output-on-failure -j4
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
unset DISPLAY

if [ "$mode" != "--unit" ]; then
  bash scripts/build-windows.sh
  bash tests/win32/e2e-wine.sh "$root/build-win32/velmora-setup.exe"
fi
