#!/usr/bin/env bash
# Installs the Debian packages of the Windows build and its tests under Wine that are missing:
# mingw-w64 for 32-bit Windows, zlib for it, GoogleTest's sources, Wine with its 32-bit part
# (which needs the i386 architecture), Xvfb with xdotool for the end-to-end tests, and what reads
# and signs a packed launcher there: icoutils (wrestool, icotool), Python's pefile, osslsigncode
# and openssl. Then fetches
# Debian's source package of libdeflate (scripts/fetch-libdeflate-source.sh): the Windows build
# compiles its decompressor from it.
set -euo pipefail
# Other builds on this machine may install at the same time: one installer at a time, and the
# package tools wait for each other's locks instead of failing.
if [ -z "${VELMORA_APT_LOCKED:-}" ] && command -v flock >/dev/null; then
  exec env VELMORA_APT_LOCKED=1 flock /tmp/velmora-apt.lock bash "${BASH_SOURCE[0]}" "$@"
fi
apt=(apt-get -o DPkg::Lock::Timeout=600)
wanted=(cmake make python3 g++-mingw-w64-i686 libz-mingw-w64-dev googletest dpkg-dev
        wine wine32:i386 xvfb xauth xdotool x11-utils imagemagick
        icoutils python3-pefile osslsigncode openssl)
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
    $sudo "${apt[@]}" update
  fi
  DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y --no-install-recommends "${missing[@]}" ||
    { $sudo "${apt[@]}" update && DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y \
        --no-install-recommends "${missing[@]}"; }
fi

bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/fetch-libdeflate-source.sh"
