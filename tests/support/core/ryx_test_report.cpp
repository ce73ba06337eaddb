/*
 * Keeps one process-wide handler and offers it each failure; with none set, or when it returns
 * false, the message goes to stderr and the program aborts.
 */
#include "ryx_test_report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ryxtest {

namespace {
std::atomic<KitFailureHandler> g_handler{nullptr};
}

void SetKitFailureHandler(KitFailureHandler handler) { g_handler.store(handler); }

void KitFailure(const char* file, int line, const std::string& what) {
  const KitFailureHandler h = g_handler.load();
  if (h && h(file, line, what)) return;
  std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
  std::abort();
}

}  // namespace ryxtest
