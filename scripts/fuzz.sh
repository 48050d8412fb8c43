#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build-fuzz) and runs them on their corpora.
#   scripts/fuzz.sh --short [SECONDS]       every target SECONDS (60) at once, as CI does
#   scripts/fuzz.sh --long HOURS [JOBS]     every target HOURS at once, JOBS processes each
#   scripts/fuzz.sh --build                 only build
# Seeds and regression inputs come from fuzz/corpus/TARGET and are never changed; new inputs go
# to build-fuzz/corpus/TARGET, crashes to build-fuzz/crashes/TARGET. Exit status 1 when a target
# crashed or failed one of its checks; fuzz/README.md says what to do then.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
targets=(restable unpack_archive unpack_records pack_verify inflate)

usage() {
  sed -n '2,5p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

mode="${1:-}"
case "$mode" in
--short) seconds="${2:-60}" ;;
--long)
  [ -n "${2:-}" ] || usage
  seconds="$(awk -v h="$2" 'BEGIN { printf "%d", h * 3600 }')"
  jobs="${3:-$(($(nproc) / ${#targets[@]} > 0 ? $(nproc) / ${#targets[@]} : 1))}"
  ;;
--build) ;;
*) usage ;;
esac

pick() {
  for c in "$@"; do
    if command -v "$c" >/dev/null 2>&1; then
      echo "$c"
      return
    fi
  done
  echo "scripts/fuzz.sh: none of $* found (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 2
}

build_targets() {
  pick clang-14 clang >/dev/null && pick clang++-14 clang++ >/dev/null || exit 2
  # libdeflate is built from its source package here, instrumented like the rest.
  bash "$root/scripts/fetch-libdeflate-source.sh" >/dev/null
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
}

# Options of one target: its dictionary and how long its inputs may grow.
target_options() {
  case "$1" in
  restable | unpack_archive | pack_verify) echo "-dict=$root/fuzz/tables.dict -max_len=8192" ;;
  inflate) echo "-max_len=32768" ;;
  unpack_records) echo "-dict=$root/fuzz/records.dict -max_len=32768" ;;
  esac
}

# The scratch folders of the targets: on a RAM disk when there is one that lets programs run.
scratch_base() {
  local base
  for base in /dev/shm "${TMPDIR:-/tmp}" /tmp; do
    if [ -d "$base" ] && [ -w "$base" ] && ! findmnt -no OPTIONS --target "$base" 2>/dev/null |
      grep -qw noexec; then
      echo "$base"
      return
    fi
  done
  echo /tmp
}

# Corpora a target reads besides its own: the differential one starts from the archives.
seed_corpora() {
  case "$1" in
  inflate) echo "$root/fuzz/corpus/unpack_archive" ;;
  esac
}

run_target() {
  local target="$1" seconds="$2"
  shift 2
  local work="$build/corpus/$target" crashes="$build/crashes/$target"
  mkdir -p "$work" "$crashes"
  # shellcheck disable=SC2046
  "$build/fuzz_$target" $(target_options "$target") "$@" -max_total_time="$seconds" \
    -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$work" "$root/fuzz/corpus/$target" $(seed_corpora "$target") >"$build/logs/$target.log" 2>&1
}

build_targets
[ "$mode" = --build ] && exit 0

mkdir -p "$build/logs"
touch "$build/logs/.start"
export VELMORA_FUZZ_TMPDIR
VELMORA_FUZZ_TMPDIR="$(mktemp -d "$(scratch_base)/velmora-fuzz-run-XXXXXX")"
trap 'rm -rf "$VELMORA_FUZZ_TMPDIR"' EXIT
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# Stacks with function names and lines (Debian: llvm-14).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

extra=()
[ "$mode" = --long ] && extra=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
declare -A pids
for target in "${targets[@]}"; do
  run_target "$target" "$seconds" "${extra[@]}" &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  status=0
  wait "${pids[$target]}" || status=$?
  log="$build/logs/$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  [ -n "$runs" ] || runs="$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')"
  # Slow units are only noted: a busy machine makes them too.
  found="$(find "$build/crashes/$target" -type f -newer "$build/logs/.start" ! -name 'slow-unit-*' \
    2>/dev/null | wc -l)"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    echo "fuzz_$target: FAILED after ${runs:-?} runs (status $status, $found new crash inputs in build-fuzz/crashes/$target)"
    grep -E -A40 'ERROR: |==velmora-fuzz==|runtime error' "$log" | head -60 || tail -40 "$log"
  else
    echo "fuzz_$target: ${runs:-?} runs in ${seconds} s, nothing found"
  fi
done
exit "$failed"
