/*
 * Gives tests images whose planes sit in separate heap blocks between two guard areas, and plain
 * views over vectors. Allocate lays out the planes, guards and image record; Fill writes the rows
 * over a known padding byte, which PaddingIntact later looks for. GuardsIntact can be asked at any
 * time, while Release checks the guards once more and reports damage whenever an image is
 * destroyed or assigned over. Under the address sanitizer the guards are also poisoned, so a stray
 * access stops at once.
 */
#include "ryx_test_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ryx_test_report.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. With neither, the
// name stays undefined and counts as 0 in the #if below.
#define RYX_KIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RYX_KIT_ASAN 1
#endif
#endif
#if RYX_KIT_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace ryxtest {

namespace {

KImage ViewOf(uint8_t* p, int width, int height, uint32_t format, int bytesPerPixel) {
  return KImage{format, width, height, {p, nullptr, nullptr, nullptr}, {width * bytesPerPixel, 0, 0, 0}};
}

// Varies with the position, so that a run of one value cannot match the whole guard: index 0 gives
// 0x5A, index 1 gives 0x47 and index 2 gives 0x60.
uint8_t GuardByte(size_t i) { return static_cast<uint8_t>(0x5A ^ (i * 29)); }

// Under the address sanitizer only: bytes no access may touch, or free again.
void Poison(uint8_t* p, size_t n, bool poisoned = true) {
#if RYX_KIT_ASAN
  if (poisoned)
    ASAN_POISON_MEMORY_REGION(p, n);
  else
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n, (void)poisoned;
#endif
}

}  // namespace

KImage View(std::vector<uint8_t>& pixels, int width, int height, uint32_t format, int bytesPerPixel) {
  return ViewOf(pixels.data(), width, height, format, bytesPerPixel);
}

KImage View(const std::vector<uint8_t>& pixels, int width, int height, uint32_t format, int bytesPerPixel) {
  // The record has only mutable pointers. The view shares the const vector's bytes, so it may be
  // used only as an input.
  return ViewOf(const_cast<uint8_t*>(pixels.data()), width, height, format, bytesPerPixel);
}

// Counts the last row's padding, but never less than its content. 3 rows of 10 bytes at stride 16
// need max(42, 48) = 48; at stride 8 they need max(26, 24) = 26.
size_t CoveredBytes(int64_t rows, int64_t rowBytes, int64_t stride) {
  if (rows <= 0 || rowBytes <= 0) return 0;
  const int64_t end = (rows - 1) * stride + rowBytes;
  return static_cast<size_t>(std::max(end, rows * stride));
}

PlaneShape TightPlane(int64_t rowBytes, int64_t rows, int64_t stride) {
  PlaneShape s;
  s.rowBytes = rowBytes;
  s.rows = rows;
  s.stride = stride;
  // The last row ends without padding: 3 rows of 10 at stride 16 take 42 bytes, where the default
  // would be 48. An access that assumes whole strides then runs into the guard.
  s.bytes = rows > 0 && rowBytes > 0 ? (rows - 1) * stride + rowBytes : 0;
  return s;
}

BufferImage::BufferImage(uint32_t format, int width, int height, const std::vector<PlaneShape>& planes, size_t guard,
                         uint8_t fill) {
  Allocate(format, width, height, planes, guard);
  for (int p = 0; p < this->planes(); ++p)
    if (bytes(p)) Fill(p, fill);
}

