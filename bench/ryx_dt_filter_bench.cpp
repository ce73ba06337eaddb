// The live domain-transform filter beside OpenCV's domain-transform filter on
// the same natural image at two depth sizes.
#include <benchmark/benchmark.h>

#include <opencv2/ximgproc/edge_filter.hpp>

#include "ryx_bench_support.h"
#include "ryx_dt_filter.h"

namespace {

void BM_filter_dt(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat src = ryxbench::TeddyOrSkip(state, w, h);
  // An empty matrix means the skip is already recorded, and returning before the image is created
  // leaves nothing to free.
  if (src.empty()) return;
  KImage img = ryxImageCreate(w, h, RYX_GRAY);
  StruDtData share;
  // One StruDtData serves every iteration, so setting it up and freeing it stay outside the timed
  // loop.
  initStruDtData(&share);
  for (auto _ : state) {
    // The filter call gets img as its only image, so the source is copied in afresh each time; the
    // timing includes this copy.
    ryxbench::CopyInto(img, src);
    benchmark::DoNotOptimize(filter_dt(nullptr, nullptr, img, 8.0f, 8.0f, 1, &share, 0));
    benchmark::ClobberMemory();
  }
  freeStruDtData(nullptr, &share);
  ryxImageFree(&img);
}

void BM_filter_dt_int(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat src = ryxbench::TeddyOrSkip(state, w, h);
  if (src.empty()) return;
  KImage img = ryxImageCreate(w, h, RYX_GRAY);
  for (auto _ : state) {
    ryxbench::CopyInto(img, src);
    benchmark::DoNotOptimize(filter_dt_int(nullptr, img, 8.0f, 8.0f, 1));
    benchmark::ClobberMemory();
  }
  ryxImageFree(&img);
}

void BM_cv_dtFilter(benchmark::State& state) {
  ryxbench::TimeOpenCvOnTeddy(state, [](const cv::Mat& src, cv::Mat& dst) {
    // The view is both guide and input, with the same 8, 8 and single iteration as the calls
    // above; dst is separate, so no copy is timed here.
    cv::ximgproc::dtFilter(src, src, dst, 8.0, 8.0, cv::ximgproc::DTF_NC, 1);
  });
}

}  // namespace

BENCHMARK(BM_filter_dt)->Args({360, 270})->Args({420, 236})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_filter_dt_int)->Args({360, 270})->Args({420, 236})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cv_dtFilter)->Args({360, 270})->Args({420, 236})->Unit(benchmark::kMicrosecond);
