// Pieces shared by the benchmark programs: the natural test image, its copy
// into a library image, and standard output silenced while the library logs.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>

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
