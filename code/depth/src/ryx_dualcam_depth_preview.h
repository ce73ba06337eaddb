// The depth engine behind the public entry points: its record, the worker
// thread and the helpers of the per-frame call, with the seams the tests use
// to drive the worker and the clock deterministically.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "kuzo_dualcam_depth_preview.h"
#include "ryx_bgrid_temporally.h"
#include "ryx_dualcam_depth.h"
#include "ryx_dualcam_handle.h"
#include "ryx_export.h"
#include "ryx_image.h"

#define KDCDP_VERSION "V3.2.1_20240819"

struct StruDepthEngine {
  std::atomic<int32_t> istop;  // set by free: the worker stops, processing returns at once
  uint8_t* pCalibData;
  uint8_t* pCalibState;
  float* pfDistortLUT;
  int32_t camera_structure;
  StruDualcamDepth* pDualcamDepth;
  DualCamCalibInfo* pCalibInfo;  // inside the caller's init record
  int32_t iSrcW, iSrcH;
  int32_t iDepthW, iDepthH;
  pthread_mutex_t frameMutex;  // hand-over lock between processing and the worker
  std::atomic<int32_t> iExitThread;
  KImage pImgLGuide;  // 18: handed-over main frame, guide of the dense pass
  KImage pImgRSrc;    // 9: handed-over auxiliary luma
  KImage pImgLSrc;    // 9: handed-over main luma
  KImage pRyxDepth;   // 9: sparse depth, target of the dense pass
  KImage pRyxDepthOut;
  KImage pRyxDepthTracking;
  KImage pRyxDepthTrackingLast;
  KImage pRyxConf;  // 21: solver confidences
  int32_t iFrameSp;
  int32_t iLastSp;  // worker only
  int32_t iWorkerIdle;
  int32_t iNewFrame;
  std::atomic<int32_t> iThreadEnded;
  TemporalSolverSlot* pLastDenseSlot;
  std::atomic<int32_t> anti_shake_mode;
  int32_t iLowScoreRun, iLowScoreFlag;
  int32_t iFrameCount;
  int32_t iVeryLowScore, iFastBlend;
  int32_t iTrackScore;
  int32_t iHaveLastOutput;
  int32_t iPointX[16], iPointY[16];
  int32_t iRingIndex;
  int32_t iSlowSeen, iSlowCount, iTooSlow, iLastSlowFrame;
  float fFocal;
  std::atomic<int32_t> iProcessBusy;
  KImage pImgFull;
  KImage pImgHalf1, pImgHalf2;
  // Bookkeeping of this implementation.
  int32_t iHistoryFilled;  // the point history holds real points
  int32_t iWorkerStarted;  // a worker thread was started (free waits for it)
  int32_t iSparseTaken;    // the worker has taken its first frame
  int32_t iSparseOk;       // a sparse pass has succeeded: the dense pass may run
  int32_t iMutexReady;
};

// Worker entry (the thread's start routine) and one turn of its loop.
RYX_EXPORT void* threadProc_SP_DS(void* handle);

RYX_EXPORT void formatTimingLabel(char* label, int unused, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

RYX_EXPORT int smoothDenseDisp(KImage& out, KImage& last);
RYX_EXPORT int smoothDenseDispEx(KImage& out, KImage& last, float w);
RYX_EXPORT int medianDepthAt(const KImage& image, int x, int y);

// Depth size for a preview size: 0 x 0 when either is 0.
void ryxDepthSizeFor(int srcW, int srcH, int* w, int* h);

// Row kernels of the smoothing helpers: scalar twins of the vector forms.
void smoothDenseDispRow_C(uint8_t* out, const uint8_t* last, int n);
void smoothDenseDispExRow_C(uint8_t* out, const uint8_t* last, int n, int k);
#if defined(RYX_NEON)
void smoothDenseDispRow_NEON(uint8_t* out, const uint8_t* last, int n);
void smoothDenseDispExRow_NEON(uint8_t* out, const uint8_t* last, int n, int k);
#endif

// --- test seams --------------------------------------------------------------
namespace ryxdepthtest {

// When off, init starts no worker thread; tests then run the worker's loop
// one turn at a time with WorkerTurn. Default on.
void SetWorkerAutostart(bool on);
// One turn of the worker loop on the calling thread: false when the loop
// would end (stop or exit requested).
bool WorkerTurn(void* handle);
// Makes the worker's thread creation fail (init must then clean up).
void SetThreadStartFailure(bool fail);
// Replaces the sparse pass (null restores it); the hook writes depth and
// confidences and returns the pass's status.
using SparsePassFn = int (*)(void* handle, int frame, KImage& depth, KImage& conf);
void SetSparsePass(SparsePassFn fn);
// Called by init on its own thread with the started worker's id, just before
// init names it (null: none).
using WorkerNamingFn = void (*)(pthread_t worker);
void SetWorkerNaming(WorkerNamingFn fn);

}  // namespace ryxdepthtest
