// Images laid out as the library lays them out: owned through its own
// allocator (ryxImageCreate), or as buffer images of the same planes.
#pragma once

#include <cstdint>
#include <vector>

#include "ryx_image.h"
#include "ryx_test_image.h"

namespace ryxtest {

// The planes of `format` at width x height as ryxImageCreate makes them (the
// 4:2:0 chroma planes with height / 2 rows), each row followed by `pad`
// bytes.
std::vector<PlaneShape> PlanesFor(uint32_t format, int width, int height, int pad = 0);

// A buffer image with the library's planes for the format.
BufferImage MakeBufferImage(uint32_t format, int width, int height, int pad = 0,
                            size_t guard = BufferImage::kGuardBytes, uint8_t fill = 0);

// An image from ryxImageCreate (or adopted from any of the library's
// creators), released through ryxImageFree with the object: the guarded heap
// checks its guard bytes then.
class OwnedImage {
 public:
  OwnedImage(int width, int height, uint32_t format);
  explicit OwnedImage(const KImage& adopted);
  ~OwnedImage();
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  OwnedImage(OwnedImage&& o) noexcept;
  OwnedImage& operator=(OwnedImage&& o) noexcept;

  KImage* k() { return &im; }
  const KImage* k() const { return &im; }
  uint8_t* Row(int p, int y) { return im.data[p] + static_cast<ptrdiff_t>(y) * im.stride[p]; }
  const uint8_t* Row(int p, int y) const { return im.data[p] + static_cast<ptrdiff_t>(y) * im.stride[p]; }
  // Rows of plane p (its rows and row bytes as PlanesFor gives them), packed.
  std::vector<uint8_t> Packed(int p) const;
  void Set(int p, const std::vector<uint8_t>& packed);
  void Fill(int p, uint8_t value);
  // Every row byte of plane p equals v.
  bool PlaneIs(int p, uint8_t v) const;

  KImage im;
};

}  // namespace ryxtest
