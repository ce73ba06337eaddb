#include "ryx_mem.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cstring>
#include <vector>

#include "ryx_test_support.h"

namespace {

TEST(GuardedHeap, RejectsNonPositiveAndHugeLengthsSilently) {
  ryxtest::LogCapture cap;
  EXPECT_EQ(ryxMalloc(0), nullptr);
  EXPECT_EQ(ryxMalloc(-5), nullptr);
  cap.Stop();
  // Nothing is logged at this level; ryxMemCtxMalloc is the one that reports a failed request of 0
  // bytes.
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_TRUE(cap.stdoutText().empty());
}

TEST(GuardedHeap, LayoutHasLengthAndGuardsAroundTheArea) {
  unsigned char* p = static_cast<unsigned char*>(ryxMalloc(10));
  ASSERT_NE(p, nullptr);
  int32_t len;
  // For 10 bytes the length lies at p - 32, the head guard at p - 16 to p - 1, the area at p to p
  // + 9 and the tail guard at p + 10 to p + 25. Guard byte i holds 2 * (i + 1), so each runs 2, 4,
  // ... 32.
  std::memcpy(&len, p - 32, 4);
  EXPECT_EQ(len, 10);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(p[-16 + i], 2 * (i + 1));
    EXPECT_EQ(p[10 + i], 2 * (i + 1));
  }
  ryxtest::LogCapture cap;
  ryxFree(p);
  EXPECT_TRUE(cap.lines().empty());
}

TEST(GuardedHeap, OneDamagedTailByteGivesOneMessagePair) {
  unsigned char* p = static_cast<unsigned char*>(ryxMalloc(10));
  ASSERT_NE(p, nullptr);
  p[10] = 0;
  ryxtest::ExpectGuardDamage damage(1);
  ryxtest::LogCapture cap;
  ryxFree(p);
  ryxtest::ExpectOneLine(cap, "error, memory out of tail bounds  2 to 0\n");
}

TEST(GuardedHeap, WholeHeadGuardOverwrittenGivesSixteenLinesInOrder) {
  unsigned char* p = static_cast<unsigned char*>(ryxMalloc(4));
  ASSERT_NE(p, nullptr);
  std::memset(p - 16, 0xFF, 16);
  p[4 + 3] = 7;  // tail byte 3 as well: lines alternate by position
  ryxtest::ExpectGuardDamage damage(17);
  ryxtest::LogCapture cap;
  ryxFree(p);
  std::vector<std::string> want;
  for (int i = 0; i < 16; ++i) {
    want.push_back("error, memory out of head bounds  " + std::to_string(2 * (i + 1)) + " to 255\n");
    if (i == 3) want.push_back("error, memory out of tail bounds  8 to 7\n");
  }
  ASSERT_EQ(cap.lines().size(), want.size());
  std::string out;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(cap.lines()[i].text, want[i]);
    out += want[i];
  }
  EXPECT_EQ(cap.stdoutText(), out);
}

TEST(GuardedHeap, NullReleasesDoNothing) {
  ryxtest::LogCapture cap;
  ryxFree(nullptr);
  StruMemCtx* ctx = ryxMemCtxCreate();
  ASSERT_NE(ctx, nullptr);
  void* p = ryxMemCtxMalloc(ctx, 8);
  // The block must survive this call, because it is released properly two lines below.
  ryxMemCtxFree(nullptr, p);  // context missing: left alone
  ryxMemCtxFree(ctx, nullptr);
  ryxMemCtxFree(ctx, p);
  ryxMemCtxDestroy(ctx);
  EXPECT_TRUE(cap.lines().empty());
}

TEST(GuardedHeap, ContextMallocLogsItsFailure) {
  StruMemCtx* ctx = ryxMemCtxCreate();
  ryxtest::LogCapture cap;
  EXPECT_EQ(ryxMemCtxMalloc(ctx, 0), nullptr);
  cap.Stop();
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].text, "Malloc Creat Error!\n");
  EXPECT_EQ(cap.stdoutText(), "Malloc Creat Error!\n");
  ryxMemCtxDestroy(ctx);
}

TEST(GuardedHeap, AllocationFailureSeam) {
  // Only the second allocation from here on fails; the third works again.
  ryxTestSetAllocFailure(2);
  void* a = ryxMalloc(4);
  void* b = ryxMalloc(4);
  void* c = ryxMalloc(4);
  ryxTestResetAllocFailure();
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  ryxFree(a);
  ryxFree(c);
  // With the second argument set the failure stays on from the given allocation until the reset,
  // so both calls below return null.
  ryxTestSetAllocFailure(1, true);
  EXPECT_EQ(ryxMalloc(4), nullptr);
  EXPECT_EQ(ryxMalloc(4), nullptr);
  ryxTestResetAllocFailure();
}

