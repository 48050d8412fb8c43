#!/usr/bin/env bash
# The Windows stub and the sample installer link to the same bytes from the same tree in another
# build folder: no time stamp in the PE header (the CheckSum, which pefile recomputes, then
# follows from the bytes alone) and no build path in the image. Otherwise every rebuild would
# change every launcher made from the stub.
#
#   reproducible-stub.sh BUILD_DIR      BUILD_DIR: the windows preset's build, already built
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
first="$(readlink -f "$1")"
again="$(mktemp -d "${TMPDIR:-/tmp}/velmora-stub-again.XXXXXX")"
trap 'rm -rf "$again"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake -S "$root" -B "$again/build" --toolchain "$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF >"$again/configure.log" 2>&1 ||
  { cat "$again/configure.log"; exit 1; }
cmake --build "$again/build" -j8 --target velmora-setup-stub velmora-sample-setup \
  >"$again/build.log" 2>&1 || { tail -30 "$again/build.log"; exit 1; }

cat >"$again/stamp.py" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1])
print(pe.FILE_HEADER.TimeDateStamp, pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum() != 0)
PY
for program in velmora-setup-stub.exe installer/setup.exe; do
  cmp -s "$first/$program" "$again/build/$program" &&
    echo "ok: $program is the same, byte for byte, from another build folder" ||
    fail "$program differs from another build folder: $(cmp "$first/$program" "$again/build/$program" | head -1)"
  stamp=$(/usr/bin/python3 "$again/stamp.py" "$first/$program")
  [ "$stamp" = "0 True" ] && echo "ok: $program has no time stamp and its CheckSum" ||
    fail "$program: time stamp and CheckSum sound: $stamp"
  if grep -qaF -e "$first" -e "$again" "$again/build/$program"; then
    fail "$program holds its build folder's path"
  fi
done
echo "reproducible stub: $failures failed"
[ "$failures" -eq 0 ]
