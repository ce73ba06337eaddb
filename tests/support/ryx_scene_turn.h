// The synthetic scene's engine at any of the preview sizes, its worker turned
// by hand, and the stages of one worker turn callable one by one with the
// arguments the turn gives them: the sparse pass, the self-calibration inside
// it (estimate, state save and warp), the dense pass, and the processing
// call; also the pieces of a frame that an OpenCV pipeline does as well (the
// table remap, the warp, the matcher, the dense pass and the output filter).
// Shared by the allocation-budget test and the benchmarks.
#pragma once

#include <cstring>

#include "ryx_bgrid_temporally.h"
#include "ryx_depth_engine_internal.h"
#include "ryx_depth_test_seams.h"
#include "ryx_dualcam_depth.h"
#include "ryx_distortion.h"
#include "ryx_dt_filter.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_filter.h"
#include "ryx_resize.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_selfcalib_types.h"
#include "ryx_stereo_setup.h"
#include "ryx_stereobm.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"

namespace ryxtest {

inline EngineSetup SceneSetupFor(int previewW, int previewH) {
  EngineSetup s;
  s.previewW = previewW;
  s.previewH = previewH;
  const DepthSize d = DepthSizeFor(previewW, previewH);
  s.blob = CalibBlob(SceneCalibFieldsFor(previewW, previewH, d.w, d.h), 888);
  return s;
}

inline SceneSpec SceneSpecAt(DepthSize d) {
  SceneSpec spec;
  spec.width = d.w;
  spec.height = d.h;
  return spec;
}

// After construction one frame has been handed over, matched, refined and
// published (ok() says so). The library logs; callers silence it.
class SceneTurnEngine {
 public:
  SceneTurnEngine(int previewW, int previewH)
      : in_(SceneSetupFor(previewW, previewH)),
        engine_(in_),
        scene_(SceneSpecAt(in_.depth)),
        frame_(scene_),
        previewW_(previewW),
        previewH_(previewH) {
    if (in_.tableStatus != 0 || engine_.initStatus() != 0) return;
    if (Process() != 0 || !ryxdepthtest::WorkerTurn(h()) || Process() != 0) return;
    ok_ = e()->iSparseOk == 1 && e()->pLastDenseSlot != nullptr;
  }

  bool ok() const { return ok_; }
  void* h() const { return engine_.handle(); }
  StruHandleEngine* hd() const { return engine_.hd(); }
  StruDepthEngine* e() const { return engine_.e(); }
  StruDualcamDepth* d() const { return hd()->pDualcamdepth; }
  DepthSize depth() const { return in_.depth; }
  Frame& frame() { return frame_; }

  // Every call tracked and filtered by the median and the domain transform
  // (the short-interval mode), or the engine's own choice.
  void SetShortInterval(bool on) {
    e()->iSlowSeen = on ? 1 : 0;
    e()->iTooSlow = on ? 1 : 0;
  }

  int Process() {
    KDCB_DEPTH_INPUT_PARAM p = InputAt(previewW_ / 2, previewH_ / 2);
    int upd = 0;
    return KUZO_Dualcam_depth_process_preview(h(), frame_.L.k(), frame_.R.k(), frame_.out.k(), &p, &upd, nullptr);
  }

  // The frame the caller handed over stays in the engine's images; marking
  // it new again with the sparse pass due gives the worker the same full
  // turn every time.
  void HandOverAgain() {
    e()->iFrameSp = e()->iFrameCount;
    e()->iSparseTaken = 0;
    e()->iNewFrame = 1;
  }

  // One full worker turn; true when the sparse pass ran on this frame.
  bool Turn() {
    HandOverAgain();
    return ryxdepthtest::WorkerTurn(h()) && e()->iLastSp == e()->iFrameSp;
  }

  int SparsePass() {
    SelfCalibInputParam sp = ryxdepth::SparseInputOf(e(), e()->iFrameSp);
    int hundred = 100, zero = 0;
    return RYX_DualCamera_RectifyAndSpDepth(h(), sp, 0, 0, nullptr, nullptr, e()->pRyxDepth, e()->pRyxConf, nullptr,
                                            hundred, zero);
  }

  // The work planes as the sparse pass turns its input into them; the
  // self-calibration stages start from them (the estimate writes into them).
  int RestoreWorkPlanes() {
    const int turn = ryxdepth::TurnIntoWork(e()->camera_structure);
    const int a = ryxdepth::TurnPlane(e()->pImgLSrc, d()->imgL4SpDepth, turn);
    const int b = ryxdepth::TurnPlane(e()->pImgRSrc, d()->imgR4SpDepth, turn);
    return a != 0 ? a : b;
  }

