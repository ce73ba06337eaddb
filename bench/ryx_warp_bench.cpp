// Tiled perspective warp of a gray depth-size image by a near-identity
// rectifying homography, beside OpenCV's warpPerspective (bilinear, reflected
// border) on the same data.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ryx_bench_support.h"
#include "ryx_kimage.h"
#include "ryx_warp.h"

namespace {

std::vector<double> Rectifying(int w, int h) {
  // Rotation by 0.9 degrees, 1% zoom, a little perspective and shift.
  const double a = 0.9 * M_PI / 180.0, c = std::cos(a) * 1.01, s = std::sin(a) * 1.01;
  const double cx = w / 2.0, cy = h / 2.0, px = 1.5e-5, py = -1e-5;
  std::vector<double> m = {c, -s, cx - c * cx + s * cy + 1.3, s, c, cy - s * cx - c * cy - 0.7, px, py, 1.0};
  const double wc = px * cx + py * cy + 1.0;
  for (double& v : m) v /= wc;
  return m;
}

// Smooth texture with edges, so both warps see realistic content.
std::vector<uint8_t> Scene(int w, int h) {
  return ryxbench::WaveTexture(
      w, h, [](double v, int x, int y) { return static_cast<uint8_t>(v + ((x / 40 + y / 30) & 1) * 20); });
}

void BM_RyxWarpPerspective(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  std::vector<uint8_t> in = Scene(w, h), out(in.size());
  KImage src{}, dst{};
  src.format = dst.format = 9;
  src.width = dst.width = w;
  src.height = dst.height = h;
  src.data[0] = in.data();
  dst.data[0] = out.data();
  src.stride[0] = dst.stride[0] = w;
  const std::vector<double> H = Rectifying(w, h);
  for (auto _ : st) {
    const int status = ryxWarpPerspective(&src, StruWarpMatSize{3, 3}, H.data(), &dst, 0);
    if (status != 0) st.SkipWithError("warp failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

void BM_OpenCvWarpPerspective(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  std::vector<uint8_t> in = Scene(w, h);
  const cv::Mat src(h, w, CV_8UC1, in.data());
  cv::Mat dst(h, w, CV_8UC1);
  std::vector<double> H = Rectifying(w, h);
  const cv::Mat M(3, 3, CV_64F, H.data());
  cv::setNumThreads(1);  // one core, like the warp it is compared with
  for (auto _ : st) {
    cv::warpPerspective(src, dst, M, src.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

}  // namespace

BENCHMARK(BM_RyxWarpPerspective)->Args({360, 270})->Args({480, 204});
BENCHMARK(BM_OpenCvWarpPerspective)->Args({360, 270})->Args({480, 204});
