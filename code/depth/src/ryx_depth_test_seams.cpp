/*
 * Holds the test hooks as process-wide atomics: tests write them through the setters and the
 * engine reads them through the getters, possibly on another thread. They apply to every engine in
 * the process and stay set until changed back.
 */
#include "ryx_depth_test_seams.h"

#include <atomic>

#include "ryx_depth_engine_internal.h"

namespace {

std::atomic<bool> g_workerAutostart{true};
std::atomic<bool> g_threadStartFails{false};
std::atomic<ryxdepthtest::SparsePassFn> g_sparsePass{nullptr};
std::atomic<ryxdepthtest::WorkerNamingFn> g_workerNaming{nullptr};

}  // namespace

namespace ryxdepthtest {

void SetWorkerAutostart(bool on) { g_workerAutostart.store(on); }
void SetThreadStartFailure(bool fail) { g_threadStartFails.store(fail); }
void SetSparsePass(SparsePassFn fn) { g_sparsePass.store(fn); }
void SetWorkerNaming(WorkerNamingFn fn) { g_workerNaming.store(fn); }

bool WorkerTurn(void* handle) {
  StruHandleEngine* h = ryxdepth::AsHandle(handle);
  // WorkerTurnImpl dereferences the engine unchecked, so a missing one is reported here as an
  // ended loop.
  if (!h || !h->pstruDepthEngine) return false;
  return ryxdepth::WorkerTurnImpl(h, false);
}

bool WorkerAutostart() { return g_workerAutostart.load(); }
bool ThreadStartFails() { return g_threadStartFails.load(); }
SparsePassFn SparsePass() { return g_sparsePass.load(); }
WorkerNamingFn WorkerNaming() { return g_workerNaming.load(); }

}  // namespace ryxdepthtest
