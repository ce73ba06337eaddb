#!/usr/bin/env bash
# Builds the release preset's benchmarks and prints the table of this
# library's kernels beside their OpenCV peers (see scripts/bench_report.py;
# its options pass through, e.g. --min-time 0.2 --repetitions 5).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release -j "${RYX_JOBS:-6}"
exec python3 scripts/bench_report.py --build-dir build/release "$@"
