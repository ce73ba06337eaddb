/*
 * Manages the dual-camera depth object and runs its sparse depth pass. Dualcam_depth_init sets the
 * object up on pools taken from the engine handle, and Dualcam_depth_free gives its images back to
 * the depth pool. RYX_DualCamera_RectifyAndSpDepth turns both pictures into a work orientation,
 * rectifies and matches them, then brings the depth back to the input orientation and derives the
 * confidence from it. The work images stay in the object between calls, so overlapping passes on
 * one object would overwrite each other's data.
 */
#include "ryx_dualcam_depth.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "hfbs.h"
#include "ryx_depth_timing.h"
#include "ryx_dualcam_handle.h"
#include "ryx_filter.h"
#include "ryx_log.h"
#include "ryx_saturate.h"
#include "ryx_status.h"
#include "ryx_stereo_setup.h"

namespace {

constexpr int kDeviceIdSize = 256;
// Range bounds beyond this are no estimate; far above any matchable disparity.
constexpr double kRangeLimit = 1.0e6;

// Timing group of the sparse pass, shared by every engine.
RyxTimingGroup g_sparseTiming;

void WriteTimingLine(const char* label, int64_t aUs, int64_t bUs, int line) {
  char text[256];
  // Passing the label through "%s" keeps a percent sign in it from being read as a format.
  formatSparseTimingLabel(text, 0, "%s", label);
  ryxTimingLine(g_sparseTiming, line, text, aUs, bUs);
}

void FreeIfPlane(StruMemPool* pool, KImage& im) {
  if (im.data[0]) ryxImageFreeToPool(pool, &im);
}

}  // namespace

namespace ryxdepth {

// Must stay the counterpart of TurnBack: for the same angle the two turns add up to 0 or 360. An
// angle of 90 gives 270 here and 90 there; angles outside the listed ranges, such as 30, are not
// turned.
int TurnIntoWork(int a) {
  if (a >= 45 && a <= 134) return 270;
  if (a >= 225 && a <= 314) return 90;
  if (a == 180) return 180;
  return 0;
}

int TurnBack(int a) {
  if (a >= 45 && a <= 134) return 90;
  if (a >= 225 && a <= 314) return 270;
  if (a == 180) return 180;
  return 0;
}

int TurnPlane(const KImage& src, KImage& dst, int turn) {
  if (turn != 0) return ryxRotate(&src, &dst, turn);
  if (!src.data[0] || !dst.data[0] || src.width != dst.width || src.height != dst.height) return kRyxBadArgument;
  // Only the pixel bytes of a row are copied, so the two strides may differ and row padding is
  // left alone.
  const int64_t rowBytes = static_cast<int64_t>(src.width) * ryxImageBpp(src.format);
  if (src.stride[0] < rowBytes || dst.stride[0] < rowBytes) return kRyxBadArgument;
  for (int y = 0; y < src.height; ++y)
    std::memmove(dst.data[0] + static_cast<int64_t>(y) * dst.stride[0],
                 src.data[0] + static_cast<int64_t>(y) * src.stride[0], static_cast<size_t>(rowBytes));
  return kRyxOk;
}

EstimateRange RangeFromEstimate(const Ryx_rectifyParasPreview_in& rec, int angle) {
  EstimateRange r{0, 0, 0.0f, 0};
  const double tx = rec.translationL2R[0], ty = rec.translationL2R[1];
  // For a right angle the larger translation component alone is the baseline; otherwise it is the
  // length of both. A translation of (3, 4) gives 4 in the first case and 5 in the second.
  const double g = IsRightAngle(angle) ? std::max(std::fabs(tx), std::fabs(ty)) : std::sqrt(tx * tx + ty * ty);
  r.baseline = ryxToFloatInf(g);

  // Rounding outward keeps the whole estimate inside the integer range: -3.2 to 7.1 becomes -3 to
  // 8. An unusable estimate leaves both bounds at 0.
  const double lo = std::floor(rec.disparityMin), hi = std::ceil(rec.disparityMax);
  const bool usable = std::fabs(lo) <= kRangeLimit && std::fabs(hi) <= kRangeLimit;  // false for NaN
  if (usable) {
    r.dmin = static_cast<int>(lo);
    r.dmax = static_cast<int>(hi);
  }
  // This only logs. A usable range such as -40 to 10 is reported here and still returned
  // unchanged.
  if (!usable || r.dmin < -32 || r.dmax > 32)
    ryxLogE("KDCDP --- sRctfyPara.disparityMin:%f,sRctfyPara.disparityMax:%f end! \n", rec.disparityMin,
            rec.disparityMax);

  r.focalBaseline = ryxSatTruncToI32(rec.focalLength * static_cast<double>(r.baseline));
  return r;
}

}  // namespace ryxdepth

