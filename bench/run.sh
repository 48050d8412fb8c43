#!/usr/bin/env bash
# Builds the benchmark programs in build-bench/ and runs the benchmarks (bench/README.md).
#   bash bench/run.sh [--quick] [--trees shipped,small,large] [--startup] [--launcher PATH] ...
# All options go to bench/bench.py (--help lists them). Nothing here is a test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=build-bench
# Only the parts the benchmarks use (the bench preset): the launcher's window side and the demo
# stay out, so that work in progress there does not stop a run.
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null
exec python3 bench/bench.py --build "$build" "$@"
