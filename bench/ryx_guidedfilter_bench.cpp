// The fixed-point fast guided filter as the depth output runs it (radius 10,
// subsampling 4, eps 0.001, in place with a copy as guide) beside OpenCV's
// guided filter on the same natural image at the depth sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <string>

#include "ryx_guidedfilter.h"
#include "ryx_image.h"
#include "ryx_test_support.h"

namespace {

cv::Mat Scene(int w, int h) {
  const cv::Mat im =
      cv::imread(ryxtest::SharedDir() + "/data/stereo/middlebury/teddy/imL.png", cv::IMREAD_GRAYSCALE);
  if (im.empty()) return im;
  cv::Mat out;
  cv::resize(im, out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return out;
}

void Load(KImage& img, const cv::Mat& src) {
  for (int y = 0; y < src.rows; ++y) std::memcpy(img.data[0] + y * img.stride[0], src.ptr(y), src.cols);
}

void BM_ryxFastGuidedFilter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int mode = static_cast<int>(state.range(2));
  const cv::Mat src = Scene(w, h);
  if (src.empty()) {
    state.SkipWithError("scene image not found");
    return;
  }
  KImage img = ryxImageCreate(w, h, RYX_GRAY), guide = ryxImageCreate(w, h, RYX_GRAY);
  Load(guide, src);
  for (auto _ : state) {
    Load(img, src);
    benchmark::DoNotOptimize(ryxFastGuidedFilter(&guide, &img, &img, 10, 4, mode, 0.001f));
    benchmark::ClobberMemory();
  }
  ryxImageFree(&img);
  ryxImageFree(&guide);
}

void BM_cv_guidedFilter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat src = Scene(w, h);
  if (src.empty()) {
    state.SkipWithError("scene image not found");
    return;
  }
  cv::setNumThreads(1);
  cv::Mat dst;
  for (auto _ : state) {
    cv::ximgproc::guidedFilter(src, src, dst, 10, 0.001 * 255 * 255, -1);
    benchmark::DoNotOptimize(dst.data);
  }
}

}  // namespace

// Mode 0: fixed point (the depth output's form); mode 1: floating point.
BENCHMARK(BM_ryxFastGuidedFilter)
    ->Args({360, 270, 0})
    ->Args({420, 236, 0})
    ->Args({360, 270, 1})
    ->Args({420, 236, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cv_guidedFilter)->Args({360, 270})->Args({420, 236})->Unit(benchmark::kMicrosecond);
