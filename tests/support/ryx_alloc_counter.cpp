// The counting replacements of the global allocation functions. They keep
// the standard's contract (a unique pointer for size 0, the new-handler loop,
// bad_alloc from the throwing forms) and forward to malloc and free.
#include "ryx_alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "ryx_mem.h"

namespace {

// Constant-initialized, so allocations made by other files' static constructors are counted
// correctly too. It only goes up: the delete forms leave it alone.
std::atomic<long> g_newBlocks{0};

// Returns null only when memory runs out with no new-handler installed; a handler's exception
// passes through to the caller. The two wrappers below decide what becomes of either.
void* Allocate(std::size_t n, std::size_t align) {
  if (n == 0) n = 1;
  for (;;) {
    void* p = nullptr;
    // malloc guarantees no more than the alignment of max_align_t; where that is 16, a request for
    // 64 goes to posix_memalign. Alignments above the limit are powers of two and multiples of a
    // pointer's size, as that call demands.
    if (align <= alignof(std::max_align_t)) {
      p = std::malloc(n);
    } else if (posix_memalign(&p, align, n) != 0) {
      p = nullptr;
    }
    if (p) {
      // Counted on success only, so a request that succeeds on its third round adds 1. Relaxed
      // order is enough for a plain tally that publishes no other data.
      g_newBlocks.fetch_add(1, std::memory_order_relaxed);
      return p;
    }
    // Fetched anew each round, because a handler may free memory, install another handler or
    // remove itself, which ends the loop.
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
}

void* AllocateOrThrow(std::size_t n, std::size_t align) {
  void* p = Allocate(n, align);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateNoThrow(std::size_t n, std::size_t align) noexcept {
  try {
    return Allocate(n, align);
  } catch (...) {
    return nullptr;  // a new-handler may throw
  }
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

namespace ryxtest {

long NewBlockCount() { return g_newBlocks.load(std::memory_order_relaxed); }
long BlockCount() { return NewBlockCount() + ryxTestBlocksHandedOut(); }

}  // namespace ryxtest

void* operator new(std::size_t n) { return AllocateOrThrow(n, kPlain); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(n, static_cast<std::size_t>(a));
}

// One free serves every form, since it releases blocks from both malloc and posix_memalign.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