int Dualcam_depth_init(StruDualcamDepth** ppDepth, void* handle) {
  // A null result pointer counts as success and nothing is allocated.
  if (!ppDepth) return kRyxOk;
  *ppDepth = nullptr;
  if (!handle) return kRyxBadArgument;
  StruHandleEngine* h = static_cast<StruHandleEngine*>(handle);
  auto* d =
      ryxAllocThroughSeam([] { return static_cast<StruDualcamDepth*>(std::calloc(1, sizeof(StruDualcamDepth))); });
  if (!d) return kRyxNoMemory;
  // calloc leaves every image without plane, the matcher without buffers and
  // the hierarchical solvers null.
  d->handle = handle;
  d->pPoolSolver = h->pPoolSolver;
  d->pPoolDepth = h->pPoolDepth;
  d->deviceId = ryxAllocThroughSeam([] { return static_cast<uint8_t*>(std::calloc(kDeviceIdSize, 1)); });
  // The solver is not attempted when the id buffer is missing, so the failure branch below has no
  // solver to release.
  d->pTemporalSolver = d->deviceId ? BGrid_temporally_filter_Init(nullptr, h->pPoolSolver) : nullptr;
  if (!d->deviceId || !d->pTemporalSolver) {
    std::free(d->deviceId);
    std::free(d);
    return kRyxNoMemory;
  }
  *ppDepth = d;
  return kRyxOk;
}

// Does not release pTemporalSolver. It has its own path through dualCam_temporally_Uninit, so a
// caller needs the pointer from dualCam_getDsHandle before d is freed here.
void Dualcam_depth_free(StruDualcamDepth* d, void* /*unused*/) {
  if (!d) return;
  for (HFBS*& slot : d->pHFBS) {
    delete slot;
    slot = nullptr;
  }
  std::free(d->deviceId);
  d->deviceId = nullptr;
  StruMemPool* pool = d->pPoolDepth;
  for (KImage* im : {&d->imgRectL, &d->imgRectR, &d->imgL4SpDepth, &d->imgR4SpDepth, &d->imgSpDepth, &d->imgConf})
    FreeIfPlane(pool, *im);
  // These two images are released only while iBuffersMade is set, unlike those above, which are
  // judged by their planes alone.
  if (d->iBuffersMade) {
    FreeIfPlane(pool, d->conf8U);
    FreeIfPlane(pool, d->disparity);
    d->iBuffersMade = 0;
  }
  FreeIfPlane(pool, d->sBMPara.left);
  FreeIfPlane(pool, d->sBMPara.right);
  ryxMemPoolFree(pool, d->sBMPara.buf);
  d->sBMPara.buf = nullptr;
  d->sBMPara.i_buf_size = 0;
  std::free(d);
}

// Returns success even for null arguments and then leaves *solver untouched, so the caller should
// set it beforehand.
int dualCam_getDsHandle(StruDualcamDepth* d, BilateralSolverTemporally** solver) {
  if (d && solver) *solver = d->pTemporalSolver;
  return kRyxOk;
}

TemporalSolverSlot* getLastDenseDepthEngine(BilateralSolverTemporally* solver) {
  return BGrid_temporally_filter_GetDepthEngine(solver, 0);
}

int dualCam_temporally_Uninit(BilateralSolverTemporally* solver) {
  BGrid_temporally_filter_Uninit(solver);
  return kRyxOk;
}

int RYX_DualCamera_DsDepth(void* depthObject, void*, void*, KImage& guide, KImage& target, KImage& out,
                           KImage& confidence, int a, int b, int c, int* stop) {
  if (!depthObject) return kRyxFailed;
  // The solver slots belong to the depth object and are handed on as they are, so they can be kept
  // from one call to the next until Dualcam_depth_free deletes them.
  return RYX_DualCamera_DsDepth_slots(static_cast<StruDualcamDepth*>(depthObject)->pHFBS, guide, target, out,
                                      confidence, a, b, c, stop);
}

