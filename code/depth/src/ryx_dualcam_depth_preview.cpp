// The public entry points: create, init, free, destroy, the queries, the
// table export and the per-frame call.
#include "ryx_dualcam_depth_preview.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ryx_boxblur.h"
#include "ryx_calib_data.h"
#include "ryx_depth_engine_internal.h"
#include "ryx_depth_timing.h"
#include "ryx_depth_track.h"
#include "ryx_log.h"
#include "ryx_platform.h"
#include "ryx_saturate.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_status.h"

namespace {

constexpr const char* kSrcPath = "code/depth/src/ryx_dualcam_depth_preview";
// Lines of the calibration messages of init.
constexpr RyxLogLine kLineBinRead = 573;
constexpr RyxLogLine kLineBinSize = 583;
constexpr RyxLogLine kLineJson = 611;
constexpr RyxLogLine kLineFormat = 617;

// Init takes .bin files of the three blob sizes only, hands the JSON reader a
// zeroed first appendix and adapts a file calibration to the crop silently
// (so it has no crop line).
using CalibRules = CalibLoadRules;
constexpr CalibRules kInitCalibRules = {
    kSrcPath, kLineBinRead, kLineBinSize, kLineJson, kLineFormat, 0, CalibRules::SizeRule::kExactlyTheThreeSizes,
    CalibRules::SizeLog::kFatalText, true, CalibRules::CropLog::kSilent};
constexpr const char* kEnableProperty = "camera.ryx.dualbokeh.enable.depth";
constexpr int kFrameWrap = 1296000;
constexpr int64_t kSlowCallUs = 70001;

RyxTimingGroup g_processTiming;

using ryxdepth::AsHandle;
using ryxdepth::HasPlane;

bool SameShape(const KImage& a, const KImage& b) {
  return a.width == b.width && a.height == b.height && a.format == b.format;
}

// Copies `rows` rows of `bytes` bytes, each image with its own stride.
void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rows, int bytes) {
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride,
                static_cast<size_t>(bytes));
}

// Plane 0 of src into plane 0 of dst when both exist and the sizes agree.
void CopyPlane0(KImage& dst, const KImage& src) {
  if (!dst.data[0] || !src.data[0] || dst.width != src.width || dst.height != src.height) return;
  CopyRows(dst.data[0], dst.stride[0], src.data[0], src.stride[0], src.height, src.width);
}

void ZeroPlane0(KImage& im) {
  for (int y = 0; y < im.height; ++y)
    std::memset(im.data[0] + static_cast<ptrdiff_t>(y) * im.stride[0], 0, static_cast<size_t>(im.width));
}

void* CallocRecord(size_t n) { return ryxAllocThroughSeam([n] { return std::calloc(1, n); }); }

// A call inside an entry that may overlap free, counted on the handle for
// its whole length. The count goes up before the closing flag is read, so
// free either waits for the call or the call sees free closing.
class CallInFlight {
 public:
  explicit CallInFlight(StruHandleEngine* h) : h_(h) { h_->iCallsInFlight.fetch_add(1); }
  ~CallInFlight() { h_->iCallsInFlight.fetch_sub(1); }
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;
  // Free has begun: the engine must not be touched.
  bool Closing() const { return h_->iClosing.load() != 0; }

 private:
  StruHandleEngine* h_;
};

// The handle's one processing slot, held when it was free on entry.
class ProcessingSlot {
 public:
  explicit ProcessingSlot(StruHandleEngine* h) : h_(h), held_(h->iProcessing.exchange(1) == 0) {}
  ~ProcessingSlot() {
    if (held_) h_->iProcessing.store(0);
  }
  ProcessingSlot(const ProcessingSlot&) = delete;
  ProcessingSlot& operator=(const ProcessingSlot&) = delete;
  bool held() const { return held_; }

 private:
  StruHandleEngine* h_;
  bool held_;
};

void ReleaseWorkImages(StruMemPool* pool, StruDepthEngine* e) {
  KImage* order[] = {&e->pImgLGuide, &e->pImgRSrc,  &e->pImgLSrc,   &e->pRyxDepthTrackingLast,
                     &e->pImgFull,   &e->pImgHalf1, &e->pImgHalf2,  &e->pRyxDepth,
                     &e->pRyxConf,   &e->pRyxDepthOut, &e->pRyxDepthTracking};
  for (KImage* im : order)
    if (im->data[0]) ryxImageFreeToPool(pool, im);
}

