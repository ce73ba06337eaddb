// The depth engine behind the public entry points: its record and its worker
// thread. The smoothing helpers of the per-frame call, the timing lines and
// the seams the tests use to drive the worker and the clock come with it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "kuzo_dualcam_depth_preview.h"
#include "ryx_bgrid_temporally.h"
#include "ryx_depth_smoothing.h"
#include "ryx_depth_test_seams.h"
#include "ryx_depth_timing.h"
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

// Worker entry (the thread's start routine).
RYX_EXPORT void* threadProc_SP_DS(void* handle);

// Depth size for a preview size: 0 x 0 when either is 0.
void ryxDepthSizeFor(int srcW, int srcH, int* w, int* h);
