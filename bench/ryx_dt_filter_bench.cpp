// The live domain-transform filter beside OpenCV's domain-transform filter on
// the same natural image at two depth sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <string>

#include "ryx_dt_filter.h"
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

void BM_filter_dt(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat src = Scene(w, h);
  if (src.empty()) {
    state.SkipWithError("scene image not found");
    return;
  }
  KImage img = ryxImageCreate(w, h, RYX_GRAY);
  StruDtData share;
  initStruDtData(&share);
  for (auto _ : state) {
    for (int y = 0; y < h; ++y) std::memcpy(img.data[0] + y * img.stride[0], src.ptr(y), w);
    benchmark::DoNotOptimize(filter_dt(nullptr, nullptr, img, 8.0f, 8.0f, 1, &share, 0));
    benchmark::ClobberMemory();
  }
  freeStruDtData(nullptr, &share);
  ryxImageFree(&img);
}

void BM_filter_dt_int(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat src = Scene(w, h);
  if (src.empty()) {
    state.SkipWithError("scene image not found");
    return;
  }
  KImage img = ryxImageCreate(w, h, RYX_GRAY);
  for (auto _ : state) {
    for (int y = 0; y < h; ++y) std::memcpy(img.data[0] + y * img.stride[0], src.ptr(y), w);
    benchmark::DoNotOptimize(filter_dt_int(nullptr, img, 8.0f, 8.0f, 1));
    benchmark::ClobberMemory();
  }
  ryxImageFree(&img);
}

void BM_cv_dtFilter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat src = Scene(w, h);
  if (src.empty()) {
    state.SkipWithError("scene image not found");
    return;
  }
  cv::setNumThreads(1);
  cv::Mat dst;
  for (auto _ : state) {
    cv::ximgproc::dtFilter(src, src, dst, 8.0, 8.0, cv::ximgproc::DTF_NC, 1);
    benchmark::DoNotOptimize(dst.data);
  }
}

}  // namespace

BENCHMARK(BM_filter_dt)->Args({360, 270})->Args({420, 236})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_filter_dt_int)->Args({360, 270})->Args({420, 236})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cv_dtFilter)->Args({360, 270})->Args({420, 236})->Unit(benchmark::kMicrosecond);
