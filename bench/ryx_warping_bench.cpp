// The pair warp for tilted mounting angles at depth sizes: the rectifying
// warp (bilinear) and the depth warp back (nearest), on the calling thread
// and on a four-thread worker pool, the job-pool form, and OpenCV's
// inverse-map warpPerspective on one thread beside them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ryx_bench_support.h"
#include "ryx_threadpool.h"
#include "ryx_warping.h"

namespace {

// Destination-to-source map: rotation by 20 degrees about the centre with a
// little zoom and perspective, as a residual mounting angle gives.
std::vector<double> Tilt(int w, int h) {
  const double a = 20.0 * M_PI / 180.0, c = std::cos(a) * 0.92, s = std::sin(a) * 0.92;
  const double cx = w / 2.0, cy = h / 2.0;
  return {c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy, 2e-5, -1e-5, 1.0};
}

// Nowhere 0, which the warps take for "no data".
std::vector<uint8_t> Scene(int w, int h) {
  return ryxbench::WaveTexture(w, h, [](double v, int, int) { return static_cast<uint8_t>(1 + v * 0.9); });
}

ryxCvVer_3_0_2301_KuzoThreadPool* SharedPool() {
  static std::unique_ptr<ryxCvVer_3_0_2301_KuzoThreadPool> pool(
      ryxCvVer_3_0_2301_KuzoThreadPool::create(4, nullptr, 0, "calib_preview", 0, 0, 0));
  return pool.get();
}

// range(2): interpolation (0 bilinear, 1 nearest).
void RunTilt(benchmark::State& st, ryxCvVer_3_0_2301_KuzoThreadPool* pool) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const int interp = static_cast<int>(st.range(2));
  const std::vector<uint8_t> in = Scene(w, h);
  std::vector<uint8_t> out(in.size());
  const std::vector<double> M = Tilt(w, h);
  for (auto _ : st) {
    if (warping_process_tilt(in.data(), w, h, M.data(), w, h, out.data(), 0, interp, pool) != 0)
      st.SkipWithError("warp failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

void BM_WarpingProcessTilt(benchmark::State& st) { RunTilt(st, nullptr); }
// Four worker threads: no single-threaded peer.
void BM_WarpingProcessTiltPool(benchmark::State& st) { RunTilt(st, SharedPool()); }

void BM_WarpingProcessJobPool(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const std::vector<uint8_t> in = Scene(w, h);
  std::vector<uint8_t> out(in.size());
  const std::vector<double> M = Tilt(w, h);
  for (auto _ : st) {
    if (warping_process(in.data(), w, h, M.data(), w, h, out.data()) != 0) st.SkipWithError("warp failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

void BM_OpenCvInverseWarp(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const int flags = (st.range(2) ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP;
  std::vector<uint8_t> in = Scene(w, h);
  const cv::Mat src(h, w, CV_8UC1, in.data());
  cv::Mat dst(h, w, CV_8UC1);
  std::vector<double> M = Tilt(w, h);
  const cv::Mat H(3, 3, CV_64F, M.data());
  cv::setNumThreads(1);
  for (auto _ : st) {
    cv::warpPerspective(src, dst, H, src.size(), flags, cv::BORDER_CONSTANT, 0);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * w * h);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "nearest"})->Args({360, 270, 0})->Args({360, 270, 1})->Args({420, 236, 0});
}

}  // namespace

BENCHMARK(BM_WarpingProcessTilt)->Apply(Cases);
BENCHMARK(BM_WarpingProcessTiltPool)->Apply(Cases);
BENCHMARK(BM_WarpingProcessJobPool)->ArgNames({"w", "h"})->Args({360, 270});
BENCHMARK(BM_OpenCvInverseWarp)->Apply(Cases);
