// Images over test-owned memory, for feeding the library records whose
// buffers the test controls. Needs only the public headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ryx_kimage.h"

namespace ryxtest {

// A KImage record over the rows of a packed plane of w x h elements of
// `bytesPerPixel` bytes (no copy; the vector must outlive the record).
KImage View(std::vector<uint8_t>& pixels, int width, int height, uint32_t format = 9, int bytesPerPixel = 1);
KImage View(const std::vector<uint8_t>& pixels, int width, int height, uint32_t format = 9, int bytesPerPixel = 1);

// A copy of a record with one thing wrong, for the refusal cases (the pixels
// stay the original's).
inline KImage WithoutPlane(KImage im, int p = 0) {
  im.data[p] = nullptr;
  return im;
}
inline KImage WithSize(KImage im, int width, int height) {
  im.width = width;
  im.height = height;
  return im;
}
inline KImage WithFormat(KImage im, uint32_t format) {
  im.format = format;
  return im;
}
inline KImage WithStride(KImage im, int p, int32_t stride) {
  im.stride[p] = stride;
  return im;
}

// One plane of a buffer image: `rows` rows of `rowBytes` bytes, `stride`
// bytes apart (kDefault: rowBytes). The buffer holds `bytes` bytes (kDefault:
// what the rows cover: rows x stride, or up to the end of the last row when
// the stride is below the row). An absent plane has a null pointer.
struct PlaneShape {
  static constexpr int64_t kDefault = -1;
  int64_t rowBytes = 0;
  int64_t rows = 0;
  int64_t stride = kDefault;
  int64_t bytes = kDefault;
  bool present = true;
};

// The bytes that `rows` rows of `rowBytes` at `stride` reach.
size_t CoveredBytes(int64_t rows, int64_t rowBytes, int64_t stride);

// A plane whose buffer ends with its last row: no padding after it, so that
// a read past the row's end leaves the buffer.
PlaneShape TightPlane(int64_t rowBytes, int64_t rows, int64_t stride);

// A KImage over buffers the test owns. Every plane is a block of its own with
// `guard` guard bytes before its first byte and after its last: under the
// address sanitizer they are poisoned, so any read or write there stops the
// program at once; on every lane they hold a pattern that the image checks
// when it goes (a damaged guard is reported as a failure of the running
// test). With guard 0 each plane is a heap block of exactly its size, so the
// sanitizer catches any access past it. The bytes between rows (the stride
// beyond the row) hold kPadByte, so that stray writes there show too
// (PaddingIntact). Copies own their planes.
class BufferImage {
 public:
  static constexpr size_t kGuardBytes = 64;
  static constexpr uint8_t kPadByte = 0xA5;

  BufferImage() = default;
  // Rows filled with `fill`.
  BufferImage(uint32_t format, int width, int height, const std::vector<PlaneShape>& planes,
              size_t guard = kGuardBytes, uint8_t fill = 0);
  ~BufferImage();
  BufferImage(const BufferImage& o);
  BufferImage& operator=(const BufferImage& o);
  BufferImage(BufferImage&& o) noexcept;
  BufferImage& operator=(BufferImage&& o) noexcept;

  KImage& im() { return im_; }
  const KImage& im() const { return im_; }
  KImage* k() { return &im_; }
  const KImage* k() const { return &im_; }

  int planes() const { return static_cast<int>(planes_.size()); }
  const PlaneShape& shape(int p) const { return planes_[static_cast<size_t>(p)].shape; }
  // The whole buffer of plane p (rows and padding).
  uint8_t* bytes(int p) { return planes_[static_cast<size_t>(p)].data; }
  const uint8_t* bytes(int p) const { return planes_[static_cast<size_t>(p)].data; }
  size_t size(int p) const { return planes_[static_cast<size_t>(p)].size; }
  std::vector<uint8_t> Bytes(int p) const;

  uint8_t* Row(int p, int y) { return bytes(p) + static_cast<ptrdiff_t>(y) * stride(p); }
  const uint8_t* Row(int p, int y) const { return bytes(p) + static_cast<ptrdiff_t>(y) * stride(p); }
  // Element i of row y of plane p, as a T (unaligned access is fine).
  template <typename T>
  T At(int p, int y, int i) const {
    T v;
    std::memcpy(&v, Row(p, y) + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    return v;
  }
  template <typename T>
  void Put(int p, int y, int i, T v) {
    std::memcpy(Row(p, y) + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
  }
  // The rows of plane p without padding, and back.
  std::vector<uint8_t> Packed(int p) const;
  void Set(int p, const std::vector<uint8_t>& packed);
  void Fill(int p, uint8_t value);

  bool PaddingIntact() const;
  bool GuardsIntact() const;

 private:
  struct Plane {
    PlaneShape shape;
    std::unique_ptr<uint8_t[]> block;
    uint8_t* data = nullptr;
    size_t size = 0;
  };
  int64_t stride(int p) const { return planes_[static_cast<size_t>(p)].shape.stride; }
  void Allocate(uint32_t format, int width, int height, const std::vector<PlaneShape>& planes, size_t guard);
  void Release();

  KImage im_{};
  size_t guard_ = 0;
  std::vector<Plane> planes_;
};

}  // namespace ryxtest
