// Guarded heap, allocator context and memory pool.
//
// Every guarded block carries its length and 16 guard bytes (2, 4, ..., 32)
// before and after the caller's area; release checks and logs the guards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Opaque allocator context used by the job pool.
struct StruMemCtx;

// A caller-provided arena: the pool is addressed by its first block header.
// Header (24 bytes): size (-1 terminates), used flag, 8 unused bytes, and in
// the first header only a pointer to the pool's mutex.
struct StruMemPool {
  int32_t iSize;
  int32_t iUsed;
  int64_t reserved;
  void* pMutex;  // a pthread_mutex_t*, first header only
};
static_assert(sizeof(StruMemPool) == 24, "pool header is 24 bytes");

void* ryxMalloc(int32_t len);
void ryxFree(void* p);

StruMemCtx* ryxMemCtxCreate();
void ryxMemCtxDestroy(StruMemCtx* ctx);
void* ryxMemCtxMalloc(StruMemCtx* ctx, int32_t len);
void ryxMemCtxFree(StruMemCtx* ctx, void* p);

void* ryxMemPoolMalloc(StruMemPool* pool, int32_t len);
void ryxMemPoolFree(StruMemPool* pool, void* p);

// Test seam: makes allocations fail on purpose so that failure paths can be
// driven. Counting starts at the call; the nth allocation after it fails
// (n >= 1), and with `persistent` every later one too. n = 0 turns it off.
// The library's own plain allocations (records, solver objects) consult it
// through ryxTestAllocShouldFail as well.
void ryxTestSetAllocFailure(long nth, bool persistent = false);
void ryxTestResetAllocFailure();
// Number of allocations that consulted the seam since the last set/reset.
long ryxTestAllocCount();
bool ryxTestAllocShouldFail();
// Blocks the guarded heap and the pools actually handed out since the
// process started (the seam count above counts attempts, not blocks, and is
// reset by the seam). Only the tests and benchmarks read it.
long ryxTestBlocksHandedOut();
// Guard bytes found damaged by every release (guarded heap and pools) since
// the process started. Reading it changes nothing; the test programs fail
// when it is not zero at their end.
long ryxTestGuardDamageCount();

// One allocation site's consultation of the seam: asks it exactly once and,
// when it says fail, returns the value-initialised result (null, false)
// without calling `make`; otherwise returns make(). Guards that skip the seam
// at a site (an empty size, a slot already filled) stay outside the call.
template <typename F>
auto ryxAllocThroughSeam(F&& make) -> decltype(make()) {
  using R = decltype(make());
  static_assert(!std::is_void<R>::value, "the seam needs a result that can say failure");
  if (ryxTestAllocShouldFail()) return R{};
  return make();
}

// Replaces `buf` by a new block of `bytes` from `allocFrom` and only then
// releases the old block to `freeTo` (the two may be different pools of one
// buffer that moves between owners). False, with `buf` untouched, when
// `bytes` does not fit the allocator or the block cannot be had. How much to
// ask for and when stay with the caller.
template <typename T>
bool ryxPoolBufferGrow(StruMemPool* allocFrom, StruMemPool* freeTo, T*& buf, int64_t bytes) {
  if (bytes > INT32_MAX) return false;
  T* p = static_cast<T*>(ryxMemPoolMalloc(allocFrom, static_cast<int32_t>(bytes)));
  if (!p) return false;
  ryxMemPoolFree(freeTo, buf);
  buf = p;
  return true;
}

// The same within one pool, keeping the held size in `bytesHeld`.
template <typename T>
bool ryxPoolBufferGrow(StruMemPool* pool, T*& buf, int32_t& bytesHeld, int64_t bytes) {
  if (!ryxPoolBufferGrow(pool, pool, buf, bytes)) return false;
  bytesHeld = static_cast<int32_t>(bytes);
  return true;
}