// Overlays the first two fields of a block header. Packed, because a header may start at any
// offset: a payload of need + 24 + 31 puts the last one at an odd address offset.
struct __attribute__((packed)) Hd {
  int32_t iSize;
  int32_t iUsed;
};

// A test arena: one free block, then the terminating header.
class Pool {
 public:
  // Room for the payload, the 24-byte headers before and after it, and 64 spare bytes. The object
  // must stay where it is, since the first header keeps a pointer to its mutex.
  explicit Pool(int payload) : mem_(payload + 2 * 24 + 64) {
    pthread_mutex_init(&mutex_, nullptr);
    first_ = reinterpret_cast<StruMemPool*>(mem_.data());
    first_->iSize = payload;
    first_->iUsed = 0;
    first_->pMutex = &mutex_;
    // A size of -1 ends the chain of blocks; without it a walk would run on past the payload.
    Header(24 + payload)->iSize = -1;
  }
  ~Pool() { pthread_mutex_destroy(&mutex_); }
  StruMemPool* get() { return first_; }
  Hd* Header(size_t offset) { return reinterpret_cast<Hd*>(mem_.data() + offset); }
  unsigned char* base() { return mem_.data(); }

 private:
  // Must not be resized, as first_ points into it.
  std::vector<unsigned char> mem_;
  pthread_mutex_t mutex_;
  StruMemPool* first_;
};

// The payload a block needs for `len` bytes: len + 176, rounded up to a multiple of 8. 40 gives
// 216, and 10 gives 186 and so 192.
int Need(int len) { return ((len + 183) / 8) * 8; }

TEST(MemPool, NullPoolUsesGuardedHeap) {
  void* p = ryxMemPoolMalloc(nullptr, 16);
  ASSERT_NE(p, nullptr);
  int32_t len;
  std::memcpy(&len, static_cast<unsigned char*>(p) - 32, 4);
  EXPECT_EQ(len, 16);
  ryxMemPoolFree(nullptr, p);
}

TEST(MemPool, SplitThresholdAndAlignment) {
  const int len = 40;
  const int need = Need(len);
  {
    // 271 bytes for a need of 216: after a new 24-byte header just 31 would be left, one too few
    // for a block of its own.
    Pool pool(need + 24 + 31);
    unsigned char* p = static_cast<unsigned char*>(ryxMemPoolMalloc(pool.get(), len));
    ASSERT_NE(p, nullptr);
    // 32 past a multiple of 64 means that the stored length, 32 bytes earlier, begins on a 64-byte
    // boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 32u);
    EXPECT_EQ(pool.get()->iSize, need + 24 + 31);  // handed out whole
    EXPECT_EQ(pool.get()->iUsed, 1);
    EXPECT_EQ(ryxMemPoolMalloc(pool.get(), 1), nullptr);
    ryxMemPoolFree(pool.get(), p);
    EXPECT_EQ(pool.get()->iUsed, 0);
  }
  {
    // One byte more, 272, and the block is split into 216, a header of 24 and a free rest of 32.
    Pool pool(need + 24 + 32);
    unsigned char* p = static_cast<unsigned char*>(ryxMemPoolMalloc(pool.get(), len));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool.get()->iSize, need);
    Hd* rest = pool.Header(24 + need);
    EXPECT_EQ(rest->iSize, 32);
    EXPECT_EQ(rest->iUsed, 0);
    int32_t storedLen;
    std::memcpy(&storedLen, p - 32, 4);
    EXPECT_EQ(storedLen, len);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[len + i], 2 * (i + 1));
    ryxMemPoolFree(pool.get(), p);
    EXPECT_EQ(pool.get()->iSize, need + 24 + 32);  // merged with the free rest
  }
}

