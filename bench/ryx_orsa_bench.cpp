// The a-contrario filter on 200 matches of which 30% are wrong, in the
// normalised coordinates the rectification estimate hands over.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "ryx_orsa.h"

namespace {

// Two pinhole cameras 6 cm apart (focal 320 px, 360x270 image); a wrong
// match gets a random right point.
std::vector<Match> Scene(int n, double outlierShare, uint32_t seed, float& logalpha0) {
  const int w = 360, h = 270;
  const double f = 320, cx = w * 0.5, cy = h * 0.5, tx = -0.06, a = 0.015;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(2, w - 2), uy(2, h - 2), uz(0.5, 5), noise(-0.3, 0.3), u01(0, 1);
  const float s = 1.0f / std::sqrt(static_cast<float>(w * h));
  std::vector<Match> m;
  while (static_cast<int>(m.size()) < n) {
    const double u = ux(rng), v = uy(rng), z = uz(rng);
    const double X = z * (u - cx) / f, Y = z * (v - cy) / f;
    // Rotation by a about the vertical axis, then the baseline.
    const double Xr = std::cos(a) * X + std::sin(a) * z + tx, Zr = -std::sin(a) * X + std::cos(a) * z;
    double xR = f * Xr / Zr + cx + noise(rng), yR = f * Y / Zr + cy + noise(rng);
    if (u01(rng) < outlierShare) {
      xR = ux(rng);
      yR = uy(rng);
    }
    if (xR < 0 || xR >= w || yR < 0 || yR >= h) continue;
    m.push_back({s * static_cast<float>(u - cx), s * static_cast<float>(v - cy), s * static_cast<float>(xR - cx),
                 s * static_cast<float>(yR - cy)});
  }
  logalpha0 = 0.5f * std::log10(static_cast<float>(w * w + h * h) / static_cast<float>(w * h)) + 0.30103f;
  return m;
}

void BM_orsa(benchmark::State& state) {
  float logalpha0 = 0;
  const std::vector<Match> matches = Scene(200, 0.3, 7u, logalpha0);
  const int ntrial = static_cast<int>(state.range(0));
  std::vector<unsigned long> inliers;
  float errorMax = 0;
  ryxRectifBase::AMatrix<float> F;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orsa(matches, ntrial, 2, false, logalpha0, inliers, errorMax, F));
  }
  state.counters["inliers"] = static_cast<double>(inliers.size());
}

}  // namespace

// 10 trials is the self-calibration pass's call.
BENCHMARK(BM_orsa)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
