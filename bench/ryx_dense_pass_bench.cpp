// Dense pass at the 360x270 depth size on a natural image: grid build,
// bistochastisation, solve, the whole temporal pass, and OpenCV's fast
// bilateral solver on the same guide, target and confidence as the peer.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ryx_bgrid_temporally.h"
#include "ryx_cv_support.h"

namespace {

constexpr int kW = 360, kH = 270;

struct Scene {
  bool ok = false;
  cv::Mat nv21;      // kH * 3 / 2 rows: luma, then interleaved V/U
  cv::Mat bgr;       // the same pixels as the guide, for the peer
  cv::Mat target;    // 8-bit sparse depth, 0 = none
  cv::Mat conf;      // 32-bit confidences: 1 for none, 4096 for 255, else 16384
  cv::Mat confUnit;  // the confidences scaled to [0, 1] for the peer
  KImage guide{}, targetIm{}, confIm{};
};

cv::Mat ReadShared(const std::string& rel, int flags) {
  for (const std::string& base : {ryxtest::SharedDir() + "/stereo/", ryxtest::SharedDir() + "/data/stereo/"}) {
    if (!std::ifstream(base + rel).good()) continue;
    cv::Mat m = cv::imread(base + rel, flags);
    if (!m.empty()) return m;
  }
  return cv::Mat();
}

Scene& GetScene() {
  static Scene s = [] {
    Scene sc;
    cv::Mat left = ReadShared("middlebury/cones/imL.png", cv::IMREAD_COLOR);
    cv::Mat gt = ReadShared("middlebury/cones/groundtruth.png", cv::IMREAD_GRAYSCALE);
    if (left.empty() || gt.empty()) return sc;
    cv::Mat small, i420;
    cv::resize(left, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, i420, cv::COLOR_BGR2YUV_I420);
    sc.nv21 = cv::Mat(kH * 3 / 2, kW, CV_8UC1);
    std::memcpy(sc.nv21.data, i420.data, static_cast<size_t>(kW) * kH);
    const uint8_t* u = i420.data + kW * kH;
    const uint8_t* v = u + (kW / 2) * (kH / 2);
    uint8_t* vu = sc.nv21.data + kW * kH;
    for (int i = 0; i < (kW / 2) * (kH / 2); ++i) {
      vu[2 * i] = v[i];
      vu[2 * i + 1] = u[i];
    }
    cv::cvtColor(sc.nv21, sc.bgr, cv::COLOR_YUV2BGR_NV21);

    cv::resize(gt, sc.target, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
    std::mt19937 rng(1);
    sc.conf = cv::Mat(kH, kW, CV_32SC1);
    sc.confUnit = cv::Mat(kH, kW, CV_32FC1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t& t = sc.target.at<uint8_t>(y, x);
        if (rng() % 10 < 4) t = 0;  // the matcher leaves holes
        const int32_t c = t == 0 ? 1 : t == 255 ? 4096 : 16384;
        sc.conf.at<int32_t>(y, x) = c;
        sc.confUnit.at<float>(y, x) = static_cast<float>(c) / 16384.0f;
      }
    sc.guide.format = 18;
    sc.guide.width = kW;
    sc.guide.height = kH;
    sc.guide.data[0] = sc.nv21.data;
    sc.guide.data[1] = sc.nv21.data + kW * kH;
    sc.guide.stride[0] = sc.guide.stride[1] = kW;
    sc.targetIm = ryxtest::WrapMat(sc.target, RYX_GRAY);
    sc.confIm = ryxtest::WrapMat(sc.conf, RYX_S32);
    sc.ok = true;
    return sc;
  }();
  return s;
}

#define REQUIRE_SCENE(state, s)                          \
  Scene& s = GetScene();                                 \
  if (!s.ok) {                                           \
    state.SkipWithError("shared stereo data not found"); \
    return;                                              \
  }

// The solver's grid over the scene's guide, at the dense pass's sigmas.
void PrepareSolver(BilateralSolver& solver, const Scene& s) {
  solver.lambda = 1.0f;
  solver.grid->init_opt(s.guide, 16, 16, 8, nullptr);
}

void BM_GridBuild(benchmark::State& state) {
  REQUIRE_SCENE(state, s);
  BilateralGrid grid(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(grid.init_opt(s.guide, 16, 16, 8, nullptr));
  state.counters["vertices"] = grid.nVertices;
}
BENCHMARK(BM_GridBuild)->Unit(benchmark::kMillisecond);

void BM_Bistochastize(benchmark::State& state) {
  REQUIRE_SCENE(state, s);
  BilateralSolver solver(new BilateralGrid(nullptr));
  PrepareSolver(solver, s);
  for (auto _ : state) solver.bistochastize_opt(*solver.grid, 6);
}
BENCHMARK(BM_Bistochastize)->Unit(benchmark::kMillisecond);

void BM_Solve(benchmark::State& state) {
  REQUIRE_SCENE(state, s);
  BilateralSolver solver(new BilateralGrid(nullptr));
  PrepareSolver(solver, s);
  KImage unused{};
  for (auto _ : state) {
    state.PauseTiming();
    solver.bistochastize_opt(*solver.grid, 6);  // each solve consumes its system
    state.ResumeTiming();
    solver.solve_c1(s.targetIm, s.confIm, unused, nullptr);
  }
}
BENCHMARK(BM_Solve)->Unit(benchmark::kMillisecond);

void BM_TemporalDensePass(benchmark::State& state) {
  REQUIRE_SCENE(state, s);
  BilateralSolverTemporally* h = BGrid_temporally_filter_Init(nullptr, nullptr);
  KImage unused{};
  int frame = 0;
  for (auto _ : state) {
    RYX_DualCamera_DsDepth_init(h, nullptr, s.guide, frame, frame);
    RYX_DualCamera_DsDepth_solver(h, nullptr, s.targetIm, s.confIm, unused, frame, 0);
    benchmark::DoNotOptimize(BGrid_temporally_filter_GetDepthEngine(h, 0));
    ++frame;
  }
  BGrid_temporally_filter_Uninit(h);
}
BENCHMARK(BM_TemporalDensePass)->Unit(benchmark::kMillisecond);

// The temporal pass's grid sigmas, smoothness weight (1 against a full
// confidence on both sides: the library's 16384, the peer's 1), iteration
// limit (170) and relative residual (5e-5); the grid is rebuilt each time,
// as the pass rebuilds it each frame.
void BM_OpenCV_FastBilateralSolver(benchmark::State& state) {
  REQUIRE_SCENE(state, s);
  cv::setNumThreads(1);
  cv::Mat out;
  for (auto _ : state) {
    cv::Ptr<cv::ximgproc::FastBilateralSolverFilter> fbs =
        cv::ximgproc::createFastBilateralSolverFilter(s.bgr, 16, 16, 8, 1.0, 170, 5e-5);
    fbs->filter(s.target, s.confUnit, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCV_FastBilateralSolver)->Unit(benchmark::kMillisecond);

// The small-value clean-up on a vector whose first half is zero: one forward
// pass, not a search per element.
void BM_ZeroProcess(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BilateralSolver solver(nullptr);
  VectorXf x(n, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < n; ++i) x.m_pfdata[i] = i < n / 2 ? 0.0f : 1.0f + (i & 7);
    state.ResumeTiming();
    solver.ZeroProcess(x);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_ZeroProcess)->RangeMultiplier(4)->Range(1 << 10, 1 << 17)->Complexity(benchmark::oN);

}  // namespace
