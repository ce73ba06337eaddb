// Gray resizes of the library's work sizes, beside cv::resize on the same work.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ryx_image.h"
#include "ryx_resize.h"
#include "ryx_test_support.h"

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
  cv::Mat im = cv::imread(ryxtest::SharedDir() + "/data/stereo/middlebury/cones/imL.png", cv::IMREAD_GRAYSCALE);
  if (im.empty()) {
    im = cv::Mat(h, w, CV_8UC1);
    cv::randu(im, 0, 256);
    return im;
  }
  cv::Mat out;
  cv::resize(im, out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return out;
}

KImage Wrap(cv::Mat& m) {
  KImage k{};
  k.format = RYX_GRAY;
  k.width = m.cols;
  k.height = m.rows;
  k.data[0] = m.data;
  k.stride[0] = static_cast<int32_t>(m.step[0]);
  return k;
}

void BM_RyxResize(benchmark::State& st) {
  const Work w(st);
  cv::Mat src = Source(w.sw, w.sh), dst(w.dh, w.dw, CV_8UC1);
  KImage s = Wrap(src), d = Wrap(dst);
  for (auto _ : st) {
    if (ryxResize(&s, &d, 2) != 0) st.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.data);
  }
}

void BM_CvResizeLinear(benchmark::State& st) {
  cv::setNumThreads(1);
  const Work w(st);
  cv::Mat src = Source(w.sw, w.sh), dst;
  for (auto _ : st) {
    cv::resize(src, dst, cv::Size(w.dw, w.dh), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
}

void BM_RyxResizeArea(benchmark::State& st) {
  const Work w(st);
  cv::Mat src = Source(w.sw, w.sh), dst(w.dh, w.dw, CV_8UC1);
  KImage s = Wrap(src), d = Wrap(dst);
  for (auto _ : st) {
    if (ryxResize(&s, &d, 5) != 0) st.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.data);
  }
}

void BM_CvResizeArea(benchmark::State& st) {
  cv::setNumThreads(1);
  const Work w(st);
  cv::Mat src = Source(w.sw, w.sh), dst;
  for (auto _ : st) {
    cv::resize(src, dst, cv::Size(w.dw, w.dh), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
}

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
