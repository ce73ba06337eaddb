// Images shared by the dense-pass tests: two-plane 4:2:0 guides with their
// own strides, and owned 8-bit and 32-bit planes for targets and confidences.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ryx_image.h"
#include "ryx_kimage.h"

namespace ryxdense {

// A two-plane 4:2:0 guide (luma, then interleaved chroma pairs) with its own
// strides, so padded rows can be tried.
struct Guide {
  int w = 0, h = 0, sl = 0, sc = 0;
  std::vector<uint8_t> luma, chroma;
  KImage im{};
  Guide(int width, int height, int pad = 0) : w(width), h(height), sl(width + pad), sc(width + 2 * pad) {
    luma.assign(static_cast<size_t>(sl) * h, 0);
    chroma.assign(static_cast<size_t>(sc) * ((h + 1) / 2), 0);
    im.format = RYX_NV21;
    im.width = w;
    im.height = h;
    im.data[0] = luma.data();
    im.data[1] = chroma.data();
    im.stride[0] = sl;
    im.stride[1] = sc;
  }
  // The record points into the buffers: moves keep them, copies would not.
  Guide(Guide&&) = default;
  Guide(const Guide&) = delete;
  uint8_t& Y(int x, int y) { return luma[static_cast<size_t>(y) * sl + x]; }
  uint8_t& C(int x, int y) { return chroma[static_cast<size_t>(y / 2) * sc + x]; }  // x: byte column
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
  for (auto& b : g.luma) b = static_cast<uint8_t>(rng() >> 24);
  for (auto& b : g.chroma) b = static_cast<uint8_t>(rng() >> 24);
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

// One owned plane of 8-bit (format 9) or 32-bit (format 21) pixels.
struct Plane {
  int w = 0, h = 0, stride = 0;
  std::vector<uint8_t> bytes;
  KImage im{};
  Plane(int width, int height, uint32_t format, int padBytes = 0) : w(width), h(height) {
    const int bpp = format == RYX_S32 ? 4 : 1;
    stride = width * bpp + padBytes;
    bytes.assign(static_cast<size_t>(stride) * height, 0);
    im.format = format;
    im.width = w;
    im.height = h;
    im.data[0] = bytes.data();
    im.stride[0] = stride;
  }
  Plane(Plane&&) = default;
  Plane(const Plane&) = delete;
  uint8_t& U8(int x, int y) { return bytes[static_cast<size_t>(y) * stride + x]; }
  int32_t* S32(int x, int y) { return reinterpret_cast<int32_t*>(&bytes[static_cast<size_t>(y) * stride + 4 * x]); }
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
