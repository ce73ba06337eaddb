/*
 * Writes pixel buffers and integer maps as BMP files, and hands out aligned heap blocks. The map
 * path scales into a temporary 8-bit buffer and passes it to the general writer, which emits a
 * header and then the padded rows. The aligned pair depends on a hidden pointer just below each
 * block, so a block must be released by its own counterpart, not by plain free.
 */
#include "ryx_bmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void PutU16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int ryxSaveImg(const char* path, const unsigned char* data, int width, int height, int step, int bpp) {
  if (!path || !data || width < 1 || height < 1) return 0;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  const int64_t rowBytes = (static_cast<int64_t>(width) * bpp + 7) / 8;  // bytes a row holds
  // Rows are padded to a multiple of four bytes: width 5 at 24 bits holds 15 bytes and takes 16.
  const int64_t R = ((static_cast<int64_t>(width) * bpp + 31) / 32) * 4;
  // Two headers take 54 bytes; 8-bit adds a 1024-byte grey palette, 16-bit adds four 4-byte masks.
  const uint32_t offset = bpp == 8 ? 1078u : bpp == 16 ? 70u : 54u;
  const int64_t fileSize = R * height + offset;
  if (step < rowBytes || fileSize > 0xFFFFFFFFll) return 0;

  FILE* f = std::fopen(path, "wb+");
  if (!f) return 0;
  std::vector<unsigned char> hdr(offset, 0);
  hdr[0] = 'B';
  hdr[1] = 'M';
  PutU32(&hdr[2], static_cast<uint32_t>(fileSize));
  PutU32(&hdr[10], offset);
  PutU32(&hdr[14], 40);
  PutU32(&hdr[18], static_cast<uint32_t>(width));
  PutU32(&hdr[22], static_cast<uint32_t>(height));
  PutU16(&hdr[26], 1);
  PutU16(&hdr[28], static_cast<uint32_t>(bpp));
  if (bpp == 16) {
    PutU32(&hdr[30], 3);
    PutU32(&hdr[54], 0xF800);
    PutU32(&hdr[58], 0x07E0);
    PutU32(&hdr[62], 0x001F);
    PutU32(&hdr[66], 0);
  } else if (bpp == 8) {
    for (int i = 0; i < 256; ++i) {
      unsigned char* e = &hdr[54 + 4 * i];
      e[0] = e[1] = e[2] = static_cast<unsigned char>(i);
      e[3] = 0;
    }
  }
  bool ok = std::fwrite(hdr.data(), 1, hdr.size(), f) == hdr.size();
  // Only the bytes a row holds come from the caller; the rest is padding.
  std::vector<unsigned char> row(static_cast<size_t>(R), 0);
  // A positive height in the header means bottom-up, so the last row goes first.
  for (int y = height - 1; ok && y >= 0; --y) {
    std::memcpy(row.data(), data + static_cast<int64_t>(y) * step, static_cast<size_t>(rowBytes));
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  if (std::fclose(f) != 0) ok = false;
  return ok ? 1 : 0;
}

int SaveBmp_Int(const char* path, const int* map, int width, int height, int divisor) {
  if (!map || width < 1 || height < 1) return 0;
  const int64_t padded = ((static_cast<int64_t>(width) + 3) / 4) * 4;
  if (padded * height > 0x7FFFFFFFll) return 0;
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(padded * height), 1));
  if (!buf) return 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int64_t v = map[static_cast<int64_t>(y) * width + x];
      // The product is 64-bit, so it cannot overflow: v 100 with divisor 200 gives 25500 / 200 =
      // 127.
      int64_t s = divisor == 0 ? 0 : v * 255 / divisor;
      if (s < 0) s = 0;
      if (s > 255) s = 255;
      buf[y * padded + x] = static_cast<unsigned char>(s);
    }
  }
  const int r = ryxSaveImg(path, buf, width, height, static_cast<int>(padded), 8);
  std::free(buf);
  return r;
}

void* aligned_malloc(size_t size, size_t a) {
  if (a == 0 || (a & (a - 1)) != 0) return nullptr;
  // Padding that rounds size up to a multiple of a: size 20 with a 16 gives 12, size 32 gives 0.
  const size_t extra = (a - 1) & (a - (size & (a - 1)));
  if (size > SIZE_MAX - a - extra - 7) return nullptr;
  unsigned char* raw = static_cast<unsigned char*>(std::malloc(size + a + extra + 7));
  if (!raw) return nullptr;
  // Rounding down loses at most a - 1, so the block starts at least 8 bytes above raw, leaving
  // room for the saved pointer.
  const uintptr_t r = (reinterpret_cast<uintptr_t>(raw) + a + 7) & ~(static_cast<uintptr_t>(a) - 1);
  unsigned char* p = reinterpret_cast<unsigned char*>(r);
  std::memcpy(p - 8, &raw, sizeof raw);
  return p;
}

void aligned_free(void* p) {
  if (!p) return;
  void* raw;
  std::memcpy(&raw, static_cast<unsigned char*>(p) - 8, sizeof raw);
  std::free(raw);
}
