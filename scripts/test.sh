#!/usr/bin/env bash
# Builds everything and runs every test (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)"
bash scripts/with-display.sh ctest --preset default -j"$(nproc)"
# The same suite with AddressSanitizer, UndefinedBehaviorSanitizer and leak checking, then a short
# fuzz run of every reader.
bash scripts/test-sanitized.sh
bash scripts/fuzz.sh --short
