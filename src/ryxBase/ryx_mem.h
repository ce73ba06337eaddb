// Guarded heap, allocator context and memory pool.
//
// Every guarded block carries its length and 16 guard bytes (2, 4, ..., 32)
// before and after the caller's area; release checks and logs the guards.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Guard bytes found damaged by every release (guarded heap and pools) since
// the process started. Reading it changes nothing; the test programs fail
// when it is not zero at their end.
long ryxTestGuardDamageCount();