  // Estimate, state save and warp, as the sparse pass calls them.
  int SelfCalib() {
    std::memset(&params_, 0, sizeof params_);
    params_.srcWidthL = params_.srcWidthR = d()->imgL4SpDepth.width;
    params_.srcHeightL = params_.srcHeightR = d()->imgR4SpDepth.height;
    params_.camera_structure = e()->camera_structure;
    params_.warpMode = 2;
    params_.antiShakeMode = e()->anti_shake_mode.load();
    return rectifyImage(&d()->imgL4SpDepth, &d()->imgR4SpDepth, e()->pCalibData, e()->pCalibState, e()->pfDistortLUT,
                        ryxdepth::IsRightAngle(e()->camera_structure) ? d()->imgL4SpDepth : d()->imgRectL,
                        d()->imgRectR, params_, hd()->pSelfcalibengine, e()->pCalibInfo);
  }
  // The last two steps of SelfCalib again, on the record it left.
  int SaveState() { return RYX_SaveSelfCalibration(hd()->pSelfcalibengine->pEngine, e()->pCalibState); }
  int Warp() { return RYX_RectifyPreview(hd()->pSelfcalibengine->pEngine, &params_, hd()->pSelfcalibengine->dumpCtrl); }

  int DensePass() {
    BilateralSolverTemporally* solver = nullptr;
    if (dualCam_getDsHandle(e()->pDualcamDepth, &solver) != 0 || !solver) return -1;
    const int f = e()->iFrameSp;
    const int a = RYX_DualCamera_DsDepth_init(solver, nullptr, e()->pImgLGuide, f, f);
    const int b =
        RYX_DualCamera_DsDepth_solver(solver, nullptr, e()->pRyxDepth, e()->pRyxConf, e()->pRyxDepthOut, f, e()->iFastBlend);
    return a != 0 ? a : b;
  }

  // The estimate's first step: the auxiliary work plane through the
  // engine's distortion table, into `dst` (work width x height bytes).
  int RemapAux(uint8_t* dst) {
    const StruSelfCalibEngine* c = hd()->pSelfcalibengine->pEngine;
    const KImage& aux = d()->imgR4SpDepth;
    return ryx_remap_bilinear_u8_bilinear(aux.data[0], dst, c->pLutX, c->pLutY, 0, aux.height, aux.width, aux.height);
  }

  // The census matcher over the range and row mode of the last sparse pass,
  // on the pass's rectified pair, into the pass's disparity image.
  int Match() {
    stStereoBMPara& bm = d()->sBMPara;
    KImage& rectMain = ryxdepth::IsRightAngle(e()->camera_structure) ? d()->imgL4SpDepth : d()->imgRectL;
    return ryx_StereoBM_opt(bm, &rectMain, &d()->imgRectR, &d()->disparity, &d()->conf8U,
                            bm.numberOfDisparities > 16);
  }

  // The filter of a short-interval processing call on `out` (depth size):
  // at half size (full size at width 420) a 3 x 3 median and the domain
  // transform, then back.
  int FilterOutput(KImage& out) {
    StruDtData* share = BGrid_GetShareMem(e()->pLastDenseSlot, nullptr);
    if (!share) return -1;
    StruMemPool* pool = hd()->pPoolSolver;
    if (out.width == 420) {
      KImage& full = e()->pImgFull;
      if (ryxMedianBlur3x3(&out, &full) != 0) return -1;
      const int st = filter_dt(nullptr, pool, full, 8.0f, 8.0f, 1, share, 1);
      for (int y = 0; y < out.height; ++y)
        std::memcpy(out.data[0] + y * out.stride[0], full.data[0] + y * full.stride[0], out.width);
      return st;
    }
    if (ryxResize(&out, &e()->pImgHalf1, 2) != 0 || ryxMedianBlur3x3(&e()->pImgHalf1, &e()->pImgHalf2) != 0) return -1;
    const int st = filter_dt(nullptr, pool, e()->pImgHalf2, 8.0f, 8.0f, 1, share, 0);
    return st != 0 ? st : ryxResize(&e()->pImgHalf2, &out, 2);
  }

  int NumDisparities() const { return hd()->pDualcamdepth->sBMPara.numberOfDisparities; }

 private:
  const ScopedWorkerAutostart manual_{false};
  const ScopedSparsePass realSparse_{nullptr};
  EngineInputs in_;
  Engine engine_;
  StereoScene scene_;
  Frame frame_;
  int previewW_, previewH_;
  bool ok_ = false;
  Ryx_rectifyParasPreview_in params_{};
};

}  // namespace ryxtest
