/*
 * Works out plane geometry per format in PlanesFor and uses that one table both to build buffer
 * images and to walk the rows of library-allocated ones. The row helpers look the shape up again
 * from the record's current format and size, then step by the record's own stride. Changing those
 * fields on a live image therefore changes which bytes they touch.
 */
#include "ryx_test_library_image.h"

#include <cstring>
#include <utility>

namespace ryxtest {

std::vector<PlaneShape> PlanesFor(uint32_t format, int width, int height, int pad) {
  const int64_t row = static_cast<int64_t>(width) * ryxImageBpp(format);
  auto plane = [pad](int64_t rowBytes, int64_t rows) {
    PlaneShape s;
    s.rowBytes = rowBytes;
    s.rows = rows;
    s.stride = rowBytes + pad;
    return s;
  };
  switch (format) {
    case 10: case 11: case 17: case 18: case 40: case 8193: case 8194:
      return {plane(row, height), plane(row, height / 2)};
    case 8: case 20:
      // Chroma sizes use integer halves: 6 x 4 with pad 2 gives one plane of 4 rows of 6 bytes, 8
      // apart, and two of 2 rows of 3 bytes, 5 apart.
      return {plane(width, height), plane(width / 2, height / 2), plane(width / 2, height / 2)};
    case 19: case 34: case 35:
      return {plane(row, height), plane(row, height), plane(row, height)};
    default:
      return {plane(row, height)};
  }
}

BufferImage MakeBufferImage(uint32_t format, int width, int height, int pad, size_t guard, uint8_t fill) {
  return BufferImage(format, width, height, PlanesFor(format, width, height, pad), guard, fill);
}

OwnedImage::OwnedImage(int width, int height, uint32_t format) : im(ryxImageCreate(width, height, format)) {}

OwnedImage::OwnedImage(const KImage& adopted) : im(adopted) {}

OwnedImage::~OwnedImage() {
  // A null first plane marks an object that holds nothing, which is the state a move leaves
  // behind, so planes are released by one owner only.
  if (im.data[0]) ryxImageFree(&im);
}

OwnedImage::OwnedImage(OwnedImage&& o) noexcept : im(o.im) { std::memset(&o.im, 0, sizeof o.im); }

OwnedImage& OwnedImage::operator=(OwnedImage&& o) noexcept {
  if (this != &o) {
    if (im.data[0]) ryxImageFree(&im);
    im = o.im;
    std::memset(&o.im, 0, sizeof o.im);
  }
  return *this;
}

std::vector<uint8_t> OwnedImage::Packed(int p) const {
  const PlaneShape s = PlanesFor(im.format, im.width, im.height)[static_cast<size_t>(p)];
  std::vector<uint8_t> out(static_cast<size_t>(s.rows * s.rowBytes));
  for (int64_t y = 0; y < s.rows; ++y)
    std::memcpy(&out[static_cast<size_t>(y * s.rowBytes)], Row(p, static_cast<int>(y)), static_cast<size_t>(s.rowBytes));
  return out;
}

// Expects at least rows x rowBytes bytes in `packed`. Padding between rows is left as it was.
void OwnedImage::Set(int p, const std::vector<uint8_t>& packed) {
  const PlaneShape s = PlanesFor(im.format, im.width, im.height)[static_cast<size_t>(p)];
  for (int64_t y = 0; y < s.rows; ++y)
    std::memcpy(Row(p, static_cast<int>(y)), &packed[static_cast<size_t>(y * s.rowBytes)], static_cast<size_t>(s.rowBytes));
}

void OwnedImage::Fill(int p, uint8_t value) {
  const PlaneShape s = PlanesFor(im.format, im.width, im.height)[static_cast<size_t>(p)];
  for (int64_t y = 0; y < s.rows; ++y) std::memset(Row(p, static_cast<int>(y)), value, static_cast<size_t>(s.rowBytes));
}

bool OwnedImage::PlaneIs(int p, uint8_t v) const {
  const PlaneShape s = PlanesFor(im.format, im.width, im.height)[static_cast<size_t>(p)];
  for (int64_t y = 0; y < s.rows; ++y) {
    const uint8_t* r = Row(p, static_cast<int>(y));
    for (int64_t x = 0; x < s.rowBytes; ++x)
      if (r[x] != v) return false;
  }
  return true;
}

}  // namespace ryxtest