void DestroyEngine(StruHandleEngine* h, StruDepthEngine* e) {
  e->pLastDenseSlot = nullptr;
  BilateralSolverTemporally* solver = nullptr;
  if (e->pDualcamDepth && dualCam_getDsHandle(e->pDualcamDepth, &solver) == 0 && solver) {
    dualCam_temporally_Uninit(solver);
    e->pDualcamDepth->pTemporalSolver = nullptr;
  }
  Dualcam_depth_free(e->pDualcamDepth, nullptr);
  e->pDualcamDepth = nullptr;
  ReleaseWorkImages(h->pPoolEngine, e);
  if (e->iMutexReady) pthread_mutex_destroy(&e->frameMutex);
  e->~StruDepthEngine();
  std::free(e);
}

void SetInitialState(StruDepthEngine* e) {
  e->istop.store(0);
  e->iExitThread.store(0);
  e->iThreadEnded.store(0);
  e->iProcessBusy.store(0);
  e->anti_shake_mode.store(0);
  e->iFrameSp = 0;
  e->iLastSp = 0;
  e->iWorkerIdle = 1;
  e->iNewFrame = 0;
  e->pLastDenseSlot = nullptr;
  e->iLowScoreRun = e->iLowScoreFlag = 0;
  e->iFrameCount = 0;
  e->iVeryLowScore = e->iFastBlend = 0;
  e->iTrackScore = 100;
  e->iHaveLastOutput = 0;
  e->iRingIndex = 0;
  e->iSlowSeen = e->iSlowCount = e->iTooSlow = e->iLastSlowFrame = 0;
}

void CreateWorkImages(StruMemPool* pool, StruDepthEngine* e) {
  const int w = e->iDepthW, h = e->iDepthH;
  e->pImgLGuide = ryxImageCreateFromPool(pool, w, h, RYX_NV21, 0, 0, nullptr);
  e->pImgRSrc = ryxImageCreateFromPool(pool, w, h, RYX_GRAY, 0, 0, nullptr);
  e->pImgLSrc = ryxImageCreateFromPool(pool, w, h, RYX_GRAY, 0, 0, nullptr);
  e->pRyxDepth = ryxImageCreateFromPool(pool, w, h, RYX_GRAY, 0, 0, nullptr);
  e->pRyxDepthOut = ryxImageCreateFromPool(pool, w, h, RYX_GRAY, 0, 0, nullptr);
  e->pRyxDepthTracking = ryxImageCreateFromPool(pool, w, h, RYX_GRAY, 0, 0, nullptr);
  e->pRyxDepthTrackingLast = ryxImageCreateFromPool(pool, w, h, RYX_GRAY, 0, 0, nullptr);
  e->pRyxConf = ryxImageCreateFromPool(pool, w, h, RYX_S32, 0, 0, nullptr);
  e->pImgFull = ryxImageCreateFromPool(pool, w, h, RYX_GRAY, 0, 0, nullptr);
  e->pImgHalf1 = ryxImageCreateFromPool(pool, w / 2, h / 2, RYX_GRAY, 0, 0, nullptr);
  e->pImgHalf2 = ryxImageCreateFromPool(pool, w / 2, h / 2, RYX_GRAY, 0, 0, nullptr);
  // The dense pass may read these before a sparse pass has written them.
  if (HasPlane(e->pRyxDepth)) ZeroPlane0(e->pRyxDepth);
  if (HasPlane(e->pRyxConf))
    for (int y = 0; y < e->pRyxConf.height; ++y)
      std::memset(e->pRyxConf.data[0] + static_cast<ptrdiff_t>(y) * e->pRyxConf.stride[0], 0,
                  static_cast<size_t>(e->pRyxConf.width) * 4);
}

int ReadEnableProperty() {
  char value[PROP_VALUE_MAX + 1];
  std::memset(value, 0, sizeof value);
  const int n = __system_property_get(kEnableProperty, value);
  if (n < 1 || value[0] == '\0') return 1;
  return std::atoi(value) != 0;
}

// Moves the frame counter back to 0 and the frame numbers kept beside it by
// the same amount, so that differences keep their meaning.
void WrapFrameCount(StruDepthEngine* e, int oldCount) {
  e->iFrameCount = 0;
  e->iLastSlowFrame = static_cast<int32_t>(static_cast<int64_t>(e->iLastSlowFrame) - oldCount);
  pthread_mutex_lock(&e->frameMutex);
  e->iFrameSp = static_cast<int32_t>(static_cast<int64_t>(e->iFrameSp) - oldCount);
  pthread_mutex_unlock(&e->frameMutex);
}

bool PointInRect(const KRect& r, int64_t x, int64_t y) {
  return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;
}

int HandOverThreshold(const StruDepthEngine* e, bool moved, bool useh, int rectNum) {
  if (!useh) return 10;
  if (moved) return 4;
  if (e->iVeryLowScore) return 12;
  const bool fewRects = rectNum >= 2 && rectNum <= 5;
  if (e->iLowScoreFlag) return fewRects ? 13 : 19;
  if (fewRects) return 36;
  return 136;
}

}  // namespace

