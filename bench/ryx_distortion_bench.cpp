// The self-calibration's per-pass distortion remap of the auxiliary plane
// through a composed lens table at the depth sizes, beside OpenCV's remap
// (bilinear, constant 0 border) on the same maps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ryx_bench_support.h"
#include "ryx_distortion.h"

namespace {

// Barrel lenses on both sides, as a phone's auxiliary camera has; empty when
// the table cannot be built.
std::vector<float> LensTable(int w, int h) {
  const double fx = 1.1 * w, K[9] = {fx, 0, 0.5 * w - 0.5, 0, fx + 1.5, 0.5 * h - 0.5, 0, 0, 1};
  const double D1[8] = {-0.18, 0.05, 0.001, -0.0008, -0.004, 0.002, 0.0005, -0.0002};
  const double D2[8] = {-0.15, 0.03, -0.0006, 0.0009, 0.01, 0, 0, 0};
  std::vector<float> table(2 * static_cast<size_t>(w) * h);
  if (calc_dist_undist_LUT(table.data(), w, h, K, D1, K, D2) != 0) table.clear();
  return table;
}

std::vector<uint8_t> Scene(int w, int h) {
  return ryxbench::WaveTexture(w, h, [](double v, int, int) { return static_cast<uint8_t>(v); });
}

void BM_DistortionRemap(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const std::vector<float> table = LensTable(w, h);
  if (table.empty()) {
    st.SkipWithError("no lens table");
    return;
  }
  const std::vector<uint8_t> src = Scene(w, h);
  std::vector<uint8_t> dst(src.size());
  const float* mapy = table.data() + src.size();
  for (auto _ : st) {
    if (ryx_remap_bilinear_u8_bilinear(src.data(), dst.data(), table.data(), mapy, 0, h, w, h) != 0)
      st.SkipWithError("remap failed");
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

void BM_OpenCvRemap(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  std::vector<float> table = LensTable(w, h);
  if (table.empty()) {
    st.SkipWithError("no lens table");
    return;
  }
  std::vector<uint8_t> in = Scene(w, h);
  const cv::Mat src(h, w, CV_8UC1, in.data());
  const cv::Mat mapx(h, w, CV_32FC1, table.data()), mapy(h, w, CV_32FC1, table.data() + in.size());
  cv::Mat dst(h, w, CV_8UC1);
  cv::setNumThreads(1);  // one core, like the remap it is compared with
  for (auto _ : st) {
    cv::remap(src, dst, mapx, mapy, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

}  // namespace

BENCHMARK(BM_DistortionRemap)->Args({360, 270})->Args({480, 204});
BENCHMARK(BM_OpenCvRemap)->Args({360, 270})->Args({480, 204});
