// Keypoint detection and grid selection on a natural image of the depth size.
#include <benchmark/benchmark.h>

#include <vector>

#include "ryx_bench_support.h"
#include "ryx_fasthessian.h"

namespace {

void BM_surf_process(benchmark::State& state) {
  const int w = 360, h = 270;
  const cv::Mat src = ryxbench::TeddyOrSkip(state, w, h);
  if (src.empty()) return;
  // The pixels are copied into a packed buffer of w * h bytes, and the integral image gets one int
  // for each of them.
  std::vector<unsigned char> image(src.data, src.data + static_cast<size_t>(w) * h);
  std::vector<int> integral(image.size());
  std::vector<Ipoint> points, selected;
  size_t kept = 0;
  for (auto _ : state) {
    // Emptying the list keeps selections from piling up over iterations. clear() keeps the
    // capacity, so later rounds can reuse the memory.
    selected.clear();
    benchmark::DoNotOptimize(surf_process(image.data(), integral.data(), w, h, w, points, 1, 4, 2, 50000.0f,
                                          &selected));
    kept = selected.size();
  }
  // Both counters describe the last call only.
  state.counters["points"] = static_cast<double>(points.size());
  state.counters["selected"] = static_cast<double>(kept);
}

}  // namespace

BENCHMARK(BM_surf_process)->Unit(benchmark::kMicrosecond);
