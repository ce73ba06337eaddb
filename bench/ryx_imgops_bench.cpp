// The depth filters' image operations beside the OpenCV functions doing the
// same work, at two depth sizes: the 3x3 median, the radius-2 8-bit box blur
// and the 16-bit box blur (signed, as the guided filter's coefficients).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "ryx_boxblur.h"
#include "ryx_boxblurV1.h"
#include "ryx_filter.h"
#include "ryx_image.h"
#include "ryx_test_library_image.h"
#include "ryx_test_support.h"

namespace {

// A random source and a destination of one format, from the library's allocator.
struct Pair {
  ryxtest::OwnedImage srcImage, dstImage;
  KImage& src = srcImage.im;
  KImage& dst = dstImage.im;
  Pair(int w, int h, uint32_t fmt) : srcImage(w, h, fmt), dstImage(w, h, fmt) {
    const size_t bytes = static_cast<size_t>(src.stride[0]) * h;
    const std::vector<uint8_t> r = ryxtest::RandomBytes(bytes, static_cast<uint32_t>(w * h));
    std::memcpy(src.data[0], r.data(), bytes);
  }
  cv::Mat Mat(const KImage& im, int type) const {
    return cv::Mat(im.height, im.width, type, im.data[0], im.stride[0]);
  }
};

void SetPixelRate(benchmark::State& state, int w, int h) {
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

// A library kernel (`run` returns its status) on a random image of format
// `fmt`; skipped when the kernel refuses the image.
template <typename Kernel>
void RunKernel(benchmark::State& state, uint32_t fmt, Kernel run) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Pair p(w, h, fmt);
  if (run(p) != 0) {
    state.SkipWithError("the kernel refused the image");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(p));
    benchmark::ClobberMemory();
  }
  SetPixelRate(state, w, h);
}

// The OpenCV peer on the same kind of image, seen as matrices of `type`.
template <typename Op>
void RunOpenCv(benchmark::State& state, uint32_t fmt, int type, Op op) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Pair p(w, h, fmt);
  cv::Mat s = p.Mat(p.src, type), d = p.Mat(p.dst, type);
  for (auto _ : state) {
    op(s, d);
    benchmark::ClobberMemory();
  }
  SetPixelRate(state, w, h);
}

void BM_Median3x3(benchmark::State& state) {
  RunKernel(state, 9, [](Pair& p) { return ryxMedianBlur3x3(&p.src, &p.dst); });
}

void BM_OpenCvMedian3x3(benchmark::State& state) {
  RunOpenCv(state, 9, CV_8UC1, [](const cv::Mat& s, cv::Mat& d) { cv::medianBlur(s, d, 3); });
}

void BM_BoxBlur8Radius2(benchmark::State& state) {
  RunKernel(state, 9, [](Pair& p) { return ryxBoxBlur(&p.src, &p.dst, 2); });
}

void BM_OpenCvBlur8Radius2(benchmark::State& state) {
  RunOpenCv(state, 9, CV_8UC1, [](const cv::Mat& s, cv::Mat& d) {
    cv::blur(s, d, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  });
}

void BM_BoxBlur16Radius2(benchmark::State& state) {
  RunKernel(state, 22, [](Pair& p) { return ryxBoxBlurV1Rows(&p.src, &p.dst, 2, 0, p.src.height); });
}

void BM_OpenCvBlur16Radius2(benchmark::State& state) {
  RunOpenCv(state, 22, CV_16SC1, [](const cv::Mat& s, cv::Mat& d) {
    cv::blur(s, d, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  });
}

void DepthSizes(benchmark::internal::Benchmark* b) {
  b->Args({360, 270})->Args({480, 204});
}

}  // namespace

BENCHMARK(BM_Median3x3)->Apply(DepthSizes);
BENCHMARK(BM_OpenCvMedian3x3)->Apply(DepthSizes);
BENCHMARK(BM_BoxBlur8Radius2)->Apply(DepthSizes);
BENCHMARK(BM_OpenCvBlur8Radius2)->Apply(DepthSizes);
BENCHMARK(BM_BoxBlur16Radius2)->Apply(DepthSizes);
BENCHMARK(BM_OpenCvBlur16Radius2)->Apply(DepthSizes);