TEST(MemPool, FirstFitAndThreeWayMerge) {
  Pool pool(4096);
  void* a = ryxMemPoolMalloc(pool.get(), 300);
  void* b = ryxMemPoolMalloc(pool.get(), 100);
  void* c = ryxMemPoolMalloc(pool.get(), 200);
  void* d = ryxMemPoolMalloc(pool.get(), 10);
  ASSERT_TRUE(a && b && c && d);
  const int sa = pool.get()->iSize;
  ryxMemPoolFree(pool.get(), a);  // a large free hole first
  ryxMemPoolFree(pool.get(), c);  // a smaller one later, the closer fit
  // 160 bytes fit both holes; first fit takes the first, larger one.
  void* e = ryxMemPoolMalloc(pool.get(), 160);
  EXPECT_EQ(e, a);
  EXPECT_EQ(pool.get()->iSize, Need(160));  // split off the front of the first hole
  EXPECT_EQ(pool.get()->iUsed, 1);
  ryxMemPoolFree(pool.get(), e);
  EXPECT_EQ(pool.get()->iSize, sa);
  // b sits between two free blocks: releasing it leaves one block.
  Hd* hb = pool.Header(24 + sa);
  Hd* hc = pool.Header(24 + sa + 24 + hb->iSize);
  const int sb = hb->iSize, sc = hc->iSize;
  ryxMemPoolFree(pool.get(), b);
  EXPECT_EQ(pool.get()->iSize, sa + sb + sc + 48);
  EXPECT_EQ(pool.get()->iUsed, 0);
  ryxMemPoolFree(pool.get(), d);
  EXPECT_EQ(pool.get()->iSize, 4096);
}

TEST(MemPool, ForeignPointerIsLeftAlone) {
  Pool pool(1024);
  void* a = ryxMemPoolMalloc(pool.get(), 64);
  ASSERT_NE(a, nullptr);
  std::vector<unsigned char> other(256, 0xAB);
  ryxtest::LogCapture cap;
  ryxMemPoolFree(pool.get(), other.data() + 128);
  // A release must match the exact address handed out; a pointer 8 bytes into the area leaves the
  // block in use and logs nothing.
  ryxMemPoolFree(pool.get(), static_cast<unsigned char*>(a) + 8);  // inside, but not a block start
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_EQ(pool.get()->iUsed, 1);
  ryxMemPoolFree(pool.get(), a);
  EXPECT_EQ(pool.get()->iUsed, 0);
}

// The count the test programs' oracle reads: every damaged byte that a
// release finds, from the guarded heap and from a pool alike; intact blocks
// and reading the count add nothing, and the log lines stay as they were.
TEST(GuardCheck, ReleasesCountEveryDamagedByte) {
  Pool pool(1024);
  unsigned char* a = static_cast<unsigned char*>(ryxMalloc(8));
  unsigned char* b = static_cast<unsigned char*>(ryxMemPoolMalloc(pool.get(), 8));
  unsigned char* c = static_cast<unsigned char*>(ryxMemPoolMalloc(pool.get(), 8));
  ASSERT_TRUE(a && b && c);
  a[-1] = 0;      // last head guard byte
  a[8 + 15] = 0;  // last tail guard byte
  b[8] = 2;       // first tail guard byte, rewritten with its own value
  b[8 + 1] = 0;   // the second one
  ryxtest::ExpectGuardDamage damage(3);
  const long before = ryxTestGuardDamageCount();
  ryxtest::LogCapture cap;
  ryxFree(a);
  const long afterHeap = ryxTestGuardDamageCount();
  ryxMemPoolFree(pool.get(), b);
  ryxMemPoolFree(pool.get(), c);
  const long afterPool = ryxTestGuardDamageCount();
  cap.Stop();
  EXPECT_EQ(afterHeap - before, 2);
  EXPECT_EQ(afterPool - before, 3);
  ASSERT_EQ(cap.lines().size(), 3u);
  EXPECT_EQ(cap.lines()[0].text, "error, memory out of head bounds  32 to 0\n");
  EXPECT_EQ(cap.lines()[1].text, "error, memory out of tail bounds  32 to 0\n");
  EXPECT_EQ(cap.lines()[2].text, "error, memory out of tail bounds  4 to 0\n");
}

TEST(MemPool, EmptyFullAndOverflowingRequests) {
  Pool pool(512);
  EXPECT_EQ(ryxMemPoolMalloc(pool.get(), 0), nullptr);
  // Adding the overhead to INT_MAX does not fit in an int, so this has to be refused before a
  // wrapped size could seem to fit.
  EXPECT_EQ(ryxMemPoolMalloc(pool.get(), INT_MAX), nullptr);
  EXPECT_EQ(ryxMemPoolMalloc(pool.get(), 600), nullptr);
  // An arena made of nothing but the end mark: the search meets -1 at once and returns null.
  unsigned char term[24] = {};
  StruMemPool* empty = reinterpret_cast<StruMemPool*>(term);
  empty->iSize = -1;
  EXPECT_EQ(ryxMemPoolMalloc(empty, 8), nullptr);
}

}  // namespace

