// Pieces shared by the benchmark programs: the natural test image, its copy
// into a library image, an OpenCV function timed on it, a textured test
// pattern, and standard output silenced while the library logs.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "ryx_cv_support.h"
#include "ryx_kimage.h"

namespace ryxbench {

// The gray left view of the teddy scene at w x h; empty, with the benchmark
// marked as skipped, when the shared data is missing.
inline cv::Mat TeddyOrSkip(benchmark::State& state, int w, int h) {
  cv::Mat m = ryxtest::LoadMiddleburyGray("teddy", "imL.png", w, h);
  if (m.empty()) state.SkipWithError("scene image not found");
  return m;
}

// `op(src, dst)` timed on one OpenCV thread, src the teddy view at the
// benchmark's size (range(0) x range(1)).
template <typename Op>
void TimeOpenCvOnTeddy(benchmark::State& state, Op op) {
  const cv::Mat src = TeddyOrSkip(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (src.empty()) return;
  cv::setNumThreads(1);
  cv::Mat dst;
  for (auto _ : state) {
    op(src, dst);
    benchmark::DoNotOptimize(dst.data);
  }
}

// A smooth wave with noise (seed 5) at every pixel of w x h, row by row:
// v = 128 + 60 sin(0.07 x) cos(0.05 y) + (noise % 32), turned into a byte by
// `toByte(v, x, y)`.
template <typename ToByte>
std::vector<uint8_t> WaveTexture(int w, int h, ToByte toByte) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  std::mt19937 g(5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<size_t>(y) * w + x] = toByte(128 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) + (g() % 32), x, y);
  return px;
}

// Copies an 8-bit single-channel matrix into the first plane of `img`.
inline void CopyInto(KImage& img, const cv::Mat& src) {
  for (int y = 0; y < src.rows; ++y) std::memcpy(img.data[0] + y * img.stride[0], src.ptr(y), src.cols);
}

// Standard output goes to /dev/null for the object's lifetime: the library's
// log lines then cost their formatting only, as with a logger that drops them.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(fileno(stdout));
    null_ = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null_ >= 0) dup2(null_, fileno(stdout));
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, fileno(stdout));
      close(saved_);
    }
    if (null_ >= 0) close(null_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1, null_ = -1;
};

}  // namespace ryxbench
