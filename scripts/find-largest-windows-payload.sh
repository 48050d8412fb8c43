#!/usr/bin/env bash
# Finds, under Wine and Xvfb, the largest payload that the Windows launcher unpacks in full: one
# zero-filled file (sparse, so the tree costs no disk) beside a small setup.exe, packed with the
# stub, run, and its unpacked copy checked for size and content. A search by halves down to
# STEP bytes between LOW (known to unpack) and the largest the packing tool takes. Run once, by
# hand, when the unpacker's memory changes; the result goes into docs/velmora-pack.md.
#
#   find-largest-windows-payload.sh STUB_EXE VELMORA_PACK [STEP_MIB] [LOW_MIB]
set -euo pipefail
stub="$(readlink -f "$1")"
pack="$(readlink -f "$2")"
step=$((${3:-16} << 20))
low=$((${4:-256} << 20))
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tests/win32/wine-e2e.sh"
wine_e2e_begin "${TMPDIR:-/tmp}/velmora-largest-payload"
unpacked="$WINEPREFIX/drive_c/windows/temp/_velmora_tmp_"
start_display
boot_prefix

# N = 1 + (9 + 9 + 2) for setup.exe + (9 + 7 + SIZE) for big.bin + 1 (the end byte).
overhead=$((1 + 9 + 9 + 2 + 9 + 7 + 1))
high=$((2147483647 - overhead))

# unpacks SIZE: status 0 when the launcher showed its window with big.bin unpacked whole.
unpacks() {
  local size="$1" tree="$work/tree" status=1
  rm -rf "$tree" "$unpacked" "$work/launcher.exe"
  mkdir -p "$tree"
  printf 'MZ' >"$tree/setup.exe"
  truncate -s "$size" "$tree/big.bin"
  "$pack" launcher --stub "$stub" --payload "$tree" --lang en --image "$root/res/background.jpg" \
    --icon "$root/res/icon.ico" -o "$work/launcher.exe" >"$work/pack.log" 2>&1 ||
    { echo "  packing refused $size: $(cat "$work/pack.log")"; return 2; }
  rm -rf "$tree"
  (cd "$work" && exec wine launcher.exe) >"$work/run.log" 2>&1 &
  app_pid=$!
  # The menu's window "Setup", or the box "cannot unpack" (captioned with the program's name),
  # or the end of the launcher: whichever comes first, within 5 minutes.
  local shown=""
  for _ in $(seq 3000); do
    [ -n "$(windows_named Setup --onlyvisible)" ] && shown=Setup && break
    [ -n "$(windows_named launcher --onlyvisible)" ] && shown=box && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$shown" = Setup ] && [ "$(stat -c %s "$unpacked/big.bin" 2>/dev/null)" = "$size" ] &&
    [ "$(tr -d '\0' <"$unpacked/big.bin" | head -c 1 | wc -c)" = 0 ]; then
    status=0
  fi
  wineserver -k 2>/dev/null || true
  end_programs
  rm -rf "$unpacked" "$work/launcher.exe"
  return "$status"
}

echo "$(wine --version); searching between $low and $high bytes, to $step"
if unpacks "$high"; then
  echo "largest: $high bytes (the most the packing tool takes) unpacks"
  exit 0
fi
unpacks "$low" || { echo "even $low bytes do not unpack"; exit 1; }
while [ $((high - low)) -gt "$step" ]; do
  middle=$(((low + high) / 2))
  if unpacks "$middle"; then
    echo "  $middle: unpacks"
    low=$middle
  else
    echo "  $middle: does not unpack"
    high=$middle
  fi
done
echo "largest that unpacks: $low bytes (the next $step bytes more do not)"
