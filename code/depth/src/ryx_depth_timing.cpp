/*
 * Measures and logs how long the engine's stages take, with a running average. The counters are
 * relaxed atomics that threads may update together, so a printed average can mix in another
 * thread's call.
 */
#include "ryx_depth_timing.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "ryx_log.h"

namespace {

std::atomic<RyxClockFn> g_clock{nullptr};

float AddTotal(std::atomic<float>& total, float t) {
  float old = total.load(std::memory_order_relaxed);
  // A failed exchange reloads old, so the sum is recomputed and no other thread's addition is
  // lost.
  while (!total.compare_exchange_weak(old, old + t, std::memory_order_relaxed)) {
  }
  return old + t;
}

}  // namespace

void ryxTimingLine(RyxTimingGroup& group, int line, const char* label, int64_t aUs, int64_t bUs) {
  const float t = static_cast<float>(bUs - aUs) / 1000.0f;
  if (line == 0) group.count.fetch_add(1, std::memory_order_relaxed);
  const float sum = AddTotal(group.total[line == 0 ? 0 : 1], t);
  const int count = std::max(group.count.load(std::memory_order_relaxed), 1);
  ryxLogP(RYX_LOG_PRIO_DEBUG, "%-56s time: %8.3f ms avg %5.3f ms\n", label, t, sum / count);
}

int64_t ryxDepthNowUs() {
  if (RyxClockFn fn = g_clock.load(std::memory_order_acquire)) return fn();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void ryxDepthSetClock(RyxClockFn fn) { g_clock.store(fn, std::memory_order_release); }

// Longer text is cut to 255 characters plus the terminator.
void ryxFormatTimingLabelV(char* label, const char* fmt, va_list ap) { std::vsnprintf(label, 256, fmt, ap); }

void formatTimingLabel(char* label, int /*unused*/, const char* fmt, ...) {
  if (!label || !fmt) return;
  va_list ap;
  va_start(ap, fmt);
  ryxFormatTimingLabelV(label, fmt, ap);
  va_end(ap);
}
