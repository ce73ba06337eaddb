// What one preview frame costs: the worker's sparse pass (self-calibration,
// rectification, census matching, depth coding, warp back) and dense pass on
// the handed-over frame, then the caller's processing call that tracks the
// fresh dense result to the frame and filters it. The misaligned synthetic
// 360x270 pair with a real worker turn driven on this thread. Beside it an
// OpenCV pipeline on the same pixels: remap of both views, StereoBM over the
// disparity range the library's pass searched, the fast bilateral solver at
// the same grid, and the 3x3 median plus domain-transform filter. The OpenCV
// side does no self-calibration and no tracking, so its peer is the same work
// on our side: the distortion-table remap of the auxiliary view, the warp of
// the last estimate, the census matcher over the pass's range, the dense
// pass on a depth coded once, and the output filter on a tracked depth; the
// full turn and call stand alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <vector>

#include "ryx_alloc_counter.h"
#include "ryx_bench_support.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_scene_turn.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"

namespace {

using ryxbench::QuietStdout;
using ryxtest::kSceneH;
using ryxtest::kSceneW;
constexpr int kW = kSceneW, kH = kSceneH;

const ryxtest::StereoScene& SharedScene() {
  static const ryxtest::StereoScene scene{ryxtest::SceneSpec{}};
  return scene;
}

ryxtest::EngineSetup SceneSetup() { return ryxtest::SceneEngineSetup(); }

// An engine initialised for a 4000x3000 preview (depth size 360x270) with
// the scene's calibration, its worker driven by hand, after one frame has
// been handed over, matched, refined and published.
struct Engine {
  const ryxtest::ScopedWorkerAutostart manual{false};
  const ryxtest::ScopedSparsePass realSparse{nullptr};
  ryxtest::EngineInputs in{SceneSetup()};
  ryxtest::Engine engine{in};
  ryxtest::Frame frame{SharedScene()};
  void* h = engine.handle();
  StruHandleEngine* hd = engine.hd();
  StruDepthEngine* e = engine.e();
  bool ok = false;

  Engine() {
    if (in.tableStatus != 0 || engine.initStatus() != 0) return;
    QuietStdout quiet;
    if (Process() != 0 || !ryxdepthtest::WorkerTurn(h) || Process() != 0) return;
    ok = e->iSparseOk == 1 && e->pLastDenseSlot != nullptr;
    // Every call tracked and filtered by the median and the domain
    // transform, so each frame does the same caller-thread work.
    e->iSlowSeen = 1;
    e->iTooSlow = 1;
  }

  int Process() {
    KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(2000, 1500);
    int upd = 0;
    return KUZO_Dualcam_depth_process_preview(h, frame.L.k(), frame.R.k(), frame.out.k(), &in, &upd, nullptr);
  }

  // The frame the caller handed over stays in the engine's images; marking
  // it new again (as a hand-over would, with the sparse pass due) gives the
  // worker the same full turn every time.
  void HandOverAgain() {
    e->iFrameSp = e->iFrameCount;
    e->iSparseTaken = 0;
    e->iNewFrame = 1;
  }

  int MinDisparity() const { return hd->pDualcamdepth->sBMPara.minDisparity; }
  int NumDisparities() const { return hd->pDualcamdepth->sBMPara.numberOfDisparities; }
};

void BM_RyxPreviewFrame(benchmark::State& state) {
  Engine eng;
  if (!eng.ok) {
    state.SkipWithError("engine did not publish a dense result");
    return;
  }
  int status = 0;
  long turnBlocks = 0, callBlocks = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      eng.HandOverAgain();
      const ryxtest::AllocCounter turn;
      // The sparse pass ran when it recorded this frame as its last.
      if (!ryxdepthtest::WorkerTurn(eng.h) || eng.e->iLastSp != eng.e->iFrameSp) status = -1;
      turnBlocks += turn.Blocks();
      const ryxtest::AllocCounter call;
      status |= eng.Process();
      callBlocks += call.Blocks();
      benchmark::DoNotOptimize(eng.frame.out.im.data[0][0]);
    }
  }
  if (status != 0) state.SkipWithError("a worker turn or processing call failed");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["allocs/turn"] = iterations > 0 ? turnBlocks / iterations : 0;
  state.counters["allocs/call"] = iterations > 0 ? callBlocks / iterations : 0;
  state.counters["ndisp"] = eng.NumDisparities();
  state.counters["everyOtherRow"] = eng.NumDisparities() > 16 ? 1 : 0;
  state.counters["depth%"] = 100.0 * cv::countNonZero(cv::Mat(kH, kW, CV_8U, eng.frame.out.im.data[0], eng.frame.out.im.stride[0])) /
                             (kW * kH);
}

