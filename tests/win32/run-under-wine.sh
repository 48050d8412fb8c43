#!/usr/bin/env bash
# Runs one Windows program under Wine, quietly and in a private prefix, and passes on its exit
# status. The prefix is made on first use (VELMORA_WINEPREFIX, else one beside this build).
#
#   run-under-wine.sh PROGRAM.exe [ARGS...]
#
# Wine's offers to download Mono and Gecko are switched off: Debian ships neither, and a dialog
# asking for them would wait for a user who is not there.
set -euo pipefail
program="$1"
shift
export WINEPREFIX="${VELMORA_WINEPREFIX:-$(dirname "$(readlink -f "$program")")/../wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
export WINEARCH=win32
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
fi
exec wine "$program" "$@"
