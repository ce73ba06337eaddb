/*
 * Hands out memory between two 16-byte guards, from malloc or from a caller's arena, and logs the
 * guard bytes found changed when a block is released. The context calls go through malloc; the
 * pool calls walk a chain of blocks inside the arena, under the pool's mutex if it has one, and
 * fall back to malloc for a null pool. A block has to go back the way it came, since the two
 * layouts in front of the caller's pointer differ. Both ways share the allocation counters and the
 * forced failure.
 */
#include "ryx_mem.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ryx_log.h"

namespace {

constexpr int kGuard = 16;
constexpr int kHead = 32;  // length word, 12 unused bytes, head guard
// Only the first 8 bytes are used, by size and used. `size` leaves the header out, so the next
// header lies at h + 24 + size; a size of -1 ends the chain.
constexpr int kPoolHeader = 24;

std::atomic<long> g_failNth{0};
std::atomic<long> g_allocCount{0};
std::atomic<bool> g_failPersistent{false};
std::atomic<long> g_blocksHandedOut{0};
// Every damaged guard byte any release has found; only the tests read it.
std::atomic<long> g_guardDamage{0};

inline void WriteGuard(unsigned char* g) {
  for (int i = 0; i < kGuard; ++i) g[i] = static_cast<unsigned char>(2 * (i + 1));
}

// Head byte i, then tail byte i: the messages alternate by position.
void CheckGuards(const unsigned char* head, const unsigned char* tail) {
  long damaged = 0;
  for (int i = 0; i < kGuard; ++i) {
    const int want = 2 * (i + 1);
    if (head[i] != want) {
      ++damaged;
      ryxLogE("error, memory out of head bounds  %d to %d\n", want, static_cast<int>(head[i]));
    }
    if (tail[i] != want) {
      ++damaged;
      ryxLogE("error, memory out of tail bounds  %d to %d\n", want, static_cast<int>(tail[i]));
    }
  }
  if (damaged) g_guardDamage.fetch_add(damaged, std::memory_order_relaxed);
}

inline int32_t ReadI32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void WriteI32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }

// Headers can sit at any byte offset of a caller's arena.
struct __attribute__((packed)) PoolHeader {
  int32_t size;
  int32_t used;
};

inline PoolHeader* Hdr(unsigned char* p) { return reinterpret_cast<PoolHeader*>(p); }

}  // namespace

void ryxTestSetAllocFailure(long nth, bool persistent) {
  g_allocCount.store(0);
  g_failPersistent.store(persistent);
  g_failNth.store(nth < 0 ? 0 : nth);
}

void ryxTestResetAllocFailure() { ryxTestSetAllocFailure(0, false); }

long ryxTestAllocCount() { return g_allocCount.load(); }

long ryxTestBlocksHandedOut() { return g_blocksHandedOut.load(std::memory_order_relaxed); }

long ryxTestGuardDamageCount() { return g_guardDamage.load(std::memory_order_relaxed); }

bool ryxTestAllocShouldFail() {
  const long n = g_allocCount.fetch_add(1) + 1;
  const long nth = g_failNth.load(std::memory_order_relaxed);
  if (nth == 0) return false;
  // With nth = 3, a persistent failure hits the third request and those after it, a single one
  // just the third.
  return g_failPersistent.load(std::memory_order_relaxed) ? n >= nth : n == nth;
}

void* ryxMalloc(int32_t len) {
  if (len < 1) return nullptr;
  if (ryxTestAllocShouldFail()) return nullptr;
  // 64-bit sum: a request near INT32_MAX must not wrap.
  const size_t total = static_cast<size_t>(len) + 48u;
  unsigned char* raw = static_cast<unsigned char*>(std::malloc(total));
  if (!raw) return nullptr;
  g_blocksHandedOut.fetch_add(1, std::memory_order_relaxed);
  WriteI32(raw, len);
  WriteGuard(raw + 16);
  // For len 100 the block is 148 bytes: length at 0, head guard at 16, caller's area at 32, tail
  // guard at 132.
  WriteGuard(raw + kHead + static_cast<size_t>(len));
  return raw + kHead;
}

void ryxFree(void* p) {
  if (!p) return;
  unsigned char* user = static_cast<unsigned char*>(p);
  const int32_t len = ReadI32(user - kHead);
  CheckGuards(user - kGuard, user + len);
  std::free(user - kHead);
}

struct StruMemCtx {
  int64_t words[4];
};

StruMemCtx* ryxMemCtxCreate() {
  void* p = ryxMalloc(static_cast<int32_t>(sizeof(StruMemCtx)));
  if (!p) return nullptr;
  StruMemCtx* ctx = static_cast<StruMemCtx*>(p);
  ctx->words[2] = 0;
  ctx->words[3] = 0;
  return ctx;
}

void ryxMemCtxDestroy(StruMemCtx* ctx) { ryxFree(ctx); }

// The context is not used: blocks are not tied to it, so destroying it releases none of them.
void* ryxMemCtxMalloc(StruMemCtx* /*ctx*/, int32_t len) {
  void* p = ryxMalloc(len);
  if (!p) ryxLogEPuts("Malloc Creat Error!\n");
  return p;
}

