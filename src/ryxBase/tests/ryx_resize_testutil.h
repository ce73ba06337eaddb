// Test images for the resize and copy tests: planes in one std::vector with
// padded rows (padding holds a sentinel so stray writes show), typed access
// and random fills.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ryx_image.h"

namespace rt {

constexpr uint8_t kSentinel = 0xA5;

struct TImg {
  KImage im;
  std::vector<uint8_t> buf;
  int rowBytes[3] = {0, 0, 0};
  int rows[3] = {0, 0, 0};
  size_t off[3] = {0, 0, 0};

  TImg(uint32_t fmt, int w, int h, int pad = 0) {
    std::memset(&im, 0, sizeof im);
    im.format = fmt;
    im.width = w;
    im.height = h;
    const int bpp = ryxImageBpp(fmt);
    // Wider elements keep their natural alignment, as the library's images do.
    if (bpp > 1 || fmt == 8193 || fmt == 8194) pad = (pad + 7) & ~7;
    int planes = 1;
    rowBytes[0] = w * bpp;
    rows[0] = h;
    switch (fmt) {
      case 17: case 18: case 8193: case 8194:
        planes = 2;
        rowBytes[1] = w * bpp;
        rows[1] = h / 2;
        break;
      case 19: case 35:
        planes = 3;
        rowBytes[1] = rowBytes[2] = w;
        rows[1] = rows[2] = h;
        break;
      default:
        break;
    }
    size_t total = 0;
    for (int p = 0; p < planes; ++p) {
      off[p] = total;
      total += static_cast<size_t>(rowBytes[p] + pad) * rows[p];
    }
    buf.assign(total, kSentinel);
    for (int p = 0; p < planes; ++p) {
      im.data[p] = buf.data() + off[p];
      im.stride[p] = rowBytes[p] + pad;
    }
  }
  TImg(const TImg& o) : im(o.im), buf(o.buf) {
    std::memcpy(rowBytes, o.rowBytes, sizeof rowBytes);
    std::memcpy(rows, o.rows, sizeof rows);
    std::memcpy(off, o.off, sizeof off);
    for (int p = 0; p < 3; ++p)
      if (o.im.data[p]) im.data[p] = buf.data() + off[p];
  }
  TImg& operator=(const TImg&) = delete;

  KImage* k() { return &im; }
  const KImage* k() const { return &im; }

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
  // Every padding byte still holds the sentinel.
  bool PaddingIntact() const {
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < rows[p]; ++r)
        for (int i = rowBytes[p]; i < im.stride[p]; ++i)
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
