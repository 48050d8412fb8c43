#!/usr/bin/env bash
# Fetches Debian's source package of libdeflate into build-deps/ (kept there; never committed),
# adding a deb-src entry for the configured Debian archives when apt has none. The Windows build
# compiles its decompressor from it, the fuzz build an instrumented one
# (cmake/libdeflate-source.cmake). Takes the version of the installed libdeflate-dev when there
# is one. Exit status non-zero when the source cannot be had.
set -euo pipefail
deps="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-deps"
ls -d "$deps"/libdeflate-*/lib >/dev/null 2>&1 && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
command -v dpkg-source >/dev/null 2>&1 ||
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends dpkg-dev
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
version="$(dpkg-query -W -f='${Version}' libdeflate-dev 2>/dev/null || true)"
cd "$deps"
{ [ -n "$version" ] && apt-get source "libdeflate=$version"; } || apt-get source libdeflate
