/*
 * Checks how image records are laid out, owned, released and validated, for pixels on the guarded
 * heap, in a caller's buffer or in a memory pool. A creator that cannot deliver pixels returns
 * either an all-zero record or one with just format, width and height, and the cases fix which
 * refusal gives which. Bordered images come as a pair: the whole image owns the block and is the
 * one to free, while the view points inside it. Cases that force an allocation failure switch it
 * off again straight after the call, before anything is checked.
 */
#include "ryx_image.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <climits>
#include <cstring>
#include <vector>

#include "ryx_test_support.h"

namespace {

// Compares raw bytes, so unused planes, strides and any padding in the record must be zero too,
// not just the fields a caller looks at.
bool IsZero(const KImage& im) {
  KImage z;
  std::memset(&z, 0, sizeof z);
  return std::memcmp(&z, &im, sizeof z) == 0;
}

// The result for a known format whose pixels could not be made: size and code are kept, while all
// pointers and strides are zero.
bool IsHeaderOnly(const KImage& im, uint32_t f, int w, int h) {
  KImage z;
  std::memset(&z, 0, sizeof z);
  z.format = f;
  z.width = w;
  z.height = h;
  return std::memcmp(&z, &im, sizeof z) == 0;
}

// The block's length is stored 32 bytes ahead of its first pixel. This holds for an image that
// owns a block; a bordered view starts further in, and a caller's buffer has no such prefix, so
// neither may be passed here.
int32_t BlockLen(const KImage& im) {
  int32_t len;
  std::memcpy(&len, im.data[0] - 32, 4);
  return len;
}

// Without borders the rows are packed: the stride is the width times the bytes per pixel, and the
// planes follow each other without gaps. Code 18 at 4 x 2 has 8 luma bytes, then 4 chroma bytes at
// offset 8, 12 in all. Code 8 at 8 x 4 has 32 luma bytes and two planes of 8 at offsets 32 and 40,
// with half the stride.
TEST(ImageCreate, LayoutsByFormat) {
  struct Case {
    uint32_t f;
    int w, h;
    int32_t block;
    int64_t off1, off2;  // -1: no plane
    int32_t s0, s1, s2;
  };
  const Case cases[] = {
      {9, 5, 3, 15, -1, -1, 5, 0, 0},
      {22, 5, 3, 30, -1, -1, 10, 0, 0},
      {24, 5, 3, 30, -1, -1, 10, 0, 0},
      {44, 5, 3, 30, -1, -1, 10, 0, 0},
      {1, 5, 3, 45, -1, -1, 15, 0, 0},
      {33, 5, 3, 45, -1, -1, 15, 0, 0},
      {4, 5, 3, 60, -1, -1, 20, 0, 0},
      {21, 5, 3, 60, -1, -1, 20, 0, 0},
      {25, 5, 3, 60, -1, -1, 20, 0, 0},
      {26, 5, 3, 120, -1, -1, 40, 0, 0},
      {53, 5, 3, 120, -1, -1, 40, 0, 0},
      {18, 4, 2, 12, 8, -1, 4, 4, 0},
      {17, 6, 4, 36, 24, -1, 6, 6, 0},
      {10, 4, 2, 24, 16, -1, 8, 8, 0},
      {8, 8, 4, 48, 32, 40, 8, 4, 4},
      {20, 8, 4, 48, 32, 40, 8, 4, 4},
      {19, 5, 3, 45, 15, 30, 5, 5, 5},
      {50, 4, 5, 40, 20, -1, 4, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    KImage im = ryxImageCreate(c.w, c.h, c.f);
    ASSERT_NE(im.data[0], nullptr);
    EXPECT_EQ(im.format, c.f);
    EXPECT_EQ(im.width, c.w);
    EXPECT_EQ(im.height, c.h);
    EXPECT_EQ(BlockLen(im), c.block);
    EXPECT_EQ(im.stride[0], c.s0);
    EXPECT_EQ(im.stride[1], c.s1);
    EXPECT_EQ(im.stride[2], c.s2);
    if (c.off1 < 0) EXPECT_EQ(im.data[1], nullptr); else EXPECT_EQ(im.data[1] - im.data[0], c.off1);
    if (c.off2 < 0) EXPECT_EQ(im.data[2], nullptr); else EXPECT_EQ(im.data[2] - im.data[0], c.off2);
    EXPECT_EQ(im.data[3], nullptr);
    EXPECT_EQ(ryxImageFree(&im), 0);
    EXPECT_EQ(im.data[0], nullptr);
    // The first release cleared the pointer, so a second one is refused with 3 instead of freeing
    // the block twice.
    EXPECT_EQ(ryxImageFree(&im), 3);
  }
}

// A supported code with a size it cannot divide keeps its header, while an unsupported code or a
// bad size gives zeros. Code 50 needs an even width but not an even height: 5 x 4 fails here, and
// 4 x 5 is laid out in the table above.
TEST(ImageCreate, OddSizesUnsupportedCodesAndBadSizes) {
  EXPECT_TRUE(IsHeaderOnly(ryxImageCreate(3, 2, 18), 18, 3, 2));
  EXPECT_TRUE(IsHeaderOnly(ryxImageCreate(4, 3, 8), 8, 4, 3));
  EXPECT_TRUE(IsHeaderOnly(ryxImageCreate(5, 4, 50), 50, 5, 4));
  for (uint32_t f : {40u, 54u, 8193u, 3u, 37u, 0u, 99u}) EXPECT_TRUE(IsZero(ryxImageCreate(4, 4, f))) << f;
  EXPECT_TRUE(IsZero(ryxImageCreate(0, 4, 9)));
  EXPECT_TRUE(IsZero(ryxImageCreate(4, -1, 9)));
  EXPECT_TRUE(IsZero(ryxImageCreate(-3, 2, 18)));
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits, so the size has to be worked out in a
  // wider type before it is compared.
  EXPECT_TRUE(IsZero(ryxImageCreate(65536, 65536, 9)));  // over INT_MAX bytes
  EXPECT_TRUE(IsZero(ryxImageCreate(30000, 30000, 26)));
}

// Running out of memory gives zeros here, unlike ryxImageCreateFromPool, which keeps the header in
// that case.
TEST(ImageCreate, AllocationFailureGivesZeroRecord) {
  ryxTestSetAllocFailure(1);
  KImage im = ryxImageCreate(8, 8, 9);
  ryxTestResetAllocFailure();
  EXPECT_TRUE(IsZero(im));
}

// A border of 1 column and 2 rows on each side makes 12 x 10. The row is rounded up from 12 to 16,
// giving 16 * 10 = 160 bytes, and the view starts 2 rows and 1 pixel in, at 2 * 16 + 1 = 33.
TEST(ImageCreateBorder, GrayWithBorders) {
  KImage whole;
  KImage v = ryxImageCreateBorder(10, 6, 9, 1, 2, &whole, nullptr, 0);
  ASSERT_NE(v.data[0], nullptr);
  EXPECT_EQ(BlockLen(whole), 160);
  EXPECT_EQ(v.data[0] - whole.data[0], 33);
  EXPECT_EQ(v.stride[0], 16);
  EXPECT_EQ(v.width, 10);
  EXPECT_EQ(v.height, 6);
  EXPECT_EQ(whole.width, 12);
  EXPECT_EQ(whole.height, 10);
  EXPECT_EQ(whole.stride[0], 16);
  EXPECT_EQ(ryxImageFree(&whole), 0);
}

// The rounding applies to pixels, not bytes: 12 pixels become 16, hence 32 bytes. Rounding the 24
// bytes, already a multiple of 8, would have left them as they are.
TEST(ImageCreateBorder, SixteenBitRowRoundedUpToEight) {
  KImage whole;
  KImage v = ryxImageCreateBorder(8, 8, 22, 2, 0, &whole, nullptr, 0);
  ASSERT_NE(v.data[0], nullptr);
  EXPECT_EQ(v.stride[0], 32);
  EXPECT_EQ(v.data[0] - whole.data[0], 4);
  EXPECT_EQ(whole.width, 12);
  EXPECT_EQ(BlockLen(whole), 256);
  ryxImageFree(&whole);
}

TEST(ImageCreateBorder, PlaneLayoutsWithBorders) {
  // 4:2:0 two planes: chroma view moves by S*(by/2) + bpp*bx.
  KImage whole;
  KImage v = ryxImageCreateBorder(8, 4, 18, 2, 2, &whole, nullptr, 0);
  ASSERT_NE(v.data[0], nullptr);
  // 8 + 2 * 2 = 12 columns round up to 16, and 4 + 2 * 2 = 8 rows, so the luma plane is 128 bytes
  // and the whole block 192.
  const int S = 16, H = 8, B = S * H;
  EXPECT_EQ(BlockLen(whole), B * 3 / 2);
  EXPECT_EQ(whole.data[1] - whole.data[0], B);
  EXPECT_EQ(v.data[0] - whole.data[0], S * 2 + 2);
  EXPECT_EQ(v.data[1] - whole.data[1], S * 1 + 2);
  EXPECT_EQ(v.stride[1], S);
  ryxImageFree(&whole);
  // Three 4:2:0 planes.
  v = ryxImageCreateBorder(8, 4, 8, 2, 2, &whole, nullptr, 0);
  ASSERT_NE(v.data[0], nullptr);
  EXPECT_EQ(whole.data[2] - whole.data[1], (S / 2 * H) / 2);
  // With separate chroma planes both borders are halved: one row of 8 bytes plus one pixel, so 9.
  EXPECT_EQ(v.data[1] - whole.data[1], (S / 2) * 1 + 1);
  EXPECT_EQ(v.data[2] - whole.data[2], (S / 2) * 1 + 1);
  EXPECT_EQ(v.stride[2], S / 2);
  ryxImageFree(&whole);
  // Three full planes of P*H bytes each.
  v = ryxImageCreateBorder(5, 3, 19, 1, 1, &whole, nullptr, 0);
  ASSERT_NE(v.data[0], nullptr);
  // Full-size planes take the full border each: 5 + 2 columns round up to 8, over 3 + 2 rows.
  EXPECT_EQ(whole.data[1] - whole.data[0], 8 * 5);
  EXPECT_EQ(whole.data[2] - whole.data[0], 2 * 8 * 5);
  EXPECT_EQ(v.data[2] - whole.data[2], 8 + 1);
  ryxImageFree(&whole);
  // Codes the plain creator refuses are laid out here.
  for (uint32_t f : {40u, 54u, 8193u}) {
    v = ryxImageCreateBorder(4, 4, f, 0, 0, &whole, nullptr, 0);
    EXPECT_NE(v.data[0], nullptr) << f;
    // With no border at all the row is not rounded up, so 4 pixels stay 4.
    EXPECT_EQ(v.stride[0], 4 * ryxImageBpp(f)) << f;
    ryxImageFree(&whole);
  }
}

TEST(ImageCreateBorder, CallerBufferAndRefusals) {
  std::vector<uint8_t> buf(159, 0x5A);
  KImage whole;
  // One byte less than the 160 needed: nothing is written to the buffer and there is no fallback
  // to the heap. Both records carry the requested 10 x 6, not the bordered 12 x 10.
  KImage v = ryxImageCreateBorder(10, 6, 9, 1, 2, &whole, buf.data(), 159);
  EXPECT_TRUE(IsHeaderOnly(v, 9, 10, 6));
  EXPECT_TRUE(IsHeaderOnly(whole, 9, 10, 6));
  for (uint8_t b : buf) ASSERT_EQ(b, 0x5A);
  buf.resize(160);
  v = ryxImageCreateBorder(10, 6, 9, 1, 2, &whole, buf.data(), 160);
  // The pixels start at the buffer's first byte, with no prefix before them. The vector keeps
  // ownership, so nothing is released here.
  EXPECT_EQ(whole.data[0], buf.data());
  EXPECT_EQ(v.data[0], buf.data() + 33);
  // A code without layout: all-zero view, the whole image only has the size.
  v = ryxImageCreateBorder(10, 6, 3, 1, 2, &whole, nullptr, 0);
  EXPECT_TRUE(IsZero(v));
  EXPECT_EQ(whole.width, 12);
  EXPECT_EQ(whole.height, 10);
  EXPECT_EQ(whole.data[0], nullptr);
  // Odd size of a 4:2:0 code.
  v = ryxImageCreateBorder(5, 4, 18, 0, 0, &whole, nullptr, 0);
  EXPECT_TRUE(IsHeaderOnly(v, 18, 5, 4));
  // Bad sizes and borders, and sizes past INT_MAX.
  EXPECT_TRUE(IsZero(ryxImageCreateBorder(0, 4, 9, 0, 0, nullptr, nullptr, 0)));
  EXPECT_TRUE(IsZero(ryxImageCreateBorder(4, 4, 9, -1, 0, nullptr, nullptr, 0)));
  EXPECT_TRUE(IsZero(ryxImageCreateBorder(4, 4, 9, 0, -2, nullptr, nullptr, 0)));
  EXPECT_TRUE(IsZero(ryxImageCreateBorder(40000, 40000, 26, 0, 0, nullptr, nullptr, 0)));
  // Twice INT_MAX / 2 plus the width of 4 exceeds INT_MAX, so the bordered width itself must not
  // be computed in a plain int.
  EXPECT_TRUE(IsZero(ryxImageCreateBorder(4, 4, 9, INT_MAX / 2, 0, nullptr, nullptr, 0)));
}

// A null pool selects the heap for both creation and release, with the same packed layout as
// ryxImageCreate: 6 * 4 * 3 / 2 = 36 bytes.
TEST(ImageCreateFromPool, NullPoolUsesGuardedHeap) {
  KImage im = ryxImageCreateFromPool(nullptr, 6, 4, 18, 0, 0, nullptr);
  ASSERT_NE(im.data[0], nullptr);
  EXPECT_EQ(BlockLen(im), 36);
  EXPECT_EQ(im.data[1] - im.data[0], 24);
  EXPECT_EQ(ryxImageFreeToPool(nullptr, &im), 0);
  EXPECT_EQ(ryxImageFreeToPool(nullptr, &im), 3);
  EXPECT_EQ(ryxImageFreeToPool(nullptr, nullptr), 3);
  EXPECT_EQ(ryxImageFree(nullptr), 3);
  EXPECT_TRUE(IsZero(ryxImageCreateFromPool(nullptr, 0, 4, 9, 0, 0, nullptr)));
  // Allocation failure gives the header.
  ryxTestSetAllocFailure(1);
  im = ryxImageCreateFromPool(nullptr, 6, 4, 9, 0, 0, nullptr);
  ryxTestResetAllocFailure();
  EXPECT_TRUE(IsHeaderOnly(im, 9, 6, 4));
  // A code without layout: the block goes back.
  im = ryxImageCreateFromPool(nullptr, 6, 4, 3, 0, 0, nullptr);
  EXPECT_TRUE(IsZero(im));
}

// A real pool: one free block of `payload` bytes, then the terminating header.
class TestPool {
 public:
  // The buffer holds a header, the payload and a last header whose size of -1 ends the chain.
  // iSize counts the payload without its header. The pool keeps the address of mutex_, and first_
  // points into mem_, so the object must stay where it is.
  explicit TestPool(int payload) : mem_(static_cast<size_t>(payload) + 2 * sizeof(StruMemPool)) {
    pthread_mutex_init(&mutex_, nullptr);
    first_ = reinterpret_cast<StruMemPool*>(mem_.data());
    first_->iSize = payload;
    first_->iUsed = 0;
    first_->pMutex = &mutex_;
    reinterpret_cast<StruMemPool*>(mem_.data() + sizeof(StruMemPool) + payload)->iSize = -1;
  }
  ~TestPool() { pthread_mutex_destroy(&mutex_); }
  StruMemPool* get() { return first_; }
  // True when the range lies between the first header and the terminating one; it does not look at
  // which block the bytes belong to.
  bool Holds(const uint8_t* p, int64_t bytes) const {
    return p >= mem_.data() + sizeof(StruMemPool) && p + bytes <= mem_.data() + mem_.size() - sizeof(StruMemPool);
  }
  // The header behind the block of `h`.
  StruMemPool* Next(StruMemPool* h) {
    // Headers are not linked: the next one is found by stepping over this header and its payload,
    // so iSize must be right for the walk to work.
    return reinterpret_cast<StruMemPool*>(reinterpret_cast<uint8_t*>(h) + sizeof(StruMemPool) + h->iSize);
  }

 private:
  std::vector<uint8_t> mem_;
  pthread_mutex_t mutex_;
  StruMemPool* first_;
};

// Payload the pool hands out for a request of len bytes.
int PoolNeed(int len) { return ((len + 183) / 8) * 8; }

TEST(ImageCreateFromPool, RealPoolHoldsTheImageAndTakesItBack) {
  TestPool pool(2048);
  ryxtest::LogCapture cap;
  // 6 x 4 of code 18: 36 bytes, luma then chroma.
  KImage im = ryxImageCreateFromPool(pool.get(), 6, 4, 18, 0, 0, nullptr);
  ASSERT_NE(im.data[0], nullptr);
  EXPECT_TRUE(pool.Holds(im.data[0], 36));
  // With the 32-byte prefix in front, the length field falls on a multiple of 64 and the pixels 32
  // bytes after it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(im.data[0]) % 64, 32u);
  EXPECT_EQ(BlockLen(im), 36);
  EXPECT_EQ(im.data[1] - im.data[0], 24);
  EXPECT_EQ(im.stride[0], 6);
  EXPECT_EQ(im.stride[1], 6);
  EXPECT_EQ(pool.get()->iUsed, 1);
  // The first free block is split: it shrinks to what the request takes, (36 + 183) / 8 * 8 = 216
  // bytes, and the rest becomes the block behind it.
  EXPECT_EQ(pool.get()->iSize, PoolNeed(36));

  // With borders: the whole image owns the block, the view starts inside it.
  KImage whole;
  const KImage view = ryxImageCreateFromPool(pool.get(), 10, 6, 9, 1, 2, &whole);
  ASSERT_NE(whole.data[0], nullptr);
  EXPECT_TRUE(pool.Holds(whole.data[0], 160));
  EXPECT_EQ(BlockLen(whole), 160);
  EXPECT_EQ(view.data[0], whole.data[0] + 33);
  EXPECT_EQ(view.stride[0], 16);
  EXPECT_EQ(view.width, 10);
  EXPECT_EQ(whole.width, 12);
  EXPECT_EQ(whole.height, 10);
  StruMemPool* second = pool.Next(pool.get());
  EXPECT_EQ(second->iUsed, 1);
  EXPECT_EQ(second->iSize, PoolNeed(160));

  // Release into the pool: both blocks free and merged again.
  EXPECT_EQ(ryxImageFreeToPool(pool.get(), &im), 0);
  EXPECT_EQ(im.data[0], nullptr);
  EXPECT_EQ(pool.get()->iUsed, 0);
  EXPECT_EQ(ryxImageFreeToPool(pool.get(), &im), 3);
  EXPECT_EQ(ryxImageFreeToPool(pool.get(), &whole), 0);
  EXPECT_EQ(pool.get()->iUsed, 0);
  // The full 2048 returns only if the free neighbours are joined and the bytes of the headers
  // between them are regained.
  EXPECT_EQ(pool.get()->iSize, 2048);

  // A code without layout: the block goes back into the pool.
  EXPECT_TRUE(IsZero(ryxImageCreateFromPool(pool.get(), 6, 4, 3, 0, 0, nullptr)));
  EXPECT_EQ(pool.get()->iUsed, 0);
  EXPECT_EQ(pool.get()->iSize, 2048);
  // Stopped before the pool that is too small, so whatever that refusal logs has no effect on this
  // check.
  cap.Stop();
  EXPECT_TRUE(cap.lines().empty());  // every guard intact

  // A pool too small for the image: the header, and no fallback to the heap.
  TestPool tiny(64);
  EXPECT_TRUE(IsHeaderOnly(ryxImageCreateFromPool(tiny.get(), 6, 4, 9, 0, 0, nullptr), 9, 6, 4));
  EXPECT_EQ(tiny.get()->iUsed, 0);
}

// An image kept between calls is made again only when its size or format
// changes, and always in the given pool.
TEST(ImageEnsureFromPool, KeepsAMatchingImageAndRemakesAnyOther) {
  TestPool pool(4096);
  KImage im;
  // The record must be cleared before its first use, since the call reads it to decide whether
  // there is an image to keep or release.
  std::memset(&im, 0, sizeof im);
  EXPECT_TRUE(ryxImageEnsureFromPool(pool.get(), &im, 6, 4, 9));
  ASSERT_NE(im.data[0], nullptr);
  EXPECT_TRUE(pool.Holds(im.data[0], 24));
  EXPECT_EQ(im.width, 6);
  EXPECT_EQ(im.height, 4);
  EXPECT_EQ(im.stride[0], 6);
  // A mark in the pixels: an image remade at the same address would pass the pointer check below,
  // but might lose this value.
  im.data[0][5] = 77;
  uint8_t* const first = im.data[0];

  // Same size and format: nothing released, nothing made, pixels kept.
  EXPECT_FALSE(ryxImageEnsureFromPool(pool.get(), &im, 6, 4, 9));
  EXPECT_EQ(im.data[0], first);
  EXPECT_EQ(im.data[0][5], 77);
  EXPECT_EQ(pool.get()->iUsed, 1);

  // Another format, another width, another height: each remakes it.
  EXPECT_TRUE(ryxImageEnsureFromPool(pool.get(), &im, 6, 4, 22));
  EXPECT_EQ(im.format, 22u);
  EXPECT_EQ(im.stride[0], 12);
  EXPECT_TRUE(pool.Holds(im.data[0], 48));
  EXPECT_TRUE(ryxImageEnsureFromPool(pool.get(), &im, 8, 4, 22));
  EXPECT_EQ(im.stride[0], 16);
  EXPECT_TRUE(ryxImageEnsureFromPool(pool.get(), &im, 8, 2, 22));
  EXPECT_EQ(im.height, 2);
  // Only the latest image holds pool memory: the earlier ones went back.
  StruMemPool* second = pool.Next(pool.get());
  // The sum is used because the surviving image may sit in either of the first two blocks,
  // depending on the order of release and creation.
  EXPECT_EQ(pool.get()->iUsed + second->iUsed, 1);

  // A failed creation releases the old image and leaves none.
  TestPool tiny(64);
  KImage t;
  std::memset(&t, 0, sizeof t);
  EXPECT_FALSE(ryxImageEnsureFromPool(tiny.get(), &t, 100, 100, 9));
  EXPECT_EQ(t.data[0], nullptr);
  // A million bytes cannot fit in 4096. The old image is gone all the same, so a caller cannot go
  // on using it after a failure.
  EXPECT_FALSE(ryxImageEnsureFromPool(pool.get(), &im, 1000, 1000, 9));
  EXPECT_EQ(im.data[0], nullptr);
  EXPECT_EQ(pool.get()->iUsed, 0);
  EXPECT_EQ(pool.get()->iSize, 4096);
}

// A null pool is the guarded heap.
TEST(ImageEnsureFromPool, NullPoolUsesGuardedHeap) {
  KImage im;
  std::memset(&im, 0, sizeof im);
  EXPECT_TRUE(ryxImageEnsureFromPool(nullptr, &im, 5, 3, 9));
  ASSERT_NE(im.data[0], nullptr);
  EXPECT_EQ(BlockLen(im), 15);
  EXPECT_FALSE(ryxImageEnsureFromPool(nullptr, &im, 5, 3, 9));
  ryxTestSetAllocFailure(1);
  // The new height forces a remake. The old block is released even though its replacement cannot
  // be allocated.
  EXPECT_FALSE(ryxImageEnsureFromPool(nullptr, &im, 5, 4, 9));
  ryxTestResetAllocFailure();
  EXPECT_EQ(im.data[0], nullptr);
}

TEST(ImageIsValid, Table) {
  uint8_t px[64] = {};
  // All planes share one small buffer and one stride; each case then spoils a single property, so
  // a 0 can be put down to that property.
  auto make = [&](uint32_t f, int w, int h, int s0) {
    KImage im;
    std::memset(&im, 0, sizeof im);
    im.format = f;
    im.width = w;
    im.height = h;
    im.data[0] = im.data[1] = im.data[2] = px;
    im.stride[0] = im.stride[1] = im.stride[2] = s0;
    return im;
  };
  KImage im = make(9, 4, 4, 4);
  EXPECT_EQ(ryxImageIsValid(&im), 1);
  // The stride of 40000 is wide enough, so it is the width itself that is refused.
  im = make(9, 32761, 4, 40000);
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  im = make(9, 4, 4, 3);
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  im = make(9, 4, 4, 4);
  im.data[0] = nullptr;
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  im = make(18, 4, 3, 4);
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  im = make(18, 4, 4, 4);
  im.data[1] = nullptr;
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  // Strides are in bytes: 4 pixels of 2 bytes need 8, so 7 is too short.
  im = make(22, 4, 4, 7);
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  im = make(8, 4, 4, 4);
  // Chroma rows of code 8 are half as wide, so 2 bytes are enough for 4 pixels and 1 is not.
  im.stride[1] = 2;
  EXPECT_EQ(ryxImageIsValid(&im), 1);
  im.stride[2] = 1;
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  im = make(19, 4, 4, 4);
  im.data[2] = nullptr;
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  // For these codes neither pointer nor stride is checked, nor is the odd width of code 50. A
  // result of 1 therefore does not mean that their pixels can be read.
  for (uint32_t f : {54u, 0u, 3u, 50u, 99u}) {
    im = make(f, 5, 5, 0);
    im.data[0] = nullptr;
    EXPECT_EQ(ryxImageIsValid(&im), 1) << f;
  }
  // The size is still checked for such a code: a width of 0 is refused.
  im = make(54, 0, 5, 0);
  EXPECT_EQ(ryxImageIsValid(&im), 0);
  EXPECT_EQ(ryxImageIsValid(nullptr), 0);
}

// For codes with several planes the bytes per pixel describe the first plane, and the size factor
// accounts for the rest: code 18 at 6 x 4 takes 6 * 4 * 1 * 1.5 = 36 bytes. An unknown code such
// as 99 counts as 1, so a value here does not show that a code can be created.
TEST(ImageFormats, BppAndSizeFactor) {
  const std::pair<uint32_t, int> bpp[] = {{8, 1},  {17, 1}, {18, 1}, {10, 2}, {8193, 2}, {40, 4}, {1, 3},
                                          {33, 3}, {19, 1}, {37, 4}, {54, 6}, {6, 4},    {52, 8}, {21, 4},
                                          {22, 2}, {26, 8}, {27, 1}, {46, 1}, {38, 12},  {39, 16}, {41, 2},
                                          {43, 4}, {45, 12}, {47, 8}, {9, 1}, {99, 1}};
  for (auto [f, b] : bpp) EXPECT_EQ(ryxImageBpp(f), b) << f;
  // Exact comparison works because 1.5, 3 and 1 have exact float representations.
  EXPECT_EQ(ryxImageSizeFactor(18), 1.5f);
  EXPECT_EQ(ryxImageSizeFactor(8194), 1.5f);
  EXPECT_EQ(ryxImageSizeFactor(37), 3.0f);
  EXPECT_EQ(ryxImageSizeFactor(9), 1.0f);
}

}  // namespace
