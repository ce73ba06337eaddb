/*
 * Formats a log line into a stack buffer and, while capture is on, appends it to a list kept for
 * the whole process. One mutex guards both the flag and the list, which the start, stop and
 * snapshot calls share.
 */
#include "ryx_host_platform.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
bool g_capturing = false;
std::vector<ryxhost::LogLine>* g_lines = nullptr;

std::vector<ryxhost::LogLine>& Lines() {
  if (!g_lines) g_lines = new std::vector<ryxhost::LogLine>();
  return *g_lines;
}
}  // namespace

extern "C" int __k_android_log_print(int prio, const char* tag, const char* fmt, ...) {
  // A longer line is cut: 5000 characters are stored as 4095, though 5000 is returned.
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capturing) Lines().push_back({prio, tag ? tag : "", buf});
  return n < 0 ? 0 : n;
}

namespace ryxhost {

void LogCaptureStart() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Lines().clear();
  g_capturing = true;
}

std::vector<LogLine> LogCaptureStop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_capturing = false;
  std::vector<LogLine> out;
  out.swap(Lines());
  return out;
}

std::vector<LogLine> LogCaptured() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Lines();
}

}  // namespace ryxhost
