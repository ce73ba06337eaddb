/*
 * Sends each message both to the platform logger and to standard output.
 */
#include "ryx_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ryx_platform.h"

namespace {
void LogV(int prio, const char* fmt, va_list ap) {
  char buf[2048];
  va_list ap2;
  // One vsnprintf uses up a va_list, so standard output needs its own copy. The logger's text is
  // cut at 2047 characters by buf, while vprintf prints it whole.
  va_copy(ap2, ap);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  __k_android_log_print(prio, RYX_LOG_TAG, "%s", buf);
  std::vprintf(fmt, ap2);
  va_end(ap2);
}
}  // namespace

void ryxLogE(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogV(RYX_LOG_PRIO_ERROR, fmt, ap);
  va_end(ap);
}

void ryxLogP(int prio, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogV(prio, fmt, ap);
  va_end(ap);
}

void ryxLogEPuts(const char* text) {
  if (!text) return;
  __k_android_log_print(RYX_LOG_PRIO_ERROR, RYX_LOG_TAG, "%s", text);
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') {
    std::fwrite(text, 1, n - 1, stdout);
    std::fputc('\n', stdout);
  } else {
    std::puts(text);
  }
}
