// Test images for the resize and copy tests: guarded planes with padded rows
// (padding holds a sentinel so stray writes show), typed access and random
// fills.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ryx_image.h"
#include "ryx_test_image.h"

namespace rt {

constexpr uint8_t kSentinel = 0xA5;

// The planes are the test kit's guarded blocks (ryx_test_image.h); rows and
// padding start as the sentinel, which is the kit's pad byte.
static_assert(kSentinel == ryxtest::BufferImage::kPadByte, "padding checks use the kit's pad byte");

struct TImg : ryxtest::BufferImage {
  KImage& im = BufferImage::im();
  int rowBytes[3] = {0, 0, 0};
  int rows[3] = {0, 0, 0};

  TImg(uint32_t fmt, int w, int h, int pad = 0)
      : BufferImage(fmt, w, h, Planes(fmt, w, h, pad), kGuardBytes, kSentinel) {
    for (int p = 0; p < planes(); ++p) {
      rowBytes[p] = static_cast<int>(shape(p).rowBytes);
      rows[p] = static_cast<int>(shape(p).rows);
    }
  }
  TImg(const TImg& o) : BufferImage(o) {
    std::memcpy(rowBytes, o.rowBytes, sizeof rowBytes);
    std::memcpy(rows, o.rows, sizeof rows);
  }
  TImg& operator=(const TImg&) = delete;

  static std::vector<ryxtest::PlaneShape> Planes(uint32_t fmt, int w, int h, int pad) {
    const int bpp = ryxImageBpp(fmt);
    // Wider elements keep their natural alignment, as the library's images do.
    if (bpp > 1 || fmt == 8193 || fmt == 8194) pad = (pad + 7) & ~7;
    const int64_t luma = int64_t{w} * bpp;
    switch (fmt) {
      case 17: case 18: case 8193: case 8194:
        return {{luma, h, luma + pad}, {luma, h / 2, luma + pad}};
      case 19: case 35:
        return {{luma, h, luma + pad}, {w, h, w + pad}, {w, h, w + pad}};
      default:
        return {{luma, h, luma + pad}};
    }
  }

  // Every byte of every plane (padding included), and all of them set to v.
  std::vector<uint8_t> AllBytes() const {
    std::vector<uint8_t> all;
    for (int p = 0; p < planes(); ++p) {
      const std::vector<uint8_t> b = Bytes(p);
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  }
  void SetAll(uint8_t v) {
    for (int p = 0; p < planes(); ++p) std::memset(bytes(p), v, size(p));
  }

  uint8_t* row(int p, int r) { return im.data[p] + static_cast<ptrdiff_t>(r) * im.stride[p]; }
  const uint8_t* row(int p, int r) const { return im.data[p] + static_cast<ptrdiff_t>(r) * im.stride[p]; }
  template <typename T>
  T at(int p, int r, int i) const {
    T v;
    std::memcpy(&v, row(p, r) + i * sizeof(T), sizeof(T));
    return v;
  }
  template <typename T>
  void set(int p, int r, int i, T v) {
    std::memcpy(row(p, r) + i * sizeof(T), &v, sizeof(T));
  }

  // Random bytes over every row of every plane (padding keeps the sentinel).
  void Random(uint32_t seed) {
    std::mt19937 g(seed);
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < rows[p]; ++r)
        for (int i = 0; i < rowBytes[p]; ++i) row(p, r)[i] = static_cast<uint8_t>(g());
  }
  // Random values of type T drawn from [lo, hi] over plane p.
  template <typename T>
  void RandomValues(uint32_t seed, int64_t lo, int64_t hi, int p = 0) {
    std::mt19937_64 g(seed);
    std::uniform_int_distribution<int64_t> d(lo, hi);
    const int n = rowBytes[p] / static_cast<int>(sizeof(T));
    for (int r = 0; r < rows[p]; ++r)
      for (int i = 0; i < n; ++i) set<T>(p, r, i, static_cast<T>(d(g)));
  }
  // Bytes of plane p's row r (without padding).
  std::vector<uint8_t> RowBytes(int p, int r) const {
    return std::vector<uint8_t>(row(p, r), row(p, r) + rowBytes[p]);
  }
  bool RowIsSentinel(int p, int r) const {
    for (int i = 0; i < rowBytes[p]; ++i)
      if (row(p, r)[i] != kSentinel) return false;
    return true;
  }
};

// Half-pixel mapping of destination index x (length D from length S),
// written from its definition: source indices i0, i1 and 8-bit weight w.
inline void Map(int S, int D, int x, int& i0, int& i1, int& w) {
  const float sc = static_cast<float>(S) / static_cast<float>(D);
  const float s = sc * (static_cast<float>(x) + 0.5f), t = s - 0.5f;
  i0 = static_cast<int>(std::max(t, 0.f));
  i1 = static_cast<int>(std::min(s + 0.5f, static_cast<float>(S - 1)));
  w = static_cast<int>(std::fabs(t - i0) * 256.f);
}

}  // namespace rt