// Expects no planes to be held: the callers are a constructor and the copy assignment after
// Release.
void BufferImage::Allocate(uint32_t format, int width, int height, const std::vector<PlaneShape>& planes,
                           size_t guard) {
  std::memset(&im_, 0, sizeof im_);
  im_.format = format;
  im_.width = width;
  im_.height = height;
  // Whole granules of the sanitizer's shadow before each plane, so that the
  // plane's first byte starts one.
  guard_ = (guard + 7) & ~size_t{7};
  planes_.resize(planes.size());
  // The record has four plane slots, so further shapes get no memory.
  for (size_t p = 0; p < planes.size() && p < 4; ++p) {
    Plane& pl = planes_[p];
    pl.shape = planes[p];
    if (pl.shape.stride == PlaneShape::kDefault) pl.shape.stride = pl.shape.rowBytes;
    if (!pl.shape.present) continue;
    pl.size = pl.shape.bytes == PlaneShape::kDefault ? CoveredBytes(pl.shape.rows, pl.shape.rowBytes, pl.shape.stride)
                                                     : static_cast<size_t>(pl.shape.bytes);
    // The resolved stride and size are stored back, so a copy made from this shape allocates the
    // same layout without defaults.
    pl.shape.bytes = static_cast<int64_t>(pl.size);
    pl.block.reset(new uint8_t[pl.size + 2 * guard_]);
    pl.data = pl.block.get() + guard_;
    // The pattern has to be written before the poisoning, since the sanitizer would report these
    // writes afterwards.
    for (size_t i = 0; i < guard_; ++i) {
      pl.block[i] = GuardByte(i);
      pl.data[pl.size + i] = GuardByte(i);
    }
    Poison(pl.block.get(), guard_);
    Poison(pl.data + pl.size, guard_);
    im_.data[p] = pl.data;
    im_.stride[p] = static_cast<int32_t>(pl.shape.stride);
  }
}

bool BufferImage::GuardsIntact() const {
  for (const Plane& pl : planes_) {
    if (!pl.data) continue;
    // Reading poisoned bytes would itself be reported, so the poison is lifted for the comparison
    // and put back before any return.
    Poison(pl.block.get(), guard_, false);
    Poison(pl.data + pl.size, guard_, false);
    bool ok = true;
    for (size_t i = 0; i < guard_; ++i) ok = ok && pl.block[i] == GuardByte(i) && pl.data[pl.size + i] == GuardByte(i);
    Poison(pl.block.get(), guard_);
    Poison(pl.data + pl.size, guard_);
    if (!ok) return false;
  }
  return true;
}

void BufferImage::Release() {
  for (size_t p = 0; p < planes_.size(); ++p) {
    Plane& pl = planes_[p];
    if (!pl.data) continue;
    // The poison has to go before the comparison and before the block returns to the allocator. It
    // is not restored, as the planes are dropped below.
    Poison(pl.block.get(), guard_, false);
    Poison(pl.data + pl.size, guard_, false);
    // The positions reported count away from the plane in front and from its end behind: with a
    // guard of 16, i = 15 is byte 1 before the plane, and i = 0 is byte 0 after it.
    for (size_t i = 0; i < guard_; ++i) {
      if (pl.block[i] != GuardByte(i))
        KitFailure(__FILE__, __LINE__,
                   "buffer image: guard byte " + std::to_string(guard_ - i) + " before plane " + std::to_string(p) +
                       " overwritten");
      if (pl.data[pl.size + i] != GuardByte(i))
        KitFailure(__FILE__, __LINE__,
                   "buffer image: guard byte " + std::to_string(i) + " after plane " + std::to_string(p) +
                       " overwritten");
    }
  }
  planes_.clear();
  std::memset(&im_, 0, sizeof im_);
}

BufferImage::~BufferImage() { Release(); }

BufferImage::BufferImage(const BufferImage& o) { *this = o; }

BufferImage& BufferImage::operator=(const BufferImage& o) {
  // Without this test, Release would free the very planes that are to be copied.
  if (this == &o) return *this;
  Release();
  std::vector<PlaneShape> shapes;
  for (const Plane& pl : o.planes_) shapes.push_back(pl.shape);
  Allocate(o.im_.format, o.im_.width, o.im_.height, shapes, o.guard_);
  for (int p = 0; p < planes(); ++p)
    if (bytes(p) && size(p)) std::memcpy(bytes(p), o.bytes(p), size(p));
  // The record as the source had it (a test may have changed its fields).
  KImage rec = o.im_;
  // Only pointers that still name the source's own plane are moved to the copy's; one that a test
  // set to null or elsewhere is kept as it is.
  for (int p = 0; p < 4; ++p)
    if (p < planes() && o.im_.data[p] == o.bytes(p)) rec.data[p] = bytes(p);
  im_ = rec;
  return *this;
}