void ryxDepthSizeFor(int srcW, int srcH, int* w, int* h) {
  if (srcW == 0 || srcH == 0) {
    *w = 0;
    *h = 0;
    return;
  }
  const float r = static_cast<float>(srcW) / static_cast<float>(srcH);
  struct Row {
    float c, bound;
    int w, h;
  };
  static const Row kRows[] = {{1.33333f, 0.05f, 360, 270}, {2.16667f, 0.1f, 432, 200}, {1.77777f, 0.1f, 420, 236},
                              {1.0f, 0.05f, 272, 272},     {2.35f, 0.05f, 480, 204}};
  for (const Row& row : kRows) {
    if (std::fabs(r - row.c) < row.bound) {
      *w = row.w;
      *h = row.h;
      return;
    }
  }
  *w = 360;
  *h = 270;
}

// ---------------------------------------------------------------------------
// Public entry points

extern "C" {

void* KUZO_DualCam_Create_Preview(void) {
  void* mem = CallocRecord(sizeof(StruHandleEngine));
  if (!mem) return nullptr;
  StruHandleEngine* h = new (mem) StruHandleEngine();
  ryxLogE("KDCDP --- KUZO_DualCam_Create_Preview end! version: %s \n", KDCDP_VERSION);
  return h;
}

int KUZO_Dualcam_depth_size_preview(int srcWidth, int srcHeight, int* depthWidth, int* depthHeight, int /*unused*/) {
  if (!depthWidth || !depthHeight || srcWidth == 0 || srcHeight == 0) return kRyxBadArgument;
  ryxDepthSizeFor(srcWidth, srcHeight, depthWidth, depthHeight);
  return kRyxOk;
}

int KUZO_Dualcam_depth_init_preview(void* handle, KDCB_DEPTH_INIT_PARAMS* params) {
  try {
    if (!params) {
      ryxLogE("KDCDP --- init, NULL == pInitParams");
      return kRyxFailed;
    }
    _CALIBRATION_DATA calib;
    const int cst = calibLoad(params->pCalibData, &params->sCalibInfo, kInitCalibRules, calib);
    if (cst != 0) return cst;

    int dw = 0, dh = 0;
    ryxDepthSizeFor(params->srcImgW, params->srcImgH, &dw, &dh);
    ryxLogE("KDCDP --- init, camera_structure: %d ,srcImgW: %d ,srcImgH: %d ,iDepthW: %d , iDepthH: %d\n",
            params->camera_structure, params->srcImgW, params->srcImgH, dw, dh);

    StruHandleEngine* h = AsHandle(handle);
    if (!h) return kRyxFailed;
    if (h->pstruDepthEngine || h->pSelfcalibengine) return kRyxBadArgument;  // free the old engine first

    h->pPoolEngine = h->pPoolDepth = h->pPoolSolver = nullptr;
    auto* holder = static_cast<DualcamSelfCalib*>(CallocRecord(sizeof(DualcamSelfCalib)));
    if (!holder) {
      ryxLogE("KDCDP --- init, NULL == pstruSelfcalibEngineTmp");
      return kRyxFailed;
    }
    void* mem = CallocRecord(sizeof(StruDepthEngine));
    if (!mem) {
      std::free(holder);
      ryxLogE("KDCDP --- init, NULL == pstruDepthEngineTmp");
      return kRyxFailed;
    }
    auto* e = new (mem) StruDepthEngine();
    holder->pEngine = nullptr;
    h->pstruDepthEngine = e;
    h->pSelfcalibengine = holder;

    const double fx = calib.IntrinsicsL[0][0];
    const int W = calib.CalibWidthL;
    e->fFocal = W >= 1 ? static_cast<float>(fx) * (static_cast<float>(dw) / static_cast<float>(W))
                       : static_cast<float>(fx);
    ryxLogE("KDCDP --- init, fx:%d,cx:%d,widthsrc:%d,mastwidth:%d,fxscale:%d\n", ryxSatTruncToI32(fx),
            ryxSatTruncToI32(calib.IntrinsicsL[0][2]), params->srcImgW, W,
            ryxSatTruncToI32(static_cast<double>(e->fFocal)));

    e->iSrcW = params->srcImgW;
    e->iSrcH = params->srcImgH;
    e->iDepthW = dw;
    e->iDepthH = dh;
    e->camera_structure = params->camera_structure;
    SetInitialState(e);
    Dualcam_depth_init(&e->pDualcamDepth, h);
    SelfCalibPreview_Init(holder, params->pCalibData, params->pCalibState, params->pfDistortLUT, dw, dh,
                          params->camera_structure, &params->sCalibInfo);

    e->pCalibData = params->pCalibData;
    e->pCalibState = params->pCalibState;
    e->pfDistortLUT = params->pfDistortLUT;
    e->pCalibInfo = &params->sCalibInfo;
    h->pDualcamdepth = e->pDualcamDepth;
    CreateWorkImages(h->pPoolEngine, e);

    pthread_mutex_init(&e->frameMutex, nullptr);
    e->iMutexReady = 1;
    if (ryxdepthtest::WorkerAutostart()) {
      pthread_t tid;
      const bool failed =
          ryxdepthtest::ThreadStartFails() || pthread_create(&tid, nullptr, threadProc_SP_DS, h) != 0;
      if (failed) {
        // Nothing runs without the worker: undo init.
        DestroyEngine(h, e);
        SelfCalibPreview_Uninit(holder);
        h->pstruDepthEngine = nullptr;
        h->pDualcamdepth = nullptr;
        h->pSelfcalibengine = nullptr;
        ryxLogE("KDCDP --- init, worker thread not started \n");
        return kRyxFailed;
      }
      e->iWorkerStarted = 1;
      ryxdepth::NameWorker(tid);
      pthread_detach(tid);
    }
    ryxLogE("KDCDP --- KUZO_Dualcam_depth_init_preview, finish, version: %s\n", KDCDP_VERSION);
    return kRyxOk;
  } catch (...) {
    return kRyxFailed;
  }
}

int KUZO_Dualcam_depth_free_preview(void* handle) {
  StruHandleEngine* h = AsHandle(handle);
  if (!h) {
    ryxLogE("KDCDP --- free, error pHandleEngineTmp null! \n");
    return kRyxFailed;
  }
  if (StruDepthEngine* e = h->pstruDepthEngine) {
    // No call gets into the engine from here on; those inside are waited for.
    h->iClosing.store(1);
    e->iExitThread.store(1);
    e->istop.store(1);
    if (e->iWorkerStarted) {
      usleep(2000);
      while (e->iThreadEnded.load() == 0) {
        e->iExitThread.store(1);
        usleep(8000);
      }
    }
    // A call inside the entry may still use the engine: wait for it.
    for (int i = 0; h->iCallsInFlight.load() != 0; ++i) {
      if (i == 7) ryxLogE("KDCDP --- free, waiting for a processing call in flight \n");
      usleep(8000);
    }
    h->pstruDepthEngine = nullptr;
    h->pDualcamdepth = nullptr;
    DestroyEngine(h, e);
  }
  if (h->pSelfcalibengine) SelfCalibPreview_Uninit(h->pSelfcalibengine);
  h->pstruDepthEngine = nullptr;
  h->pDualcamdepth = nullptr;
  h->pSelfcalibengine = nullptr;
  h->iClosing.store(0);
  ryxLogE("KDCDP --- KUZO_Dualcam_depth_free_preview, finish, version: %s \n", KDCDP_VERSION);
  return kRyxOk;
}

int KUZO_DualCam_Destroy_Preview(void* handle) {
  StruHandleEngine* h = AsHandle(handle);
  if (!h) return kRyxBadArgument;
  if (h->pstruDepthEngine || h->pSelfcalibengine) KUZO_Dualcam_depth_free_preview(h);
  std::free(h);
  ryxLogE("KDCDP --- KUZO_DualCam_Destroy_Preview finish!, version: %s \n", KDCDP_VERSION);
  return kRyxOk;
}

int KUZO_SelfCalibSizePreview(void) { return RYX_GetSelfCalibSizePreview_in(); }

int KUZO_Dualcam_depth_Get_FocalLength(void* handle, int* focalLength) {
  StruHandleEngine* h = AsHandle(handle);
  if (!h || !focalLength) return kRyxFailed;
  CallInFlight inFlight(h);
  if (inFlight.Closing()) return kRyxFailed;
  const StruDepthEngine* e = h->pstruDepthEngine;
  if (!e) return kRyxFailed;
  *focalLength = ryxSatTruncToI32(static_cast<double>(e->fFocal));
  return kRyxOk;
}

int KUZO_SaveDistortionLUTPreview(Ryx_rectifyParasPreview_S p, uint8_t* pCalibData, int unused, float* lut,
                                  DualCamCalibInfo* calibInfo) {
  try {
    if (!lut || (!pCalibData && !calibInfo) || p.lutWidth < 1 || p.lutWidth > 5000 || p.lutHeight < 1 ||
        p.lutHeight > 5000) {
      ryxLogE("KUZO_Dualcam_depth_preview --- invalid input parameters\n");
      return kRyxBadArgument;
    }
    Ryx_rectifyParasPreview_in in;
    std::memset(&in, 0, sizeof in);
    in.imgWidthL = p.imgWidthL;
    in.imgHeightL = p.imgHeightL;
    in.imgWidthR = p.imgWidthR;
    in.imgHeightR = p.imgHeightR;
    in.outWidth = p.lutWidth;
    in.outHeight = p.lutHeight;
    in.camera_structure = p.rotation;
    const int st = RYX_SaveDistortionLUTPreview_in(&in, pCalibData, unused, lut, calibInfo);
    if (st == 0)
      ryxLogE("KDCDP --- KUZO_SaveDistortionLUTPreview() end! \n");
    else
      ryxLogE("KDCDP --- RYX_SaveDistortionLUTPreview() failed!\n");
    return st;
  } catch (...) {
    return kRyxNoMemory;
  }
}

int RYX_Dualcam_Handle_Create_preview(void* handle, int /*unused1*/, int /*unused2*/) {
  if (StruHandleEngine* h = AsHandle(handle)) h->pPoolEngine = h->pPoolDepth = h->pPoolSolver = nullptr;
  return kRyxOk;
}

int RYX_Dualcam_Handle_Free_preview(void* /*handle*/) { return kRyxOk; }

}  // extern "C"

