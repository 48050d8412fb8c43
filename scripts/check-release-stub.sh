#!/usr/bin/env bash
# Checks that a launcher stub runs on the oldest machine a launcher is shipped to, by what its
# ELF file asks of the dynamic loader:
#   - no GLIBC_ symbol version above 2.31 (Debian 11), and no GLIBCXX_ or CXXABI_ version at all:
#     the C++ runtime is linked in;
#   - no exported C++ symbol (nm -D shows no _Z...): the WebKitGTK the view loads brings the
#     shared libstdc++, whose symbols must not bind to the stub's copy, nor the stub's to it;
#   - no DT_NEEDED of WebKitGTK, JavaScriptCore, libstdc++, libgcc_s or libdeflate: the engine is
#     loaded at run time, the rest is linked in.
# Prints what it found; exit status 1 with every fault named when one is there.
#
#   scripts/check-release-stub.sh STUB
set -euo pipefail
stub="${1:?usage: check-release-stub.sh STUB}"
[ -f "$stub" ] || { echo "no such file: $stub" >&2; exit 2; }
glibc_floor=2.31
faults=()

# A program without a dynamic symbol table is no stub: the view loads its engine through the
# dynamic loader.
symbols="$(objdump -T "$stub" 2>/dev/null)" || {
  echo "$stub"
  echo "  FAULT: not a dynamically linked program (objdump -T finds no dynamic symbols)"
  exit 1
}
versions="$(grep -oE '\b(GLIBC|GLIBCXX|CXXABI)_[0-9.]+' <<<"$symbols" | sort -uV)"
# Every GLIBC_ version that sorts after the floor.
above="$(grep '^GLIBC_' <<<"$versions" | sed 's/^GLIBC_//' | while read -r v; do
  [ "$(printf '%s\n%s\n' "$glibc_floor" "$v" | sort -V | tail -1)" = "$glibc_floor" ] ||
    echo "GLIBC_$v"
done | paste -sd' ' -)"
[ -z "$above" ] || faults+=("C library versions above $glibc_floor: $above")
cxx="$(grep -E '^(GLIBCXX|CXXABI)_' <<<"$versions" | paste -sd' ' - || true)"
[ -z "$cxx" ] || faults+=("C++ runtime versions: $cxx")

exported="$(nm -D --defined-only "$stub" 2>/dev/null | awk '$3 ~ /^_Z/ { print $3 }' || true)"
if [ -n "$exported" ]; then
  faults+=("exported C++ symbols ($(wc -l <<<"$exported")): $(head -3 <<<"$exported" |
    paste -sd' ' -) ...")
fi

needed="$(readelf -d "$stub" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
bad_needed="$(grep -E '^lib(webkit2gtk|javascriptcoregtk|stdc\+\+|gcc_s|deflate)' <<<"$needed" |
  paste -sd' ' - || true)"
[ -z "$bad_needed" ] || faults+=("libraries needed at load time: $bad_needed")

echo "$stub"
echo "  C library versions asked: $(grep '^GLIBC_' <<<"$versions" | paste -sd' ' -)"
echo "  DT_NEEDED: $(paste -sd' ' - <<<"$needed")"
if [ ${#faults[@]} -gt 0 ]; then
  printf '  FAULT: %s\n' "${faults[@]}"
  exit 1
fi
echo "  runs on glibc $glibc_floor with GTK 3; no C++ runtime or engine at load time"