// Moving the vector leaves the plane blocks where they are, so the copied record's pointers stay
// valid. Emptying the source keeps its destructor from checking or freeing them.
BufferImage::BufferImage(BufferImage&& o) noexcept
    : im_(o.im_), guard_(o.guard_), planes_(std::move(o.planes_)) {
  o.planes_.clear();
  std::memset(&o.im_, 0, sizeof o.im_);
}

BufferImage& BufferImage::operator=(BufferImage&& o) noexcept {
  if (this == &o) return *this;
  Release();
  im_ = o.im_;
  guard_ = o.guard_;
  planes_ = std::move(o.planes_);
  o.planes_.clear();
  std::memset(&o.im_, 0, sizeof o.im_);
  return *this;
}

std::vector<uint8_t> BufferImage::Bytes(int p) const {
  const uint8_t* b = bytes(p);
  return b ? std::vector<uint8_t>(b, b + size(p)) : std::vector<uint8_t>();
}

// Drops the stride padding: 3 rows of 10 bytes at stride 16 give 30 bytes.
std::vector<uint8_t> BufferImage::Packed(int p) const {
  const PlaneShape& s = shape(p);
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(s.rows, 0) * std::max<int64_t>(s.rowBytes, 0)));
  for (int64_t y = 0; y < s.rows; ++y)
    std::memcpy(&out[static_cast<size_t>(y * s.rowBytes)], Row(p, static_cast<int>(y)), static_cast<size_t>(s.rowBytes));
  return out;
}

// The input must hold rows times rowBytes bytes; padding between the rows is left alone.
void BufferImage::Set(int p, const std::vector<uint8_t>& packed) {
  const PlaneShape& s = shape(p);
  for (int64_t y = 0; y < s.rows; ++y)
    std::memcpy(Row(p, static_cast<int>(y)), &packed[static_cast<size_t>(y * s.rowBytes)], static_cast<size_t>(s.rowBytes));
}

void BufferImage::Fill(int p, uint8_t value) {
  const PlaneShape& s = shape(p);
  uint8_t* b = bytes(p);
  if (!b) return;
  // Padding first, over the whole plane, then the rows on top; the other order would erase them.
  std::memset(b, kPadByte, size(p));
  for (int64_t y = 0; y < s.rows; ++y) {
    const int64_t at = y * s.stride;
    if (at >= static_cast<int64_t>(size(p))) break;
    // A plane may be smaller than its rows need. With 40 bytes, stride 16 and rows of 10, row 2
    // starts at 32 and gets only 8 bytes.
    std::memset(b + at, value, static_cast<size_t>(std::min<int64_t>(s.rowBytes, static_cast<int64_t>(size(p)) - at)));
  }
}

bool BufferImage::PaddingIntact() const {
  for (int p = 0; p < planes(); ++p) {
    const uint8_t* b = bytes(p);
    if (!b) continue;
    const PlaneShape& s = shape(p);
    // Marking every row's bytes first also handles rows that overlap when the stride is below the
    // row size. With 3 rows of 10 at stride 16 in 48 bytes, 10 to 15, 26 to 31 and 42 to 47 remain
    // as padding.
    std::vector<bool> inRow(size(p), false);
    for (int64_t y = 0; y < s.rows; ++y)
      for (int64_t x = 0; x < s.rowBytes; ++x) {
        const int64_t at = y * s.stride + x;
        if (at >= 0 && at < static_cast<int64_t>(size(p))) inRow[static_cast<size_t>(at)] = true;
      }
    for (size_t i = 0; i < size(p); ++i)
      if (!inRow[i] && b[i] != kPadByte) return false;
  }
  return true;
}

}  // namespace ryxtest
