#!/usr/bin/env bash
# Installs the Debian packages of the Windows build and its tests under Wine that are missing:
# mingw-w64 for 32-bit Windows, zlib for it, GoogleTest's sources, Wine with its 32-bit part
# (which needs the i386 architecture), and Xvfb with xdotool for the end-to-end test. Then fetches
# Debian's source package of libdeflate into build-win32-deps/ (a deb-src entry is added when
# there is none): the Windows build compiles its decompressor from there
# (cmake/libdeflate-source.cmake).
set -euo pipefail
wanted=(cmake make python3 g++-mingw-w64-i686 libz-mingw-w64-dev googletest dpkg-dev
        wine wine32:i386 xvfb xauth xdotool x11-utils imagemagick)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
update=""
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  update=1
fi
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  if [ -n "$update" ] || [ ! -d /var/lib/apt/lists ] || [ -z "$(ls /var/lib/apt/lists 2>/dev/null)" ]; then
    $sudo apt-get update
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y \
        --no-install-recommends "${missing[@]}"; }
fi

deps="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build-win32-deps"
if ! ls -d "$deps"/libdeflate-*/lib >/dev/null 2>&1; then
  if ! apt-get source --print-uris libdeflate >/dev/null 2>&1; then
    # The deb entries again as deb-src: the same archives carry the source packages.
    list=/etc/apt/sources.list.d/velmora-deb-src
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $sudo tee "$list.sources" >/dev/null
    else
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee "$list.list" >/dev/null
    fi
    $sudo apt-get update
  fi
  mkdir -p "$deps"
  # The version of the Linux build's libdeflate-dev when there is one, else the newest.
  version="$(dpkg-query -W -f='${Version}' libdeflate-dev 2>/dev/null || true)"
  (cd "$deps" && { { [ -n "$version" ] && apt-get source "libdeflate=$version"; } ||
    apt-get source libdeflate; })
fi
