#!/usr/bin/env bash
# scripts/check-release-stub.sh against small programs made here, each with one of the faults
# that keep a stub off an old machine, and against this build's own stub; and the release stub,
# when one was made, passes.
#
#   release_stub_check_test.sh CHECK BUILD_STUB RELEASE_STUB
set -euo pipefail
check=$1 build_stub=$2 release_stub=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-stub-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect NAME PROGRAM pass|fail|error [TEXT...]: the check's verdict (status 0, 1 for a fault, 2
# for no program to check), and each text in its report.
expect() {
  local name=$1 program=$2 verdict=$3 rc=0 text
  shift 3
  bash "$check" "$program" >"$scratch/$name.txt" 2>&1 || rc=$?
  if [ "$verdict" = pass ] && [ "$rc" -ne 0 ]; then
    fail "$name: refused: $(cat "$scratch/$name.txt")"
  elif [ "$verdict" = fail ] && [ "$rc" -ne 1 ]; then
    fail "$name: status $rc, not 1: $(cat "$scratch/$name.txt")"
  elif [ "$verdict" = error ] && [ "$rc" -ne 2 ]; then
    fail "$name: status $rc, not 2: $(cat "$scratch/$name.txt")"
  fi
  for text in "$@"; do
    grep -qF -- "$text" "$scratch/$name.txt" || fail "$name: no '$text' in: $(cat "$scratch/$name.txt")"
  done
}

# Without the C runtime's start files, a program asks only for the C library's symbols it calls.
cat >"$scratch/old.c" <<'C'
#include <unistd.h>
void _start(void) { _exit(0); }
C
# close_range came with glibc 2.34.
cat >"$scratch/new.c" <<'C'
#define _GNU_SOURCE
#include <unistd.h>
void _start(void) { close_range(3, ~0U, 0); _exit(0); }
C
cat >"$scratch/cxx.cpp" <<'C'
#include <string>
std::string Greeting(const char* p) { return std::string("hello ") + p; }
int main(int argc, char** argv) { return Greeting(argv[argc - 1]).size() == 0; }
C
cc -nostartfiles -o "$scratch/old" "$scratch/old.c"
cc -nostartfiles -o "$scratch/new" "$scratch/new.c"
c++ -rdynamic -o "$scratch/cxx" "$scratch/cxx.cpp"
cc -static -nostartfiles -o "$scratch/static" "$scratch/old.c"

expect old-symbols "$scratch/old" pass "GLIBC_2.2.5"
expect newer-c-library "$scratch/new" fail "above 2.31: GLIBC_2.34"
expect cxx-runtime "$scratch/cxx" fail "C++ runtime versions: " "GLIBCXX_3.4" \
  "exported C++ symbols" "_Z8Greeting" "needed at load time: libstdc++.so.6"
expect static "$scratch/static" fail "not a dynamically linked program"
expect missing "$scratch/none" error "no such file"
if [ "$build_stub" != none ]; then
  # Built on this machine, against its C library and shared C++ runtime.
  expect build-stub "$build_stub" fail "GLIBCXX_" "libstdc++.so.6"
fi
if [ -f "$release_stub" ]; then
  expect release-stub "$release_stub" pass "runs on glibc 2.31"
fi
[ "$failures" -eq 0 ] || exit 1
echo "the floor check OK"