// ---------------------------------------------------------------------------
// Per-frame processing, in the steps a frame takes

namespace {

// One processing call: its arguments and what its steps decide.
struct FrameCall {
  StruHandleEngine* h;
  StruDepthEngine* e;
  KImage* inL;
  KImage* inR;
  KImage& out;
  const KDCB_DEPTH_INPUT_PARAM* param;
  int* piRightUpdate;
  int n = 0;               // frame number of the call
  int64_t px = 0, py = 0;  // reference point in preview pixels
  bool moved = false;      // the point moved against the last sixteen
  int rectNum = 0;         // the caller's rectangle count as given
  int rectsRead = 0;       // rectangles read (at most ten, none above 100)
  bool inRect = false;     // the point lies in a rectangle (or near a centre's depth)
  bool useh = true;        // long hand-over intervals and the box-blur output
  bool fastUpdate = false;  // a fast move: track every call, blend 11/16 new
};

// The caller's images and the engine's own: 0 when the call may go on, else
// 3 after its line.
int CheckFrameArguments(const StruDepthEngine* e, const KImage* pInImgL, const KImage* pInImgR,
                        const KImage* pOutImgDepth, const KDCB_DEPTH_INPUT_PARAM* param, const int* piRightUpdate) {
  const char* kFn = "KUZO_Dualcam_depth_process_preview";
  if (!pInImgL || !param) {
    ryxLogE("KDCBP --- %s : pImgL == NULL || psDepthInputParam == NULL \n", kFn);
    return kRyxBadArgument;
  }
  if (!pOutImgDepth || pOutImgDepth->format != RYX_GRAY) {
    ryxLogE("KDCBP --- %s : pOutImgDepth == NULL || pOutImgDepth->format != RYX_GRAY , 000 - pOutImgDepth->format "
            ": %d \n",
            kFn, pOutImgDepth ? static_cast<int>(pOutImgDepth->format) : 0);
    return kRyxBadArgument;
  }
  const KImage& out = *pOutImgDepth;
  if (out.width != e->iDepthW || out.height != e->iDepthH) {
    ryxLogE("KDCBP --- %s : depth size: (%d, %d) != pOutImgDepth size:(%d, %d) \n", kFn, e->iDepthW, e->iDepthH,
            out.width, out.height);
    return kRyxBadArgument;
  }
  if (!out.data[0]) {
    ryxLogE("KDCBP --- %s : pOutImgDepth->data[0] == NULL \n", kFn);
    return kRyxBadArgument;
  }
  if (!piRightUpdate) {
    ryxLogE("KDCBP --- %s : piRightUpdate == NULL \n", kFn);
    return kRyxBadArgument;
  }
  if (pInImgL->width != out.width || pInImgL->height != out.height) {
    ryxLogE("KDCBP --- %s : depth size: (%d, %d) != pInImgL size:(%d, %d) \n", kFn, e->iDepthW, e->iDepthH,
            pInImgL->width, pInImgL->height);
    return kRyxBadArgument;
  }
  if (!HasPlane(e->pRyxConf)) {
    ryxLogE("KDCBP --- %s : pRyxConf.data[0]== NULL \n", kFn);
    return kRyxBadArgument;
  }
  if (!HasPlane(e->pImgLSrc)) {
    ryxLogE("KDCBP --- %s : pImgLSrc.data[0]== NULL \n", kFn);
    return kRyxBadArgument;
  }
  if (!HasPlane(e->pRyxDepthTrackingLast)) {
    ryxLogE("KDCBP --- %s : pRyxDepthTrackingLast.data[0]== NULL \n", kFn);
    return kRyxBadArgument;
  }
  if (pInImgR && (pInImgR->width != e->iDepthW || pInImgR->height != e->iDepthH)) {
    ryxLogE("KDCBP --- %s : depth size: (%d, %d) != pInImgR size:(%d, %d) \n", kFn, e->iDepthW, e->iDepthH,
            pInImgR->width, pInImgR->height);
    return kRyxBadArgument;
  }
  if (!pInImgL->data[0]) {
    ryxLogE("KDCBP --- RYX_Dualcam_depth_process_preview : pInImgL->data[0]== NULL \n");
    return kRyxBadArgument;
  }
  if (!HasPlane(e->pRyxDepthTracking)) {
    ryxLogE("KDCBP --- %s : pRyxDepthTracking = NULL.\n", kFn);
    return kRyxBadArgument;
  }
  return kRyxOk;
}

// Frame number and stabilisation mode; no fresh auxiliary image asked for yet.
void AdvanceFrameCount(FrameCall& c) {
  StruDepthEngine* e = c.e;
  int n = e->iFrameCount;
  if (n > kFrameWrap) {
    WrapFrameCount(e, n);
    n = 0;
  }
  c.n = n;
  e->anti_shake_mode.store(c.param->anti_shake_mode);
  *c.piRightUpdate = 0;
}

// Motion of the reference point against the last sixteen, which it then joins.
void TrackReferencePoint(FrameCall& c) {
  StruDepthEngine* e = c.e;
  const KDCB_DEPTH_INPUT_PARAM& param = *c.param;
  const int64_t px = param.iRefPointX, py = param.iRefPointY;
  if (!e->iHistoryFilled) {
    for (int i = 0; i < 16; ++i) {
      e->iPointX[i] = param.iRefPointX;
      e->iPointY[i] = param.iRefPointY;
    }
    e->iHistoryFilled = 1;
  }
  bool moved = false;
  for (int i = 0; i < 16; ++i)
    if (std::llabs(px - e->iPointX[i]) > 20 || std::llabs(py - e->iPointY[i]) > 20) moved = true;
  if (e->iRingIndex < 0) e->iRingIndex = 0;
  e->iPointX[e->iRingIndex % 16] = param.iRefPointX;
  e->iPointY[e->iRingIndex % 16] = param.iRefPointY;
  e->iRingIndex = e->iRingIndex > 1295999 ? 0 : e->iRingIndex + 1;
  c.px = px;
  c.py = py;
  c.moved = moved;
}

// The rectangles read and whether the point lies in one.
void ReadRectangles(FrameCall& c) {
  const KDCB_DEPTH_INPUT_PARAM& param = *c.param;
  c.rectNum = param.iRectNum;
  const int m = c.rectNum > 100 ? 0 : c.rectNum;
  c.rectsRead = param.pRects ? std::min(m, 10) : 0;
  c.inRect = false;
  for (int i = 0; i < c.rectsRead; ++i)
    if (PointInRect(param.pRects[i], c.px, c.py)) c.inRect = true;
}

// A fresh auxiliary image on motion; the output mode from the slow calls.
void ChooseOutputMode(FrameCall& c) {
  StruDepthEngine* e = c.e;
  if (c.moved) *c.piRightUpdate = 1;
  if (!e->iSlowSeen) {
    c.useh = true;
    c.fastUpdate = c.moved;
  } else {
    const int64_t d = static_cast<int64_t>(c.n) - e->iLastSlowFrame;
    c.fastUpdate = c.moved && d > 19;
    if ((c.n > 24 && e->iSlowCount > 30) || (c.n <= 24 && e->iSlowCount > 3)) e->iTooSlow = 1;
    c.useh = (d > 49 || c.n < 31) && !e->iTooSlow;
  }
}

// Under the hand-over lock and only while the worker is idle: publish the
// newest dense result, decide on a hand-over and copy the frame.
void HandOverFrame(FrameCall& c) {
  StruDepthEngine* e = c.e;
  const KImage* pInImgL = c.inL;
  const KImage* pInImgR = c.inR;
  const int64_t t2 = ryxDepthNowUs();
  pthread_mutex_lock(&e->frameMutex);
  if (e->iWorkerIdle == 1) {
    BilateralSolverTemporally* solver = nullptr;
    if (dualCam_getDsHandle(e->pDualcamDepth, &solver) == 0 && solver)
      e->pLastDenseSlot = getLastDenseDepthEngine(solver);
    e->iFastBlend = e->iVeryLowScore ? 1 : 0;
    bool handOver = e->iFrameCount < 5;
    if (!handOver) {
      const int64_t d = static_cast<int64_t>(c.n) - e->iFrameSp;
      handOver = d > HandOverThreshold(e, c.moved, c.useh, c.rectNum);
    }
    if (e->iLowScoreFlag) e->iFastBlend = 1;
    if (handOver) {
      *c.piRightUpdate = 1;
      if (pInImgR && pInImgR->data[0] && HasPlane(e->pImgRSrc)) {
        CopyPlane0(e->pImgLSrc, *pInImgL);
        CopyPlane0(e->pImgLGuide, *pInImgL);
        if (pInImgL->data[1] && e->pImgLGuide.data[1] && pInImgL->width == e->pImgLGuide.width &&
            pInImgL->height == e->pImgLGuide.height)
          CopyRows(e->pImgLGuide.data[1], e->pImgLGuide.stride[1], pInImgL->data[1], pInImgL->stride[1],
                   pInImgL->height / 2, pInImgL->width);
        CopyPlane0(e->pImgRSrc, *pInImgR);
        e->iFrameSp = c.n;
        e->iNewFrame = 1;
      }
    }
  }
  pthread_mutex_unlock(&e->frameMutex);
  ryxTimingLine(g_processTiming, 0, "KDCDP --- process1 end! ", t2, ryxDepthNowUs());
}

// The published result tracked onto this frame: the short-interval mode
// tracks and filters into the output on every call; the long-interval mode
// tracks into its own image on the first call and every third (every call on
// a fast move). Returns the score; *tracked tells whether it is new.
int TrackDepth(FrameCall& c, bool* tracked) {
  StruDepthEngine* e = c.e;
  int score = 100, frameA = -1, frameB = -1;
  *tracked = false;
  StruMemPool* pool = c.h->pPoolSolver;
  if (!c.useh) {
    DepthTrack_process(pool, e->pLastDenseSlot, *c.inL, c.out, e->pImgHalf1, e->pImgHalf2, e->pImgFull, frameA,
                       frameB, score, 0, 1);
    *tracked = true;
  } else {
    const int p = c.fastUpdate ? 1 : 3;
    if (!e->iHaveLastOutput || e->iFrameCount % p == 0) {
      DepthTrack_process(pool, e->pLastDenseSlot, *c.inL, e->pRyxDepthTracking, e->pImgHalf1, e->pImgHalf2,
                         e->pImgFull, frameA, frameB, score, 1, 0);
      *tracked = true;
    } else {
      score = e->iTrackScore;
    }
  }
  return score;
}

// Long-interval mode: box blur of the tracked depth (or, between trackings,
// of the previous output) into the output; a tracked call or one whose blur
// did not run is filtered by the self-guided filter.
void FilterOutput(FrameCall& c, bool tracked) {
  StruDepthEngine* e = c.e;
  KImage& s = tracked ? e->pRyxDepthTracking : e->pRyxDepthTrackingLast;
  bool blurred = false;
  if (SameShape(s, c.out) && HasPlane(s)) blurred = ryxBoxBlur(&s, &c.out, 2) == 0;
  if (tracked || !blurred) DepthFilter_process(c.h->pPoolSolver, e->pDualcamDepth, *c.inL, c.out, e->pImgFull);
}

// A point in no rectangle still counts as in one when a rectangle centre's
// median depth lies within 14 of the point's.
void NearRectangleCentres(FrameCall& c, int median) {
  const StruDepthEngine* e = c.e;
  const KImage& out = c.out;
  const float sx = static_cast<float>(e->iSrcW) / static_cast<float>(out.width);
  const float sy = static_cast<float>(e->iSrcH) / static_cast<float>(out.height);
  for (int i = 0; i < c.rectsRead; ++i) {
    const KRect& r = c.param->pRects[i];
    const int64_t cx = (static_cast<int64_t>(r.left) + r.right) / 2;
    const int64_t cy = (static_cast<int64_t>(r.top) + r.bottom) / 2;
    const int cxd = ryxSatTruncToI32(static_cast<double>(static_cast<float>(cx) / sx));
    const int cyd = ryxSatTruncToI32(static_cast<double>(static_cast<float>(cy) / sy));
    if (std::abs(median - medianDepthAt(out, cxd, cyd)) <= 14) {
      c.inRect = true;
      break;
    }
  }
}

// Blend with the previous output where the gate lets it, then keep the
// output as the previous one.
void SmoothAgainstLast(FrameCall& c, int median) {
  StruDepthEngine* e = c.e;
  KImage& last = e->pRyxDepthTrackingLast;
  if (SameShape(last, c.out) && HasPlane(last)) {
    if (e->iHaveLastOutput && (median <= 50 || median >= 180 || !c.inRect)) {
      if (c.fastUpdate)
        smoothDenseDispEx(c.out, last, 0.7f);
      else
        smoothDenseDisp(c.out, last);
    }
    CopyPlane0(last, c.out);
  }
  e->iHaveLastOutput = 1;
}

// The score of a tracked call is kept; low scores ask for a fresh auxiliary
// image and steer the hand-over and the dense blend.
void KeepScore(FrameCall& c, bool tracked, int score) {
  StruDepthEngine* e = c.e;
  if (tracked) {
    e->iTrackScore = score;
    e->iLowScoreRun = score > 49 ? 0 : e->iLowScoreRun + 1;
  } else {
    score = e->iTrackScore;
  }
  e->iLowScoreFlag = e->iLowScoreRun >= 3 ? 1 : 0;
  if (e->iLowScoreFlag) *c.piRightUpdate = 1;
  e->iVeryLowScore = score <= 39 ? 1 : 0;
  if (e->iVeryLowScore) *c.piRightUpdate = 1;
}

// The output: zeros until a dense result is published, then tracked,
// filtered, gated by the median depth at the point and smoothed.
void ProduceDepth(FrameCall& c) {
  StruDepthEngine* e = c.e;
  const int64_t t3 = ryxDepthNowUs();
  if (!e->pLastDenseSlot) {
    ZeroPlane0(c.out);
  } else {
    bool tracked = false;
    const int score = TrackDepth(c, &tracked);
    const int xd = static_cast<int>(static_cast<int64_t>(c.out.width) * c.px / e->iSrcW);
    const int yd = static_cast<int>(static_cast<int64_t>(c.out.height) * c.py / e->iSrcH);
    if (c.useh) FilterOutput(c, tracked);
    const int median = medianDepthAt(c.out, xd, yd);
    if (!c.inRect && c.rectNum != 0) NearRectangleCentres(c, median);
    SmoothAgainstLast(c, median);
    KeepScore(c, tracked, score);
  }
  ryxTimingLine(g_processTiming, 1, "KDCDP --- process2 end! ", t3, ryxDepthNowUs());
}

// The call is counted; one of 70001 microseconds or more is slow.
void CountFrameAndSlowCalls(FrameCall& c, int64_t tStart) {
  StruDepthEngine* e = c.e;
  e->iFrameCount = e->iFrameCount + 1;
  const int64_t took = ryxDepthNowUs() - tStart;
  if (took >= kSlowCallUs) {
    e->iSlowSeen = 1;
    e->iLastSlowFrame = c.n;
    ryxLogE("depth (ms) = %lf,useh:%d,num:%d,nframe:%d\n", static_cast<double>(took) / 1000.0, c.useh ? 1 : 0,
            e->iSlowCount, c.n);
    e->iSlowCount = e->iSlowCount + 1;
  } else {
    e->iSlowCount = 0;
  }
}

}  // namespace