namespace {

// A site through the seam asks it once per call, whatever the result, and
// never runs the allocation the seam refused.
TEST(AllocThroughSeam, ConsultsTheSeamOncePerCallAndSkipsTheAllocationItRefuses) {
  int made = 0;
  auto site = [&] {
    return ryxAllocThroughSeam([&]() -> int* {
      ++made;
      return new int(7);
    });
  };
  ryxTestSetAllocFailure(2);
  int* a = site();
  int* b = site();
  int* c = site();
  EXPECT_EQ(ryxTestAllocCount(), 3);
  ryxTestResetAllocFailure();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*a, 7);
  EXPECT_EQ(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(made, 2);
  delete a;
  delete c;

  // A growth site says success with true; refused, it gets false.
  int grown = 0;
  auto grow = [&] { return ryxAllocThroughSeam([&] { return ++grown > 0; }); };
  ryxTestSetAllocFailure(1);
  EXPECT_FALSE(grow());
  EXPECT_TRUE(grow());
  EXPECT_EQ(ryxTestAllocCount(), 2);
  ryxTestResetAllocFailure();
  EXPECT_EQ(grown, 1);

  // The allocation's own failure passes through unchanged.
  EXPECT_EQ(ryxAllocThroughSeam([]() -> void* { return nullptr; }), nullptr);
}

TEST(PoolBufferGrow, NewBlockFirstThenTheOldOneGoes) {
  ryxtest::LogCapture cap;
  uint8_t* buf = nullptr;
  int32_t held = 0;
  ASSERT_TRUE(ryxPoolBufferGrow(nullptr, buf, held, 24));
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(held, 24);
  int32_t len;
  std::memcpy(&len, buf - 32, 4);
  EXPECT_EQ(len, 24);
  std::memset(buf, 0x11, 24);
  uint8_t* const first = buf;

  // Refused growth keeps the buffer and its size: one consultation.
  ryxTestSetAllocFailure(1);
  EXPECT_FALSE(ryxPoolBufferGrow(nullptr, buf, held, 100));
  EXPECT_EQ(ryxTestAllocCount(), 1);
  ryxTestResetAllocFailure();
  EXPECT_EQ(buf, first);
  EXPECT_EQ(held, 24);
  EXPECT_EQ(buf[23], 0x11);

  // Beyond the allocator's range: refused before anything is asked.
  ryxTestSetAllocFailure(0);
  EXPECT_FALSE(ryxPoolBufferGrow(nullptr, buf, held, int64_t{INT32_MAX} + 1));
  EXPECT_EQ(ryxTestAllocCount(), 0);
  EXPECT_EQ(buf, first);

  ASSERT_TRUE(ryxPoolBufferGrow(nullptr, buf, held, 100));
  EXPECT_EQ(held, 100);
  std::memcpy(&len, buf - 32, 4);
  EXPECT_EQ(len, 100);
  ryxMemPoolFree(nullptr, buf);
  cap.Stop();
  EXPECT_TRUE(cap.lines().empty());  // the old block went back with its guards intact
}

TEST(PoolBufferGrow, AllocatesFromOnePoolAndReleasesToTheOther) {
  Pool from(4096), to(4096);
  // The old buffer lives in `to`.
  float* buf = static_cast<float*>(ryxMemPoolMalloc(to.get(), 64));
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(to.get()->iUsed, 1);
  ASSERT_TRUE(ryxPoolBufferGrow(from.get(), to.get(), buf, 400));
  EXPECT_EQ(to.get()->iUsed, 0);
  EXPECT_EQ(to.get()->iSize, 4096);
  EXPECT_EQ(from.get()->iUsed, 1);
  EXPECT_GE(reinterpret_cast<unsigned char*>(buf), from.base());
  EXPECT_LT(reinterpret_cast<unsigned char*>(buf), from.base() + 4096 + 24);
  // A pool too small: false, nothing released.
  Pool tiny(64);
  float* const kept = buf;
  EXPECT_FALSE(ryxPoolBufferGrow(tiny.get(), from.get(), buf, 400));
  EXPECT_EQ(buf, kept);
  EXPECT_EQ(from.get()->iUsed, 1);
  ryxMemPoolFree(from.get(), buf);
}

}  // namespace