void BM_RyxPreviewFrameSameWork(benchmark::State& state) {
  QuietStdout quiet;
  ryxtest::SceneTurnEngine eng(4000, 3000);  // depth size kW x kH
  // The record of one estimate for the warp, and the sparse depth it led to.
  if (!eng.ok() || !eng.Turn() || eng.RestoreWorkPlanes() != 0 || eng.SelfCalib() != 0) {
    state.SkipWithError("engine did not publish a dense result");
    return;
  }
  // The filter's input: the depth a short-interval call tracked to the frame
  // (the slice that the OpenCV solver's output stands for).
  eng.SetShortInterval(true);
  if (eng.Process() != 0) {
    state.SkipWithError("processing call failed");
    return;
  }
  KImage out = eng.frame().out.im;
  std::vector<uint8_t> tracked(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(&tracked[static_cast<size_t>(y) * out.width], out.data[0] + y * out.stride[0], out.width);
  std::vector<uint8_t> remapped(static_cast<size_t>(eng.d()->imgR4SpDepth.width) * eng.d()->imgR4SpDepth.height);
  int status = 0;
  for (auto _ : state) {
    status |= eng.RemapAux(remapped.data());
    status |= eng.Warp();
    status |= eng.Match();
    status |= eng.DensePass();
    for (int y = 0; y < out.height; ++y)
      std::memcpy(out.data[0] + y * out.stride[0], &tracked[static_cast<size_t>(y) * out.width], out.width);
    status |= eng.FilterOutput(out);
    benchmark::DoNotOptimize(out.data[0][0]);
  }
  if (status != 0) state.SkipWithError("a step failed");
  state.counters["ndisp"] = eng.NumDisparities();
  state.counters["everyOtherRow"] = eng.NumDisparities() > 16 ? 1 : 0;
  state.counters["depth%"] = 100.0 * cv::countNonZero(cv::Mat(kH, kW, CV_8U, out.data[0], out.stride[0])) / (kW * kH);
}

void BM_OpenCvPreviewFrame(benchmark::State& state) {
  // The disparity range comes from the library's own pass on this scene.
  int ryxMin = 0, ryxN = 0;
  {
    Engine eng;
    if (!eng.ok) {
      state.SkipWithError("engine did not publish a dense result");
      return;
    }
    ryxMin = eng.MinDisparity();
    ryxN = eng.NumDisparities();
  }
  cv::setNumThreads(1);
  const ryxtest::StereoScene& scene = SharedScene();
  const cv::Mat mainGray(kH, kW, CV_8U, const_cast<uint8_t*>(scene.imgL.data()));
  const cv::Mat auxGray(kH, kW, CV_8U, const_cast<uint8_t*>(scene.imgR.data()));
  cv::Mat nv21(kH * 3 / 2, kW, CV_8U, cv::Scalar(128)), guideBgr;
  mainGray.copyTo(nv21.rowRange(0, kH));
  cv::cvtColor(nv21, guideBgr, cv::COLOR_YUV2BGR_NV21);

  // Rectification maps: identity for the main view (where the library
  // applies its distortion table), the misalignment for the auxiliary one.
  const ryxtest::SceneMisalignment mis(kW, kH, ryxtest::kSceneFocal);
  cv::Mat mapMainX(kH, kW, CV_32F), mapMainY(kH, kW, CV_32F), mapAuxX(kH, kW, CV_32F), mapAuxY(kH, kW, CV_32F);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      mapMainX.at<float>(y, x) = static_cast<float>(x);
      mapMainY.at<float>(y, x) = static_cast<float>(y);
      double ax, ay;
      ryxtest::ApplyHomography(mis.m, x, y, ax, ay);
      mapAuxX.at<float>(y, x) = static_cast<float>(ax);
      mapAuxY.at<float>(y, x) = static_cast<float>(ay);
    }
  cv::Mat mainMap1, mainMap2, auxMap1, auxMap2;
  cv::convertMaps(mapMainX, mapMainY, mainMap1, mainMap2, CV_16SC2);
  cv::convertMaps(mapAuxX, mapAuxY, auxMap1, auxMap2, CV_16SC2);

  // The library reports a match to the right in the auxiliary view as a
  // negative disparity d in [minDisparity, minDisparity + n): the same search
  // on the mirrored pair covers [-(minDisparity + n - 1), -minDisparity],
  // widened to OpenCV's multiple of 16.
  const int nd = (ryxN + 15) / 16 * 16;
  const int minD = -(ryxMin + ryxN - 1);
  auto bm = cv::StereoBM::create(nd, 13);
  bm->setMinDisparity(minD);
  bm->setUniquenessRatio(15);
  bm->setTextureThreshold(10);

  cv::Mat rectMain, rectAux, flipMain, flipAux, disp, dispBack, target, valid, conf, dense, med, out;
  QuietStdout quiet;  // the solver prints its iteration count
  for (auto _ : state) {
    cv::remap(mainGray, rectMain, mainMap1, mainMap2, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(auxGray, rectAux, auxMap1, auxMap2, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::flip(rectMain, flipMain, 1);
    cv::flip(rectAux, flipAux, 1);
    bm->compute(flipMain, flipAux, disp);
    cv::flip(disp, dispBack, 1);
    // 8-bit target, and confidence 1 where matched, next to none elsewhere.
    valid = dispBack >= 16 * minD;
    dispBack.convertTo(target, CV_8U, 255.0 / (16.0 * (minD + nd)));
    target.setTo(0, ~valid);
    valid.convertTo(conf, CV_32F, (1.0 - 1.0 / 16384) / 255.0, 1.0 / 16384);
    auto fbs = cv::ximgproc::createFastBilateralSolverFilter(guideBgr, 16, 16, 8, 1.0, 170, 5e-5);
    fbs->filter(target, conf, dense);
    cv::medianBlur(dense, med, 3);
    cv::ximgproc::dtFilter(mainGray, med, out, 8.0, 8.0, cv::ximgproc::DTF_NC, 1);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["ndisp"] = nd;
  state.counters["depth%"] = 100.0 * cv::countNonZero(out) / (kW * kH);
}

}  // namespace

// No arguments on either side: both run the one 360x270 scene.
BENCHMARK(BM_RyxPreviewFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RyxPreviewFrameSameWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvPreviewFrame)->Unit(benchmark::kMillisecond);
