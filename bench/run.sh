#!/usr/bin/env bash
# Builds the benchmark programs in build-bench/ and runs the benchmarks (bench/README.md).
#   bash bench/run.sh [--quick] [--trees shipped,small,large] [--startup] [--launcher PATH] ...
# All options go to bench/bench.py (--help lists them). Nothing here is a test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${VELMORA_BENCH_BUILD:-build-bench}"
# Only the parts the benchmarks use: the launcher's window side and the demo stay out, so
# that work in progress there does not stop a run.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_WITH_UI=OFF -DVELMORA_WITH_DEMO=OFF >/dev/null
cmake --build "$build" --target velmora_bench -j"$(nproc)" >/dev/null
exec python3 bench/bench.py --build "$build" "$@"
