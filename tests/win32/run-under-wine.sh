#!/usr/bin/env bash
# Runs one Windows program under Wine, quietly and in a private prefix, and passes on its exit
# status. The prefix is made on first use (VELMORA_WINEPREFIX, else one beside this build).
#
#   run-under-wine.sh PROGRAM.exe [ARGS...]
#   run-under-wine.sh --prefix-only        makes the prefix (VELMORA_WINEPREFIX) and stops
#
# Wine's offers to download Mono and Gecko are switched off: Debian ships neither, and a dialog
# asking for them would wait for a user who is not there.
set -euo pipefail
program="$1"
shift
if [ "$program" = "--prefix-only" ]; then
  : "${VELMORA_WINEPREFIX:?names the prefix to make}"
fi
export WINEPREFIX="${VELMORA_WINEPREFIX:-$(dirname "$(readlink -f "$program")")/../wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
export WINEARCH=win32
# Programs started side by side may find the prefix missing together: one makes it, the others
# wait for it to be complete.
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.velmora-made" ]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot did not make $WINEPREFIX" >&2; exit 1; }
    touch "$WINEPREFIX/.velmora-made"
  fi
) 9>"$WINEPREFIX.lock"
[ "$program" = "--prefix-only" ] && exit 0
exec wine "$program" "$@"
