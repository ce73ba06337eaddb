#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang and runs each for a
# bounded time: first every input kept under fuzz/regressions/<target>/,
# then fresh fuzzing from the seeds in fuzz/corpus/<target>/ (with the
# dictionary fuzz/<target>.dict where there is one, and the extra libFuzzer
# flags of fuzz/<target>.options, one a line, where there are some). Fails when a
# target crashes, leaks, hangs or breaks one of its checks; the input that
# did it is left under the build folder's artifacts/<target>/.
#
# Fuzzing time: a target with a file fuzz/<target>.seconds (one whole number)
# fuzzes that many seconds, a slow target more than the others; every other
# target fuzzes 20 s. RYX_FUZZ_SECONDS, when set, is the time of every target
# and takes the place of the .seconds files, so RYX_FUZZ_SECONDS=5 makes a
# quick local run and RYX_FUZZ_SECONDS=3600 a long one for all alike.
#
#   RYX_FUZZ_SECONDS  fuzzing time of every target (default: as above)
#   RYX_FUZZ_BUILD    build folder (default build/fuzz)
#   RYX_FUZZ_JOBS     parallel compile jobs (default 6)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${RYX_FUZZ_BUILD:-$root/build/fuzz}
default_seconds=20
jobs=${RYX_FUZZ_JOBS:-6}

whole_seconds() {  # source, value
  if ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$((10#$2))" -lt 1 ]; then
    echo "fuzz: $1 gives '$2'; a fuzzing time is a whole number of seconds, at least 1" >&2
    exit 2
  fi
  echo "$((10#$2))"
}
if [ -n "${RYX_FUZZ_SECONDS:-}" ]; then
  override_seconds=$(whole_seconds RYX_FUZZ_SECONDS "$RYX_FUZZ_SECONDS")
fi

CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"

# Each input goes through a file; on a disk-backed /tmp the writes, not the
# readers, would take most of the time.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# The readers log every refusal to standard output; -close_fd_mask=1 keeps
# that out of the way, the sanitizers and checks report on standard error.
common=(-close_fd_mask=1 -timeout=10 -rss_limit_mb=2048 -max_len=4096)

clean=0
crashed=0
for src in "$root"/fuzz/fuzz_*.cpp; do
  t=$(basename "$src" .cpp)
  bin="$build/$t"
  log="$build/$t.log"
  artifacts="$build/artifacts/$t/"
  work="$build/corpus/$t"
  mkdir -p "$artifacts" "$work"
  status=0
  # Later flags win, so a target's own options override the common ones.
  opts=("${common[@]}")
  if [ -f "$root/fuzz/$t.options" ]; then
    while IFS= read -r o; do [ -n "$o" ] && opts+=("$o"); done < "$root/fuzz/$t.options"
  fi

  if [ -n "${override_seconds:-}" ]; then
    seconds=$override_seconds
  elif [ -f "$root/fuzz/$t.seconds" ]; then
    seconds=$(whole_seconds "fuzz/$t.seconds" "$(tr -d '[:space:]' < "$root/fuzz/$t.seconds")")
  else
    seconds=$default_seconds
  fi

  regressions=()
  if [ -d "$root/fuzz/regressions/$t" ]; then
    while IFS= read -r -d '' f; do regressions+=("$f"); done \
      < <(find "$root/fuzz/regressions/$t" -type f -print0 | sort -z)
  fi
  if [ ${#regressions[@]} -gt 0 ]; then
    if ! "$bin" "${opts[@]}" -artifact_prefix="$artifacts" "${regressions[@]}" >"$log" 2>&1; then
      echo "fuzz: $t fails on a kept regression input (log: $log)"
      tail -n 40 "$log"
      status=1
    fi
  fi

  # New inputs go to the build folder; the committed seeds are only read.
  dirs=("$work")
  dict=()
  if [ -f "$root/fuzz/$t.dict" ]; then dict=(-dict="$root/fuzz/$t.dict"); fi
  if [ -d "$root/fuzz/corpus/$t" ]; then dirs+=("$root/fuzz/corpus/$t"); fi
  if [ $status -eq 0 ]; then
    if "$bin" "${opts[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" ${dict[@]+"${dict[@]}"} \
        "${dirs[@]}" >"$log" 2>&1; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
      echo "fuzz: $t clean (${#regressions[@]} regression inputs, ${runs:-?} runs in ${seconds}s)"
    else
      echo "fuzz: $t crashed (log: $log; inputs: $artifacts)"
      tail -n 40 "$log"
      status=1
    fi
  fi

  if [ $status -eq 0 ]; then clean=$((clean + 1)); else crashed=$((crashed + 1)); fi
done

echo "fuzz targets: $clean clean, $crashed crashed"
[ "$crashed" -eq 0 ]
