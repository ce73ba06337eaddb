// Gray resizes of the library's work sizes, beside cv::resize on the same work.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "ryx_cv_support.h"
#include "ryx_image.h"
#include "ryx_resize.h"

namespace {

// Arguments of every run: source and destination width and height.
struct Work {
  int sw, sh, dw, dh;
  explicit Work(const benchmark::State& st)
      : sw(static_cast<int>(st.range(0))),
        sh(static_cast<int>(st.range(1))),
        dw(static_cast<int>(st.range(2))),
        dh(static_cast<int>(st.range(3))) {}
};

// A real scene scaled to the source size (random pixels if it is missing).
cv::Mat Source(int w, int h) {
  cv::Mat im = ryxtest::LoadMiddleburyGray("cones", "imL.png", w, h);
  if (im.empty()) {
    im = cv::Mat(h, w, CV_8UC1);
    cv::randu(im, 0, 256);
  }
  return im;
}

// `mode`: the library's interpolation code (2 bilinear, 5 area).
void RunRyxResize(benchmark::State& st, int mode) {
  const Work w(st);
  cv::Mat src = Source(w.sw, w.sh), dst(w.dh, w.dw, CV_8UC1);
  KImage s = ryxtest::WrapMat(src, RYX_GRAY), d = ryxtest::WrapMat(dst, RYX_GRAY);
  for (auto _ : st) {
    if (ryxResize(&s, &d, mode) != 0) st.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.data);
  }
}

void RunCvResize(benchmark::State& st, int interpolation) {
  cv::setNumThreads(1);
  const Work w(st);
  cv::Mat src = Source(w.sw, w.sh), dst;
  for (auto _ : st) {
    cv::resize(src, dst, cv::Size(w.dw, w.dh), 0, 0, interpolation);
    benchmark::DoNotOptimize(dst.data);
  }
}

void BM_RyxResize(benchmark::State& st) { RunRyxResize(st, 2); }
void BM_CvResizeLinear(benchmark::State& st) { RunCvResize(st, cv::INTER_LINEAR); }
void BM_RyxResizeArea(benchmark::State& st) { RunRyxResize(st, 5); }
void BM_CvResizeArea(benchmark::State& st) { RunCvResize(st, cv::INTER_AREA); }

void Shrinks(benchmark::internal::Benchmark* b) {
  b->ArgNames({"sw", "sh", "dw", "dh"});
  b->Args({360, 270, 180, 135})->Args({480, 204, 120, 51})->Args({360, 270, 90, 67});
}
void ShrinksAndGrowth(benchmark::internal::Benchmark* b) {
  Shrinks(b);
  b->Args({180, 135, 360, 270});
}

BENCHMARK(BM_RyxResize)->Apply(ShrinksAndGrowth);
BENCHMARK(BM_CvResizeLinear)->Apply(ShrinksAndGrowth);
BENCHMARK(BM_RyxResizeArea)->Apply(Shrinks);
BENCHMARK(BM_CvResizeArea)->Apply(Shrinks);

}  // namespace
