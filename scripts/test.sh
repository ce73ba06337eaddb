#!/usr/bin/env bash
# Configures, builds and runs the tests in every lane:
#   host    x86-64, scalar paths, AddressSanitizer + UBSan (also builds the benchmarks)
#   aarch64 cross build with NEON, tests under qemu-aarch64-static
#   aarch64-scalar  the same cross build with RYX_DISABLE_NEON: the scalar
#           twins on Arm, judged by the scalar road record
#   tsan    x86-64, ThreadSanitizer
#   fuzz    libFuzzer targets (clang), each run for a short bounded time
# Any lane that cannot configure, build or run fails the whole command.
# RYX_LANES="host aarch64" limits the lanes (default: all five).
set -euo pipefail
cd "$(dirname "$0")/.."

lanes=${RYX_LANES:-"fuzz host aarch64 aarch64-scalar tsan"}
jobs=${RYX_JOBS:-$(nproc)}

for lane in $lanes; do
  echo "=== lane: $lane ==="
  if [ "$lane" = fuzz ]; then
    bash scripts/fuzz.sh
    continue
  fi
  cmake --preset "$lane" >/dev/null
  cmake --build --preset "$lane" -j "$jobs"
  ctest --preset "$lane" -j "$jobs"
done
echo "=== all lanes passed: $lanes ==="
