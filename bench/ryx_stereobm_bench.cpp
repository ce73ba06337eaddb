// Census block matcher at the depth size beside OpenCV's block matchers on
// the same rectified pair (Middlebury cones, area-resized to 360x270) and
// the same disparity range and window. OpenCV runs on one thread, like the
// matcher; its block matchers need a multiple of 16 disparities, so the
// ranges are multiples of 16. The census matcher's every-other-row form
// (which the sparse pass uses above 16 disparities) has no OpenCV twin.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ryx_cv_support.h"
#include "ryx_test_matcher.h"

namespace {

constexpr int kW = 360, kH = 270, kWindow = 13;

// The pair, or null with the benchmark marked as skipped when it is missing.
const ryxtest::GrayPair* RectifiedPairOrSkip(benchmark::State& state) {
  static const ryxtest::GrayPair pair = ryxtest::LoadMiddleburyPair("cones", kW, kH, false);
  if (!pair.ok) state.SkipWithError("Middlebury cones pair not found");
  return pair.ok ? &pair : nullptr;
}

using ryxtest::WrapMat;

// In the Middlebury pair a left pixel matches further left in the right
// image, so the range starts at 0 (the sparse pass searches the other way,
// at the same cost).
void RunCensus(benchmark::State& state, bool everyOtherRow) {
  const ryxtest::GrayPair* pair = RectifiedPairOrSkip(state);
  if (!pair) return;
  const int n = static_cast<int>(state.range(0));
  ryxtest::LiveMatcher m(0, n, kWindow);
  stStereoBMPara& p = m.p;
  KImage l = WrapMat(pair->left, RYX_GRAY), r = WrapMat(pair->right, RYX_GRAY);
  cv::Mat disp(kH, kW, CV_16S);
  KImage d = WrapMat(disp, RYX_S16);
  int rc = ryx_StereoBM_opt(p, &l, &r, &d, nullptr, everyOtherRow);  // first call allocates
  for (auto _ : state) {
    rc = ryx_StereoBM_opt(p, &l, &r, &d, nullptr, everyOtherRow);
    benchmark::DoNotOptimize(disp.data);
  }
  if (rc != 0) state.SkipWithError("matcher failed");
  state.counters["valid%"] = 100.0 * cv::countNonZero(disp != -32000) / (kW * kH);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_CensusStereoBM(benchmark::State& state) { RunCensus(state, false); }
void BM_CensusStereoBMEveryOtherRow(benchmark::State& state) { RunCensus(state, true); }

// One of OpenCV's matchers on one thread over the pair.
template <typename Matcher>
void RunOpenCv(benchmark::State& state, const ryxtest::GrayPair& pair, Matcher& matcher) {
  cv::setNumThreads(1);
  cv::Mat disp;
  for (auto _ : state) {
    matcher->compute(pair.left, pair.right, disp);
    benchmark::DoNotOptimize(disp.data);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_OpenCVStereoBM(benchmark::State& state) {
  const ryxtest::GrayPair* pair = RectifiedPairOrSkip(state);
  if (!pair) return;
  auto bm = cv::StereoBM::create(static_cast<int>(state.range(0)), kWindow);
  bm->setMinDisparity(0);
  bm->setUniquenessRatio(15);
  RunOpenCv(state, *pair, bm);
}

void BM_OpenCVStereoSGBM(benchmark::State& state) {
  const ryxtest::GrayPair* pair = RectifiedPairOrSkip(state);
  if (!pair) return;
  auto sgbm = cv::StereoSGBM::create(0, static_cast<int>(state.range(0)), kWindow);
  sgbm->setUniquenessRatio(15);
  RunOpenCv(state, *pair, sgbm);
}

void Ranges(benchmark::internal::Benchmark* b) {
  b->ArgName("ndisp")->Arg(16)->Arg(32)->Arg(48)->Arg(64)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CensusStereoBM)->Apply(Ranges);
BENCHMARK(BM_CensusStereoBMEveryOtherRow)->Apply(Ranges);
BENCHMARK(BM_OpenCVStereoBM)->Apply(Ranges);
BENCHMARK(BM_OpenCVStereoSGBM)->Apply(Ranges);

}  // namespace
