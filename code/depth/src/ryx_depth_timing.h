// Timing lines of the worker, the sparse pass and processing. Each group of
// two lines keeps one call count (counted by its first line) and a total per
// line, shared by every engine of the process.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "ryx_export.h"

struct RyxTimingGroup {
  std::atomic<int> count{0};
  std::atomic<float> total[2] = {{0.0f}, {0.0f}};
};

// Writes "%-56s time: %8.3f ms avg %5.3f ms\n" at priority 3 for the stretch
// from a to b (microseconds); line 0 counts the call.
void ryxTimingLine(RyxTimingGroup& group, int line, const char* label, int64_t aUs, int64_t bUs);

// Microsecond clock of the depth engine: monotonic; tests may replace it.
int64_t ryxDepthNowUs();
using RyxClockFn = int64_t (*)();
void ryxDepthSetClock(RyxClockFn fn);  // null restores the real clock

// The label of a timing line from a format, into a 256-character buffer (the
// text must fit). The second argument is not read.
RYX_EXPORT void formatTimingLabel(char* label, int unused, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The formatting behind both label functions (formatSparseTimingLabel is the
// sparse pass's own).
void ryxFormatTimingLabelV(char* label, const char* fmt, va_list ap);
