#!/usr/bin/env bash
# Builds the Windows launcher velmora-setup.exe (32-bit, static: no DLLs beyond Windows' own)
# with mingw-w64, packed with the Windows demo payload. Installs what it needs first.
#
#   bash scripts/build-windows.sh        ->  build-win32/velmora-setup.exe
#                                            build-win32/velmora-setup-stub.exe
#
# The stub is the program with the resources of res/setup.rc (windres) and no payload; velmora-pack
# built for this machine (build-win32/host) packs the demo payload and writes it into the stub's
# resource section, as a vendor packs a launcher.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
bash tests/win32/install-deps.sh

# One build from the top level: the preset's toolchain picks Windows, and the build makes
# velmora-pack for this machine first (build-win32/host) to pack the payload.
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)"

exe="$root/build-win32/velmora-setup.exe"
# Only Windows' own DLLs may be named in its imports.
allowed='^(KERNEL32|USER32|GDI32|ADVAPI32|SHELL32|OLE32|OLEAUT32|MSVCRT)\.dll$'
bad=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -viE "$allowed" || true)
if [ -n "$bad" ]; then
  echo "velmora-setup.exe needs DLLs that Windows does not have: $bad" >&2
  exit 1
fi
# Windows 7 (6.1) is the oldest system the header names, and release programs carry no debug
# sections: the launcher and the sample installer it carries.
for program in "$exe" "$root/build-win32/installer/setup.exe"; do
  header=$(i686-w64-mingw32-objdump -p "$program")
  for field in MajorSubsystemVersion=6 MinorSubsystemVersion=1 MajorOSystemVersion=6 \
               MinorOSystemVersion=1; do
    value=$(echo "$header" | sed -n "s/^${field%=*}\s\+//p")
    if [ "$value" != "${field#*=}" ]; then
      echo "$(basename "$program"): ${field%=*} is '$value', not ${field#*=}" >&2
      exit 1
    fi
  done
  if i686-w64-mingw32-objdump -h "$program" | grep -q ' \.debug'; then
    echo "$(basename "$program") carries debug sections" >&2
    exit 1
  fi
done
echo "built $exe"