void confFromSparseDepth(const KImage& depth, KImage& conf) {
  if (!depth.data[0] || !conf.data[0] || depth.height < 1) return;
  if (ryxImageBpp(depth.format) != 1 || ryxImageBpp(conf.format) != 4) return;
  // Sizes may differ; only the common area is written.
  const int width = std::min(depth.width, conf.width);
  const int height = std::min(depth.height, conf.height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = depth.data[0] + static_cast<int64_t>(y) * depth.stride[0];
    uint8_t* dst = conf.data[0] + static_cast<int64_t>(y) * conf.stride[0];
    for (int x = 0; x < width; ++x) {
      // A depth row of 0, 90, 255 gives confidences 1, 16384, 4096. The lowest confidence is 1,
      // not 0.
      const int32_t c = src[x] == 0 ? 1 : src[x] == 255 ? 4096 : 16384;
      std::memcpy(dst + 4 * static_cast<size_t>(x), &c, 4);
    }
  }
}

void formatSparseTimingLabel(char* label, int /*unused*/, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ryxFormatTimingLabelV(label, fmt, ap);
  va_end(ap);
}

int RYX_DualCamera_RectifyAndSpDepth(void* handle, SelfCalibInputParam& input, int /*unused1*/, int rectCount,
                                     int* /*unused2*/, KRect* pRects, KImage& depthOut, KImage& confOut,
                                     uint8_t* /*unused3*/, int& iParam, int& focalBaseline) {
  const int A = input.camera_structure;
  ryxLogE("KDCDP --- threadProc_SP_DS - SP - camera_structure:%d, anti_shake_mode:%d\n", A, input.anti_shake_mode);
  if (!input.pImgL || !input.pImgR || !input.pImgL->data[0] || !input.pImgR->data[0] || !depthOut.data[0] ||
      !confOut.data[0] || !input.pCalibData)
    return kRyxBadArgument;
  // A refused pass says why in one line.
  const auto refuse = [](const char* why) {
    ryxLogE("%s", why);
    return kRyxBadArgument;
  };
  if (A < 0 || A >= 360) return refuse("KDCDP --- error : camera_structure < 0 || camera_structure >= 360 \n");
  if (!handle) return kRyxBadArgument;
  StruHandleEngine* h = static_cast<StruHandleEngine*>(handle);
  StruDualcamDepth* d = h->pDualcamdepth;
  if (!d) return refuse("KDCDP ---pDualcamdepth == NULL RASD.\n");
  DualcamSelfCalib* holder = h->pSelfcalibengine;
  if (!holder) return refuse("KDCDP ---pSelfcalibengine == NULL RASD.\n");
  if (!d->deviceId) return refuse("KDCDP ---deviceId == NULL.\n");

  // The main luma as 8-bit gray.
  KImage mainGray;
  std::memset(&mainGray, 0, sizeof mainGray);
  mainGray.format = RYX_GRAY;
  mainGray.width = input.pImgL->width;
  mainGray.height = input.pImgL->height;
  // Borrows the input's first plane without copying it, so mainGray must not be freed.
  mainGray.data[0] = input.pImgL->data[0];
  mainGray.stride[0] = input.pImgL->stride[0];
  const int W = mainGray.width, H = mainGray.height;
  // Everything is turned and copied at the main image's size: the other
  // images must have it too, and the outputs their pixel sizes.
  const KImage& aux = *input.pImgR;
  if (aux.width != W || aux.height != H || depthOut.width != W || depthOut.height != H ||
      confOut.width != W || confOut.height != H || depthOut.format != RYX_GRAY || ryxImageBpp(confOut.format) != 4)
    return kRyxBadArgument;

  const bool quarter = ryxdepth::IsQuarterAngle(A);
  const bool right = ryxdepth::IsRightAngle(A);
  // A quarter turn swaps the sides: a 640 x 480 input is worked on as 480 x 640.
  const int Ww = quarter ? H : W, Hw = quarter ? W : H;
  StruMemPool* pool = d->pPoolDepth;
  ryxImageEnsureFromPool(pool, &d->imgL4SpDepth, Ww, Hw, RYX_GRAY);
  ryxImageEnsureFromPool(pool, &d->imgR4SpDepth, Ww, Hw, RYX_GRAY);
  ryxImageEnsureFromPool(pool, &d->imgRectR, Ww, Hw, RYX_GRAY);
  ryxImageEnsureFromPool(pool, &d->imgSpDepth, Ww, Hw, RYX_GRAY);
  ryxImageEnsureFromPool(pool, &d->imgConf, Ww, Hw, RYX_S32);
  // Same work size as the auxiliary image, so the matcher sees an equal pair.
  if (!right) ryxImageEnsureFromPool(pool, &d->imgRectL, Ww, Hw, RYX_GRAY);
  if (!d->imgL4SpDepth.data[0] || !d->imgR4SpDepth.data[0] || !d->imgRectR.data[0] || !d->imgSpDepth.data[0] ||
      !d->imgConf.data[0]) {
    ryxLogE("KDCDP ---imgL4SpDepth imgR4SpDepth == NULL ......\n");
    return kRyxNoMemory;
  }

  // Both pictures get the same turn, so they stay aligned with each other for rectification.
  const int turnIn = ryxdepth::TurnIntoWork(A);
  if (ryxdepth::TurnPlane(mainGray, d->imgL4SpDepth, turnIn) != 0 ||
      ryxdepth::TurnPlane(aux, d->imgR4SpDepth, turnIn) != 0)
    return kRyxBadArgument;
  // Taken after the turning, which is therefore not part of the rectify time.
  const int64_t t0 = ryxDepthNowUs();

  // For a right angle the main picture is source and destination in one, and the depth needs no
  // inverse warp afterwards. Otherwise it is rectified into imgRectL.
  KImage& rectMain = right ? d->imgL4SpDepth : d->imgRectL;
  Ryx_rectifyParasPreview_in sRctfyPara;
  // Only the sizes, angle and modes are set by hand. The disparity bounds, focal length and
  // translation are read from this record after rectifyImage, so RangeFromEstimate must not run
  // earlier.
  std::memset(&sRctfyPara, 0, sizeof sRctfyPara);
  sRctfyPara.srcWidthL = d->imgL4SpDepth.width;
  sRctfyPara.srcWidthR = d->imgL4SpDepth.width;
  sRctfyPara.srcHeightL = d->imgR4SpDepth.height;
  sRctfyPara.srcHeightR = d->imgR4SpDepth.height;
  sRctfyPara.camera_structure = A;
  sRctfyPara.warpMode = 2;
  sRctfyPara.antiShakeMode = input.anti_shake_mode;
  int ret = rectifyImage(&d->imgL4SpDepth, &d->imgR4SpDepth, input.pCalibData, input.pCalibState,
                         input.pfDistortLUT, rectMain, d->imgRectR, sRctfyPara, holder, input.pCalibInfo);
  if (ret != 0) return ret;
  WriteTimingLine("KDCDP --- threadProc_SP_DS - SP - rectify end!", t0, ryxDepthNowUs(), 0);
  // The matching is timed from here, without the line just written.
  const int64_t t1 = ryxDepthNowUs();

  const ryxdepth::EstimateRange range = ryxdepth::RangeFromEstimate(sRctfyPara, A);
  // Set before matching, so the caller receives it even when the match fails. depthOut and confOut
  // are first written after the match.
  focalBaseline = range.focalBaseline;
  // A focal length of 2000 with a longer side of 1000 gives 2, one of 800 gives 1.
  const int scaleFlag = sRctfyPara.focalLength / std::max(rectMain.width, rectMain.height) > 1.0 ? 2 : 1;
  ret = dualCamStereoMatch(handle, rectMain, d->imgRectR, &d->imgSpDepth, &d->imgConf, input.iFrame, range.dmin,
                           range.dmax, ryxToFloatInf(sRctfyPara.focalLength), range.baseline, iParam, scaleFlag,
                           rectCount, pRects);
  if (ret != 0) return ret;
  WriteTimingLine("KDCDP --- threadProc_SP_DS - SP - stereomatch end!", t1, ryxDepthNowUs(), 1);

  // A failed inverse warp leaves the rectified depth, which is turned back as usual.
  if (!right) invRectifyImage(handle, d->imgSpDepth, holder->pEngine, sRctfyPara, d->deviceId, d->imgSpDepth, 0);
  if (ryxdepth::TurnPlane(d->imgSpDepth, depthOut, ryxdepth::TurnBack(A)) != 0) return kRyxBadArgument;
  // Reads the depth after it has been turned back, so the confidence has the output orientation
  // without a turn of its own.
  confFromSparseDepth(depthOut, confOut);
  return kRyxOk;
}
