// PNG reading for the tests that need real images on every lane, through
// libpng: 8-bit gray, gray-alpha, RGB and RGBA, non-interlaced, the pixels as
// stored. A damaged file (a chunk whose CRC, or image data whose checksum,
// does not match) is an error, not an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ryxpng {

struct Image {
  int width = 0, height = 0;
  int channels = 0;           // 1 gray, 2 gray-alpha, 3 RGB, 4 RGBA
  std::vector<uint8_t> data;  // rows of width * channels bytes, top row first
};

// Reads `path`; false with the reason in *why for anything this reader does
// not handle or a file that fails its checks.
bool Read(const std::string& path, Image* img, std::string* why);

namespace detail {

// The checksums a PNG file carries (zlib's): CRC-32 of chunks, Adler-32 of
// the image data stream.
uint32_t Crc32(const uint8_t* p, size_t n);
uint32_t Adler32(const std::vector<uint8_t>& v);

}  // namespace detail
}  // namespace ryxpng
