#!/usr/bin/env bash
# Builds the Linux launcher stub as it is shipped: in a clean Debian 11 root made with mmdebstrap
# from Debian's packages (GCC 10, glibc 2.31, GTK 3.24, CMake 3.18), with libstdc++ and libgcc
# linked in statically and libdeflate compiled from the same Debian source package the Windows
# stub compiles (build-deps/, scripts/fetch-libdeflate-source.sh), none of their symbols exported.
# So the stub runs on Debian 11 and everything newer, needing only GTK 3 and the C library at
# load time. It checks the result (scripts/check-release-stub.sh) and puts it, stripped, where
# `cmake --install` and CPack take it:
#
#   build-release-stub/velmora-setup-stub        the release stub
#   build-release-stub/velmora-setup-stub.debug  the same before stripping
#   build-release-stub/velmora-setup-stub.source the commit it was built from
#   build-release-stub/build.log                 the build's output
#
#   bash scripts/build-release-stub.sh [-j JOBS]
#
# Needs root and Debian's archive the first time; the root is cached (scripts/roots.sh). The
# working tree is built as it is, read-only in the root. Exit status non-zero, with no release
# stub left behind, when the build or the check fails.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=8
while [ $# -gt 0 ]; do
  case "$1" in
  -j) jobs="$2"; shift 2 ;;
  -j[0-9]*) jobs="${1#-j}"; shift ;;
  *) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
source "$repo/scripts/roots.sh"
roots_need_tools

out="$repo/build-release-stub"
mkdir -p "$out"
# A stub of older sources must not be installed in place of the one that failed.
rm -f "$out/velmora-setup-stub" "$out/velmora-setup-stub.debug" "$out/velmora-setup-stub.source"

bash "$repo/scripts/fetch-libdeflate-source.sh" >/dev/null
libdeflate="$(ls -d "$repo"/build-deps/libdeflate-*/ | sort -V | tail -1)"
libdeflate="${libdeflate%/}"
# The face the stub carries is this machine's, the one the tests lay the page out with.
font="$(dpkg -L fonts-liberation2 2>/dev/null | grep '/LiberationSans-Bold\.ttf$' | head -1)"
[ -f "$font" ] || { echo "LiberationSans-Bold.ttf not found: apt-get install fonts-liberation2" >&2; exit 1; }

# What building the stub takes on Debian 11, and nothing of WebKitGTK: the view declares the
# engine's functions itself and loads the library at run time.
tarball="$(root_tarball bullseye build-essential cmake pkg-config libgtk-3-dev libx11-dev \
  libxext-dev zlib1g-dev)"
root="$(root_unpack "$tarball")"
trap 'root_remove "$root"' EXIT
trap 'exit 130' INT TERM HUP
root_mount "$root"
root_bind "$root" "$repo" ro
mkdir -p "$root/velmora"
cp "$font" "$root/velmora/LiberationSans-Bold.ttf"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
echo "building the release stub in a Debian 11 root ($(in_root cmake --version | head -1))"
if ! {
  in_root cmake -S "$repo" -B /velmora/build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_RELEASE_STUB=ON -DVELMORA_WITH_TOOLS=OFF -DVELMORA_WITH_DEMO=OFF \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_LIBDEFLATE_SOURCE="$libdeflate" \
    -DVELMORA_EMBEDDED_FONT=/velmora/LiberationSans-Bold.ttf &&
    in_root cmake --build /velmora/build --target velmora-setup-stub -j "$jobs"
} >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log" >&2
  echo "the release stub's build failed; its output: $out/build.log" >&2
  exit 1
fi
built="$root/velmora/build/app/velmora-setup-stub"
bash "$repo/scripts/check-release-stub.sh" "$built" || {
  echo "the release stub does not keep to the floor; not installed" >&2
  exit 1
}
cp "$built" "$out/velmora-setup-stub.debug"
strip -o "$out/velmora-setup-stub" "$built"
git -C "$repo" describe --always --dirty >"$out/velmora-setup-stub.source" 2>/dev/null ||
  echo unknown >"$out/velmora-setup-stub.source"
echo "release stub: $out/velmora-setup-stub ($(stat -c %s "$out/velmora-setup-stub") bytes," \
  "from $(cat "$out/velmora-setup-stub.source"))"
