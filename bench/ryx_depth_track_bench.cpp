// One tracked processing call's work on the caller's thread, at two depth
// sizes and in both output modes: tracking followed by the 3x3 median and the
// domain-transform filter, or tracking followed by the radius-2 box blur and
// the self-guided filter. The published result comes from one dense pass over
// a natural scene.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ryx_boxblur.h"
#include "ryx_depth_track.h"
#include "ryx_image.h"
#include "ryx_test_library_image.h"
#include "ryx_test_support.h"

namespace {

// Main image (luma and interleaved chroma) and a depth-like target at w x h.
struct SceneFrame {
  ryxtest::OwnedImage guideImage, targetImage, confImage;
  KImage& guide = guideImage.im;
  KImage& target = targetImage.im;
  KImage& conf = confImage.im;
  bool ok = false;
  SceneFrame(int w, int h) : guideImage(KImage{}), targetImage(KImage{}), confImage(KImage{}) {
    const std::string dir = ryxtest::SharedDir() + "/data/stereo/middlebury/teddy/";
    const cv::Mat colour = cv::imread(dir + "imL.png", cv::IMREAD_COLOR);
    const cv::Mat disp = cv::imread(dir + "groundtruth.png", cv::IMREAD_GRAYSCALE);
    if (colour.empty() || disp.empty()) return;
    cv::Mat c, d, yuv;
    cv::resize(colour, c, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::resize(disp, d, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(c, yuv, cv::COLOR_BGR2YCrCb);
    guideImage = ryxtest::OwnedImage(w, h, RYX_NV21);
    targetImage = ryxtest::OwnedImage(w, h, RYX_GRAY);
    confImage = ryxtest::OwnedImage(w, h, RYX_S32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const cv::Vec3b p = yuv.at<cv::Vec3b>(y, x);
        guide.data[0][y * guide.stride[0] + x] = p[0];
        if (!(y & 1)) guide.data[1][(y / 2) * guide.stride[1] + x] = p[(x & 1) ? 2 : 1];
        const uint8_t t = d.at<uint8_t>(y, x);
        target.data[0][y * target.stride[0] + x] = t;
        reinterpret_cast<int32_t*>(conf.data[0] + y * conf.stride[0])[x] = t ? 16384 : 0;
      }
    ok = true;
  }
};

void BM_TrackedCall(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const bool guidedMode = state.range(2) != 0;
  SceneFrame f(w, h);
  if (!f.ok) {
    state.SkipWithError("scene images not found");
    return;
  }
  BilateralSolverTemporally* holder = BGrid_temporally_filter_Init(nullptr, nullptr);
  RYX_DualCamera_DsDepth_init(holder, nullptr, f.guide, 0, 0);
  KImage unused{};
  RYX_DualCamera_DsDepth_solver(holder, nullptr, f.target, f.conf, unused, 1, 0);
  TemporalSolverSlot* slot = BGrid_temporally_filter_GetDepthEngine(holder, 0);
  if (!slot) {
    state.SkipWithError("nothing published");
    BGrid_temporally_filter_Uninit(holder);
    return;
  }
  ryxtest::OwnedImage outImage(w, h, RYX_GRAY), trackingImage(w, h, RYX_GRAY), fullImage(w, h, RYX_GRAY);
  ryxtest::OwnedImage halfAImage(w / 2, h / 2, RYX_GRAY), halfBImage(w / 2, h / 2, RYX_GRAY);
  KImage &out = outImage.im, &tracking = trackingImage.im, &full = fullImage.im;
  KImage &halfA = halfAImage.im, &halfB = halfBImage.im;
  int frame = 0, frame2 = 0, score = 100;
  for (auto _ : state) {
    if (guidedMode) {
      DepthTrack_process(nullptr, slot, f.guide, tracking, halfA, halfB, full, frame, frame2, score, 1, 0);
      ryxBoxBlur(&tracking, &out, 2);
      DepthFilter_process(nullptr, nullptr, f.guide, out, full);
    } else {
      DepthTrack_process(nullptr, slot, f.guide, out, halfA, halfB, full, frame, frame2, score, 0, 1);
    }
    benchmark::ClobberMemory();
  }
  state.counters["score"] = score;
  BGrid_temporally_filter_Uninit(holder);
}

}  // namespace

// Third argument: 0 median + domain transform, 1 box blur + guided filter.
BENCHMARK(BM_TrackedCall)
    ->Args({360, 270, 0})
    ->Args({420, 236, 0})
    ->Args({360, 270, 1})
    ->Args({420, 236, 1})
    ->Unit(benchmark::kMicrosecond);
