// Stereo setup at the depth size: the block-matching step of the sparse pass
// with the default search and with the ranges the estimate narrows it to,
// and the depth coding alone. Middlebury cones, area-resized to 360x270,
// with the views exchanged so that matches lie to the right in the second
// image, as in the sparse pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "ryx_dualcam_depth.h"
#include "ryx_dualcam_handle.h"
#include "ryx_stereo_setup.h"
#include "ryx_cv_support.h"
#include "ryx_test_support.h"

namespace {

constexpr int kW = 360, kH = 270;

const ryxtest::GrayPair& RectifiedPair() {
  static const ryxtest::GrayPair pair = ryxtest::LoadMiddleburyPair("cones", kW, kH, true);
  return pair;
}

using ryxtest::WrapMat;

// f 500, b 20: maxDisp 50, default search 56 disparities. Ranges: (0, 0)
// default; (-4, 5) 24 every other row; (3, 20) 32 every other row; (2, 6) 16.
void BM_DualCamStereoMatch(benchmark::State& state) {
  const ryxtest::GrayPair& pair = RectifiedPair();
  if (!pair.ok) {
    state.SkipWithError("Middlebury cones pair not found");
    return;
  }
  const int dmin = static_cast<int>(state.range(0)), dmax = static_cast<int>(state.range(1));
  StruHandleEngine h{};
  if (Dualcam_depth_init(&h.pDualcamdepth, &h) != 0) {
    state.SkipWithError("no depth object");
    return;
  }
  KImage l = WrapMat(pair.left, RYX_GRAY), r = WrapMat(pair.right, RYX_GRAY);
  cv::Mat depthMat(kH, kW, CV_8U), confMat(kH, kW, CV_32S);
  KImage depth = WrapMat(depthMat, RYX_GRAY), conf = WrapMat(confMat, RYX_S32);
  int iParam = 0;
  int rc = dualCamStereoMatch(&h, l, r, &depth, &conf, 0, dmin, dmax, 500.0f, 20.0f, iParam, 2, 0, nullptr);
  for (auto _ : state) {
    rc = dualCamStereoMatch(&h, l, r, &depth, &conf, 0, dmin, dmax, 500.0f, 20.0f, iParam, 2, 0, nullptr);
    benchmark::DoNotOptimize(depthMat.data);
  }
  if (rc != 0) state.SkipWithError("stereo match failed");
  state.counters["ndisp"] = h.pDualcamdepth->sBMPara.numberOfDisparities;
  state.counters["depth%"] = 100.0 * cv::countNonZero(depthMat) / (kW * kH);
  state.SetItemsProcessed(state.iterations() * kW * kH);
  dualCam_temporally_Uninit(h.pDualcamdepth->pTemporalSolver);
  Dualcam_depth_free(h.pDualcamdepth, nullptr);
}

// Inputs: 0 uniform in -40..1999; 1 like the live matcher's output (a
// quarter invalid, the rest in -48..431); 2 every int16 value at least once.
void FillDisparities(cv::Mat& disp, int input) {
  if (input == 0) {
    cv::randu(disp, cv::Scalar(-40), cv::Scalar(2000));
    return;
  }
  std::mt19937 g(7);
  int16_t* p = disp.ptr<int16_t>();
  const size_t n = disp.total();
  for (size_t k = 0; k < n; ++k) {
    if (input == 1) {
      p[k] = static_cast<int16_t>(g() % 4 == 0 ? -32000 : static_cast<int>(g() % 480) - 48);
    } else {
      // An odd step walks through all 65536 values before repeating.
      p[k] = static_cast<int16_t>(static_cast<int>((k * 40503u) & 0xFFFFu) - 32768);
    }
  }
}

void BM_DepthCoding(benchmark::State& state) {
  cv::Mat disp(kH, kW, CV_16S), depthMat(kH, kW, CV_8U);
  FillDisparities(disp, static_cast<int>(state.range(0)));
  KImage d = WrapMat(disp, RYX_S16), depth = WrapMat(depthMat, RYX_GRAY);
  for (auto _ : state) {
    convertDispS16ToDepthU8_opt(d, &depth, 2, 500.0f, 20.0f);
    benchmark::DoNotOptimize(depthMat.data);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

BENCHMARK(BM_DualCamStereoMatch)
    ->ArgNames({"dmin", "dmax"})
    ->Args({0, 0})
    ->Args({-4, 5})
    ->Args({3, 20})
    ->Args({2, 6})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthCoding)->ArgNames({"input"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
