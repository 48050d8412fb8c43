#!/usr/bin/env bash
# The packing tool and the core build on a machine without GTK or WebKitGTK: pkg-config is
# pointed at an empty folder, so that no library found through it is there. With the window
# side on, the same configure must fail on GTK (else the empty folder hid nothing); with it off,
# the build makes velmora-pack, which links to no toolkit and packs and verifies an archive.
#
#   without_ui_test.sh CMAKE SOURCE_DIR SCRATCH_PARENT
#
# Each run builds in a folder of its own below SCRATCH_PARENT: two runs at once (two CTest runs
# of one build tree, or a run beside the remains of one that timed out) would otherwise remove
# and overwrite each other's build. A failed run keeps its folder and names it.
set -euo pipefail
cmake=$1 source=$2 parent=$3

mkdir -p "$parent"
scratch=$(mktemp -d "$parent/run.XXXXXX")

fail() {
  echo "FAIL: $*" >&2
  echo "(the logs are in $scratch)" >&2
  exit 1
}
# A command that fails where no check expects it still says what failed.
trap 'status=$?; echo "FAIL: line $LINENO: $BASH_COMMAND (status $status); the logs are in $scratch" >&2' ERR

mkdir -p "$scratch/pkgconfig"
export PKG_CONFIG_LIBDIR="$scratch/pkgconfig"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
# The Windows stub, made with another toolchain, is no part of what this test builds.
options=(-DCMAKE_BUILD_TYPE=Release -DVELMORA_WITH_DEMO=OFF -DVELMORA_BUILD_TESTS=OFF
         -DVELMORA_BUILD_WINDOWS_STUB=OFF)

if "$cmake" -S "$source" -B "$scratch/with-ui" "${options[@]}" -DVELMORA_WITH_UI=ON \
  >"$scratch/with-ui.log" 2>&1; then
  fail "configured with the window side although pkg-config finds nothing"
fi
grep -q "gtk+-3.0" "$scratch/with-ui.log" ||
  fail "the window side's configure failed, but not on GTK:"$'\n'"$(tail -20 "$scratch/with-ui.log")"

build="$scratch/without-ui"
if ! "$cmake" -S "$source" -B "$build" "${options[@]}" -DVELMORA_WITH_UI=OFF \
  >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log" >&2
  fail "configure with VELMORA_WITH_UI=OFF"
fi
# Four jobs, as many as CTest counts for this test (PROCESSORS): a build as wide as the machine
# would starve the display tests that run beside it.
if ! "$cmake" --build "$build" -j4 >"$scratch/build.log" 2>&1; then
  tail -40 "$scratch/build.log" >&2
  fail "build with VELMORA_WITH_UI=OFF"
fi

pack="$build/tools/velmora-pack/velmora-pack"
[ -x "$pack" ] || fail "no velmora-pack in $build"
for stub in "$build"/app/velmora-setup "$build"/app/velmora-setup-stub; do
  [ ! -e "$stub" ] || fail "the launcher was built without the window side: $stub"
done
toolkits=$(ldd "$pack" | grep -E 'lib(gtk|gdk|webkit|javascriptcore|glib|gio|X11)' || true)
[ -z "$toolkits" ] || fail "velmora-pack links to:"$'\n'"$toolkits"

mkdir -p "$scratch/tree/docs"
printf 'server\n' >"$scratch/tree/setup.txt"
printf 'guide\n' >"$scratch/tree/docs/guide.txt"
"$pack" archive "$scratch/tree" -o "$scratch/tree.bin" || fail "velmora-pack archive"
"$pack" verify "$scratch/tree.bin" || fail "velmora-pack verify"
listing=$("$pack" list "$scratch/tree.bin") || fail "velmora-pack list"
for name in setup.txt 'docs\guide.txt'; do
  grep -qF "$name" <<<"$listing" || fail "the listing lacks $name:"$'\n'"$listing"
done
rm -rf "$scratch"
rmdir "$parent" 2>/dev/null || true
echo "velmora-pack built and ran without GTK or WebKitGTK"