void ryxMemCtxFree(StruMemCtx* ctx, void* p) {
  if (ctx && p) ryxFree(p);
}

namespace {

pthread_mutex_t* PoolMutex(StruMemPool* pool) { return static_cast<pthread_mutex_t*>(pool->pMutex); }

void* PoolAllocLocked(unsigned char* first, int32_t len) {
  if (len < 1) return nullptr;
  // Payload for up to 63 pad bytes, the 96 bytes before the caller's area,
  // the area and the tail guard, rounded down to 8; in 64 bits, and refused
  // when it cannot be a block size.
  const int64_t need64 = ((static_cast<int64_t>(len) + 183) / 8) * 8;
  // len 100 gives 283 / 8 * 8 = 280, which covers the worst case of 63 + 96 + 100 + 16 = 275.
  if (need64 > INT32_MAX) return nullptr;
  const int32_t need = static_cast<int32_t>(need64);
  unsigned char* h = first;
  if (Hdr(h)->size == -1) return nullptr;
  while (Hdr(h)->size != -1) {
    PoolHeader* hd = Hdr(h);
    if (hd->used == 0 && hd->size >= need) {
      const int64_t rest = static_cast<int64_t>(hd->size) - need - kPoolHeader;
      // A remainder too small to split stays with this block. Splitting 1000 bytes for a need of
      // 280 leaves 1000 - 280 - 24 = 696, under a new header at h + 304.
      if (rest >= 32) {
        unsigned char* nh = h + kPoolHeader + need;
        Hdr(nh)->size = static_cast<int32_t>(rest);
        Hdr(nh)->used = 0;
        hd->size = need;
      }
      hd->used = 1;
      unsigned char* payload = h + kPoolHeader;
      const uintptr_t addr = reinterpret_cast<uintptr_t>(payload);
      // A payload 24 bytes past a 64-byte boundary gets pad 40; an aligned one gets 0. The pad is
      // stored at b so that the release can get from the caller's pointer back to the payload.
      const int32_t pad = static_cast<int32_t>((64 - (addr & 63)) & 63);
      unsigned char* b = payload + pad;
      WriteI32(b, pad);
      WriteI32(b + 64, len);
      WriteGuard(b + 80);
      WriteGuard(b + 96 + static_cast<size_t>(len));
      return b + 96;
    }
    h = h + kPoolHeader + hd->size;
  }
  return nullptr;
}

void PoolFreeLocked(unsigned char* first, unsigned char* p) {
  // Find the block first: only a pointer that lies in a used block of this
  // arena may have its guards and pad read.
  unsigned char* prev = nullptr;
  unsigned char* h = first;
  while (Hdr(h)->size != -1) {
    unsigned char* payload = h + kPoolHeader;
    unsigned char* end = payload + Hdr(h)->size;
    if (Hdr(h)->used && p >= payload + 96 && p < end) {
      const int32_t pad = ReadI32(p - 96);
      // The stored pad has to lead exactly back to this payload. A block already marked free does
      // not get this far.
      if (pad >= 0 && pad < 64 && p - 96 - pad == payload) break;
    }
    prev = h;
    h = end;
  }
  if (Hdr(h)->size == -1) return;  // not one of ours: left alone

  const int32_t len = ReadI32(p - 32);
  unsigned char* blockEnd = h + kPoolHeader + Hdr(h)->size;
  // The length word may itself have been overwritten, so it is used only if the tail guard it
  // leads to lies inside the block.
  if (len >= 0 && len <= blockEnd - p - kGuard) CheckGuards(p - kGuard, p + len);

  PoolHeader* hd = Hdr(h);
  hd->used = 0;
  unsigned char* next = h + kPoolHeader + hd->size;
  // The next block is joined first, so that a free previous block then takes in the combined size.
  // Releasing 280 bytes in front of a free 696 gives 280 + 696 + 24 = 1000.
  if (Hdr(next)->size != -1 && Hdr(next)->used == 0) hd->size += Hdr(next)->size + kPoolHeader;
  if (prev && Hdr(prev)->used == 0) Hdr(prev)->size += hd->size + kPoolHeader;
}

}  // namespace

void* ryxMemPoolMalloc(StruMemPool* pool, int32_t len) {
  // Returns before the failure check below because ryxMalloc makes its own; otherwise one request
  // would be counted twice.
  if (!pool) return ryxMalloc(len);
  if (len < 1) return nullptr;
  if (ryxTestAllocShouldFail()) return nullptr;
  pthread_mutex_t* m = PoolMutex(pool);
  if (m) pthread_mutex_lock(m);
  void* r = PoolAllocLocked(reinterpret_cast<unsigned char*>(pool), len);
  if (m) pthread_mutex_unlock(m);
  if (r) g_blocksHandedOut.fetch_add(1, std::memory_order_relaxed);
  return r;
}

void ryxMemPoolFree(StruMemPool* pool, void* p) {
  if (!pool) {
    ryxFree(p);
    return;
  }
  if (!p) return;
  pthread_mutex_t* m = PoolMutex(pool);
  if (m) pthread_mutex_lock(m);
  PoolFreeLocked(reinterpret_cast<unsigned char*>(pool), static_cast<unsigned char*>(p));
  if (m) pthread_mutex_unlock(m);
}
