#!/usr/bin/env bash
# The Windows back end's tests: cross-builds the unit tests of base/, payload/ and the Windows
# platform layer for 32-bit Windows, runs them under Wine, then builds the Windows launcher and
# runs it end to end under Wine and Xvfb (tests/win32/e2e-wine.sh), and packs a launcher of its
# own from the Windows stub, reads it with other tools, signs it and runs it
# (tests/win32/packed-launcher-wine.sh), and links the stub once more in another build folder
# to the same bytes (tests/win32/reproducible-stub.sh). Installs what it needs.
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
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests -j"$(nproc)"

# The browser view's tests need a display: a private one (scripts/xvfb-displays).
source scripts/xvfb.sh
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true' EXIT
start_private_xvfb

# The tests' Wine prefix is made by the first of them (a CTest fixture).
ctest --preset windows-tests
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
unset DISPLAY

if [ "$mode" != "--unit" ]; then
  bash scripts/build-windows.sh
  bash tests/win32/reproducible-stub.sh "$root/build-win32"
  # keyboardwait of the tests' build: a key is pressed on a launcher's window once it has the
  # keyboard.
  keyboardwait="$tests_dir/tests/keyboardwait.exe"
  bash tests/win32/e2e-wine.sh "$root/build-win32/velmora-setup.exe" "$keyboardwait"
  bash tests/win32/packed-launcher-wine.sh "$root/build-win32/velmora-setup-stub.exe" \
    "$root/build-win32/host/tools/velmora-pack/velmora-pack" "$root/build-win32/packed-e2e" \
    "$keyboardwait"
fi

# The launcher once more, with the stand-in WebBrowser control of the tests' build in place of
# Wine's: every link of the menu page, end to end.
if [ "$mode" != "--unit" ]; then
  bash tests/win32/e2e-standin.sh "$root/build-win32/velmora-setup.exe" \
    "$tests_dir/standin/velmora-standin.dll" "$tests_dir/installer/setup.exe"
fi
