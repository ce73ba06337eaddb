// Images shared by the dense-pass tests: two-plane 4:2:0 guides with their
// own strides, and 8-bit and 32-bit planes for targets and confidences, all
// over the test kit's buffer images (guard bytes around every plane). Every
// byte of a buffer starts at 0, the padding between rows too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ryx_image.h"
#include "ryx_kimage.h"
#include "ryx_test_image.h"

namespace ryxdense {

// rows of rowBytes, stride apart.
inline ryxtest::PlaneShape Rows(int64_t rowBytes, int64_t rows, int64_t stride) {
  ryxtest::PlaneShape s;
  s.rowBytes = rowBytes;
  s.rows = rows;
  s.stride = stride;
  return s;
}

// Every byte of every plane of b, padding included, set to v.
inline void FillBuffers(ryxtest::BufferImage& b, uint8_t v) {
  for (int p = 0; p < b.planes(); ++p)
    if (b.bytes(p)) std::memset(b.bytes(p), v, b.size(p));
}

// A two-plane 4:2:0 guide (luma, then interleaved chroma pairs) with its own
// strides, so padded rows can be tried.
struct Guide {
  int w = 0, h = 0, sl = 0, sc = 0;
  ryxtest::BufferImage buf;
  KImage im{};
  Guide(int width, int height, int pad = 0)
      : w(width),
        h(height),
        sl(width + pad),
        sc(width + 2 * pad),
        buf(RYX_NV21, width, height, {Rows(width, height, sl), Rows(width, (height + 1) / 2, sc)}) {
    FillBuffers(buf, 0);
    im = buf.im();
  }
  // The record points into the buffers: moves keep them, copies would not.
  Guide(Guide&&) = default;
  Guide(const Guide&) = delete;
  uint8_t* Luma() { return buf.bytes(0); }
  uint8_t* Chroma() { return buf.bytes(1); }
  uint8_t& Y(int x, int y) { return Luma()[static_cast<size_t>(y) * sl + x]; }
  uint8_t& C(int x, int y) { return Chroma()[static_cast<size_t>(y / 2) * sc + x]; }  // x: byte column
};

inline Guide Uniform(int w, int h, uint8_t y = 128, uint8_t c = 128) {
  Guide g(w, h);
  for (int yy = 0; yy < h; ++yy)
    for (int x = 0; x < w; ++x) {
      g.Y(x, yy) = y;
      g.C(x, yy) = c;
    }
  return g;
}

inline Guide Random(int w, int h, uint32_t seed, int pad = 0) {
  Guide g(w, h, pad);
  std::mt19937 rng(seed);
  for (int p = 0; p < 2; ++p)
    for (size_t i = 0; i < g.buf.size(p); ++i) g.buf.bytes(p)[i] = static_cast<uint8_t>(rng() >> 24);
  return g;
}

// Smooth ramps plus noise: few vertices per cell, many neighbours.
inline Guide Noisy(int w, int h, uint32_t seed) {
  Guide g(w, h);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  auto clip = [](float v) { return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v))); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      g.Y(x, y) = clip(40.0f + 170.0f * x / w + 30.0f * std::sin(y * 0.05f) + noise(rng));
      g.C(x, y) = clip((x & 1 ? 100.0f : 150.0f) + 40.0f * y / h + noise(rng));
    }
  return g;
}

// One plane of 8-bit (format 9) or 32-bit (format 21) pixels.
struct Plane {
  int w = 0, h = 0, stride = 0;
  ryxtest::BufferImage buf;
  KImage im{};
  Plane(int width, int height, uint32_t format, int padBytes = 0)
      : w(width),
        h(height),
        stride(width * (format == RYX_S32 ? 4 : 1) + padBytes),
        buf(format, width, height, {Rows(width * (format == RYX_S32 ? 4 : 1), height, stride)}) {
    FillBuffers(buf, 0);
    im = buf.im();
  }
  Plane(Plane&&) = default;
  Plane(const Plane&) = delete;
  // The whole buffer, padding included, and back.
  std::vector<uint8_t> Bytes() const { return buf.Bytes(0); }
  void SetBytes(const std::vector<uint8_t>& v) {
    if (buf.bytes(0)) std::memcpy(buf.bytes(0), v.data(), std::min(v.size(), buf.size(0)));
  }
  void FillBytes(uint8_t v) { FillBuffers(buf, v); }
  uint8_t& U8(int x, int y) { return buf.bytes(0)[static_cast<size_t>(y) * stride + x]; }
  int32_t* S32(int x, int y) {
    return reinterpret_cast<int32_t*>(buf.bytes(0) + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x));
  }
  void FillU8(uint8_t v) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) U8(x, y) = v;
  }
  void FillS32(int32_t v) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) *S32(x, y) = v;
  }
};

}  // namespace ryxdense