extern "C" int KUZO_Dualcam_depth_process_preview(void* handle, KImage* pInImgL, KImage* pInImgR,
                                                  KImage* pOutImgDepth, KDCB_DEPTH_INPUT_PARAM* param,
                                                  int* piRightUpdate, int* piFocalLength) {
  if (!ReadEnableProperty()) return kRyxOk;

  StruHandleEngine* h = AsHandle(handle);
  if (!h) {
    ryxLogE("KDCBP --- KUZO_Dualcam_depth_process_preview : pHandleEngineTmp == NULL \n");
    return kRyxBadArgument;
  }
  // The hand-shake with free and with other processing calls holds for the
  // whole call: the in-flight count, the processing slot and the busy flag.
  CallInFlight inFlight(h);
  const int64_t tStart = ryxDepthNowUs();
  if (inFlight.Closing()) {
    ryxLogE("KDCBP ----- KUZO_Dualcam_depth_process_preview : istop\n");
    return kRyxOk;
  }
  ProcessingSlot slot(h);
  if (!slot.held()) {
    ryxLogE("KDCBP --- KUZO_Dualcam_depth_process_preview : another call in flight on this handle \n");
    return kRyxBadArgument;
  }
  StruDepthEngine* e = h->pstruDepthEngine;
  if (!e) {
    ryxLogE("KDCBP --- KUZO_Dualcam_depth_process_preview : pstruDepthEngineTmp == NULL \n");
    return kRyxBadArgument;
  }
  e->iProcessBusy.store(1);
  struct BusyGuard {
    StruDepthEngine* e;
    ~BusyGuard() { e->iProcessBusy.store(0); }
  } busy{e};

  if (e->istop.load()) {
    ryxLogE("KDCBP ----- KUZO_Dualcam_depth_process_preview : istop\n");
    return kRyxOk;
  }
  const int st = CheckFrameArguments(e, pInImgL, pInImgR, pOutImgDepth, param, piRightUpdate);
  if (st != 0) return st;

  try {
    FrameCall c{h, e, pInImgL, pInImgR, *pOutImgDepth, param, piRightUpdate};
    AdvanceFrameCount(c);
    TrackReferencePoint(c);
    ReadRectangles(c);
    ChooseOutputMode(c);
    if (piFocalLength) *piFocalLength = ryxSatTruncToI32(static_cast<double>(e->fFocal));
    HandOverFrame(c);
    ProduceDepth(c);
    CountFrameAndSlowCalls(c, tStart);
  } catch (...) {
    // Nothing may leave the entry point; the output keeps what was written.
  }
  return kRyxOk;
}
