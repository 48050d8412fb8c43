#!/usr/bin/env bash
# Fetches Debian's source package of libdeflate into build-deps/ (kept there; never committed),
# adding deb-src entries for the configured Debian archives (in /etc/apt/sources.list.d/
# velmora-deb-src.*) when apt has none, and installing dpkg-dev when dpkg-source is missing;
# runs as root, or through sudo. The Windows build
# compiles its decompressor from it, the fuzz build an instrumented one
# (cmake/libdeflate-source.cmake). Takes the version of the installed libdeflate-dev when there
# is one. Exit status non-zero when the source cannot be had.
set -euo pipefail
deps="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-deps"
ls -d "$deps"/libdeflate-*/lib >/dev/null 2>&1 && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# A fresh root has no package lists yet: they come first.
if ! command -v dpkg-source >/dev/null 2>&1; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends dpkg-dev
fi
# The deb entries of every apt source file again as deb-src: the same archives carry the source
# packages. Any configuration counts: sources.list, and every *.list (one-line entries) and
# *.sources (deb822 paragraphs; mmdebstrap writes 0000debian.sources) in sources.list.d.
own=/etc/apt/sources.list.d/velmora-deb-src
deb_src_lines() { # one-line entries: each "deb ..." as "deb-src ..."
  sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$@"
}
deb_src_paragraphs() { # deb822: each paragraph whose Types name deb, as Types: deb-src
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
    {
      n = split($0, lines, "\n"); types = ""
      for (i = 1; i <= n; i++) if (lines[i] ~ /^Types:/) types = lines[i]
      if (types !~ /(^Types:|[ \t])deb([ \t]|$)/) next
      out = ""
      for (i = 1; i <= n; i++)
        out = out (lines[i] ~ /^Types:/ ? "Types: deb-src" : lines[i]) "\n"
      printf "%s\n", out
    }' "$@"
}
if ! apt-get source --print-uris libdeflate >/dev/null 2>&1; then
  lists=() paragraphs=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && [ "$f" != "$own.list" ] && lists+=("$f")
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$own.sources" ] && paragraphs+=("$f")
  done
  found=0
  if [ ${#lists[@]} -gt 0 ] && [ -n "$(deb_src_lines "${lists[@]}")" ]; then
    deb_src_lines "${lists[@]}" | $sudo tee "$own.list" >/dev/null
    found=1
  fi
  if [ ${#paragraphs[@]} -gt 0 ] && [ -n "$(deb_src_paragraphs "${paragraphs[@]}")" ]; then
    deb_src_paragraphs "${paragraphs[@]}" | $sudo tee "$own.sources" >/dev/null
    found=1
  fi
  if [ "$found" -eq 0 ]; then
    echo "scripts/fetch-libdeflate-source.sh: apt has no deb entry to derive a deb-src entry" \
      "from (in /etc/apt/sources.list or /etc/apt/sources.list.d/*.list, *.sources)" >&2
    exit 1
  fi
  $sudo apt-get update
fi
mkdir -p "$deps"
version="$(dpkg-query -W -f='${Version}' libdeflate-dev 2>/dev/null || true)"
cd "$deps"
{ [ -n "$version" ] && apt-get source "libdeflate=$version"; } || apt-get source libdeflate
