// The fast guided filter as the depth output runs it (radius 10, subsampling
// 4, eps 0.001, in place with a copy as guide), fixed and floating point,
// beside the same fast form built from OpenCV operations (fit on the grid 4
// times coarser, bilinear back up) and, for scale, OpenCV's full-resolution
// guided filter, on the same natural image at the depth sizes.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "ryx_bench_support.h"
#include "ryx_guidedfilter.h"
#include "ryx_image.h"

namespace {

constexpr int kRadius = 10, kSubsample = 4;
constexpr float kEps = 0.001f;

void RunFastGuidedFilter(benchmark::State& state, int mode) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat src = ryxbench::TeddyOrSkip(state, w, h);
  if (src.empty()) return;
  KImage img = ryxImageCreate(w, h, RYX_GRAY), guide = ryxImageCreate(w, h, RYX_GRAY);
  ryxbench::CopyInto(guide, src);
  for (auto _ : state) {
    ryxbench::CopyInto(img, src);
    benchmark::DoNotOptimize(ryxFastGuidedFilter(&guide, &img, &img, kRadius, kSubsample, mode, kEps));
    benchmark::ClobberMemory();
  }
  ryxImageFree(&img);
  ryxImageFree(&guide);
}

void BM_RyxFastGuidedFilterFixed(benchmark::State& state) { RunFastGuidedFilter(state, 0); }
void BM_RyxFastGuidedFilterFloat(benchmark::State& state) { RunFastGuidedFilter(state, 1); }

// He and Sun's fast guided filter in OpenCV: means over windows of radius
// r / s / 2 on the coarse grid (the library's window there), the linear fit,
// the fit's coefficients averaged, brought back bilinearly and applied to the
// full-size guide.
void BM_OpenCvFastGuidedFilter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat src = ryxbench::TeddyOrSkip(state, w, h);
  if (src.empty()) return;
  cv::setNumThreads(1);
  const cv::Size coarse(w / kSubsample, h / kSubsample), full(w, h);
  const int u = kRadius / kSubsample / 2;
  const cv::Size win(2 * u + 1, 2 * u + 1);
  const double eps = kEps * 255.0 * 255.0;
  cv::Mat I, P, mI, mP, mII, mIP, a, b, ma, mb, A, B, guideF, q, dst;
  for (auto _ : state) {
    cv::resize(src, I, coarse, 0, 0, cv::INTER_LINEAR);
    cv::resize(src, P, coarse, 0, 0, cv::INTER_LINEAR);
    I.convertTo(I, CV_32F);
    P.convertTo(P, CV_32F);
    cv::boxFilter(I, mI, CV_32F, win, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    cv::boxFilter(P, mP, CV_32F, win, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    cv::boxFilter(I.mul(I), mII, CV_32F, win, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    cv::boxFilter(I.mul(P), mIP, CV_32F, win, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    a = (mIP - mI.mul(mP)) / (mII - mI.mul(mI) + eps);
    b = mP - a.mul(mI);
    cv::boxFilter(a, ma, CV_32F, win, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    cv::boxFilter(b, mb, CV_32F, win, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    cv::resize(ma, A, full, 0, 0, cv::INTER_LINEAR);
    cv::resize(mb, B, full, 0, 0, cv::INTER_LINEAR);
    src.convertTo(guideF, CV_32F);
    q = A.mul(guideF) + B;
    q.convertTo(dst, CV_8U);
    benchmark::DoNotOptimize(dst.data);
  }
}

// Fits at every pixel over the full radius: far more work than the fast form.
void BM_OpenCvGuidedFilterFullRes(benchmark::State& state) {
  ryxbench::TimeOpenCvOnTeddy(state, [](const cv::Mat& src, cv::Mat& dst) {
    cv::ximgproc::guidedFilter(src, src, dst, kRadius, kEps * 255.0 * 255.0, -1);
  });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({360, 270})->Args({420, 236})->Unit(benchmark::kMicrosecond);
}

}  // namespace

// The fixed-point form is the depth output's.
BENCHMARK(BM_RyxFastGuidedFilterFixed)->Apply(Sizes);
BENCHMARK(BM_RyxFastGuidedFilterFloat)->Apply(Sizes);
BENCHMARK(BM_OpenCvFastGuidedFilter)->Apply(Sizes);
BENCHMARK(BM_OpenCvGuidedFilterFullRes)->Apply(Sizes);
