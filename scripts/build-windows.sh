#!/usr/bin/env bash
# Builds the Windows launcher velmora-setup.exe (32-bit, static: no DLLs beyond Windows' own)
# with mingw-w64, packed with the Windows demo payload. Installs what it needs first.
#
#   bash scripts/build-windows.sh        ->  build-win32/velmora-setup.exe
#
# The payload archive is made by velmora-pack built for this machine (build-win32/host); the
# resources are linked into the program by windres (res/setup.rc).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
bash tests/win32/install-deps.sh

host="$root/build-win32/host"
cmake -S . -B "$host" -DVELMORA_WITH_UI=OFF -DVELMORA_WITH_DEMO=OFF -DVELMORA_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$host" --target velmora-pack -j"$(nproc)"

cmake -S platform/win32/project -B "$root/build-win32" -DVELMORA_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DVELMORA_PACK="$host/tools/velmora-pack/velmora-pack" >/dev/null
cmake --build "$root/build-win32" --target velmora-setup -j"$(nproc)"

exe="$root/build-win32/velmora-setup.exe"
# Only Windows' own DLLs may be named in its imports.
allowed='^(KERNEL32|USER32|GDI32|ADVAPI32|SHELL32|OLE32|OLEAUT32|MSVCRT)\.dll$'
bad=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -viE "$allowed" || true)
if [ -n "$bad" ]; then
  echo "velmora-setup.exe needs DLLs that Windows does not have: $bad" >&2
  exit 1
fi
echo "built $exe"
