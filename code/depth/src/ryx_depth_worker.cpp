// The engine's worker thread: it takes the frames that processing hands over,
// runs the sparse pass when due and the dense pass on every frame, and then
// marks itself idle again.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>

#include "ryx_depth_engine_internal.h"
#include "ryx_depth_test_seams.h"
#include "ryx_depth_timing.h"
#include "ryx_log.h"
#include "ryx_status.h"

namespace {

RyxTimingGroup g_workerTiming;

int DefaultSparsePass(void* handle, int frame, KImage& depth, KImage& conf) {
  SelfCalibInputParam in = ryxdepth::SparseInputOf(ryxdepth::AsHandle(handle)->pstruDepthEngine, frame);
  int hundred = 100;
  int zero = 0;
  return RYX_DualCamera_RectifyAndSpDepth(handle, in, 0, 0, nullptr, nullptr, depth, conf, nullptr, hundred, zero);
}

}  // namespace

namespace ryxdepth {

void NameWorker(pthread_t tid) {
  if (ryxdepthtest::WorkerNamingFn fn = ryxdepthtest::WorkerNaming()) fn(tid);
  pthread_setname_np(tid, "KDCDP_sp");
}

SelfCalibInputParam SparseInputOf(StruDepthEngine* e, int frame) {
  SelfCalibInputParam in;
  std::memset(&in, 0, sizeof in);
  in.pImgL = &e->pImgLSrc;
  in.pImgR = &e->pImgRSrc;
  in.pCalibData = e->pCalibData;
  in.pCalibState = e->pCalibState;
  in.pfDistortLUT = e->pfDistortLUT;
  in.pCalibInfo = e->pCalibInfo;
  in.iFrame = frame;
  in.camera_structure = e->camera_structure;
  in.anti_shake_mode = e->anti_shake_mode.load();
  return in;
}

bool WorkerTurnImpl(StruHandleEngine* h, bool sleepWhenIdle) {
  StruDepthEngine* e = h->pstruDepthEngine;
  if (e->istop.load()) return false;
  pthread_mutex_lock(&e->frameMutex);
  if (e->iNewFrame == 0) {
    pthread_mutex_unlock(&e->frameMutex);
    if (sleepWhenIdle) usleep(1000);
    return e->iExitThread.load() == 0;
  }
  const int f = e->iFrameSp;
  e->iNewFrame = 0;
  e->iWorkerIdle = 0;
  pthread_mutex_unlock(&e->frameMutex);
  const int64_t t0 = ryxDepthNowUs();

  BilateralSolverTemporally* solver = nullptr;
  if (dualCam_getDsHandle(e->pDualcamDepth, &solver) != 0 || !solver) return e->iExitThread.load() == 0;

  // Due on the first frame, every third frame, and after the frame numbers wrapped.
  const bool due = !e->iSparseTaken || f - e->iLastSp > 2 || f < e->iLastSp;
  e->iSparseTaken = 1;
  if (due) {
    const int oldLast = e->iLastSp;
    e->iLastSp = f;
    int st = kRyxBadArgument;
    try {
      ryxdepthtest::SparsePassFn fn = ryxdepthtest::SparsePass();
      st = fn ? fn(h, f, e->pRyxDepth, e->pRyxConf) : DefaultSparsePass(h, f, e->pRyxDepth, e->pRyxConf);
    } catch (...) {
      st = kRyxNoMemory;
    }
    if (st == kRyxOk) e->iSparseOk = 1;
    ryxLogE("KDCDP --- threadProc_SP_DS - SP - iFrameSp:%d, iLastSp:%d \n", f, oldLast);
  }
  int64_t t1 = ryxDepthNowUs();
  ryxTimingLine(g_workerTiming, 0, "KDCDP --- threadProc_SP_DS - SP end:", t0, t1);
  t1 = ryxDepthNowUs();

  // Nothing to refine before a sparse pass has produced depth.
  if (e->iSparseOk) {
    try {
      RYX_DualCamera_DsDepth_init(solver, nullptr, e->pImgLGuide, f, f);
      RYX_DualCamera_DsDepth_solver(solver, nullptr, e->pRyxDepth, e->pRyxConf, e->pRyxDepthOut, f, e->iFastBlend);
    } catch (...) {
    }
    ryxLogE("KDCDP --- threadProc_SP_DS - DS - nframe,:%d, iFrameSp:%d \n", f, e->iLastSp);
  }
  ryxTimingLine(g_workerTiming, 1, "KDCDP --- threadProc_SP_DS - DS end:", t1, ryxDepthNowUs());

  pthread_mutex_lock(&e->frameMutex);
  e->iWorkerIdle = 1;
  pthread_mutex_unlock(&e->frameMutex);
  return e->iExitThread.load() == 0;
}

}  // namespace ryxdepth

void* threadProc_SP_DS(void* handle) {
  // Init detaches the thread once it has named it: until then the thread's id
  // stays its own even if the worker ends at once.
  prctl(PR_SET_NAME, "DualCamDepthPreview", 0, 0, 0);
  StruHandleEngine* h = ryxdepth::AsHandle(handle);
  StruDepthEngine* e = h ? h->pstruDepthEngine : nullptr;
  if (!e) {
    ryxLogE(h ? "KDCDP --- threadProc_SP_DS() NULL == pstruDepthEngineTmp! \n"
              : "KDCDP --- threadProc_SP_DS() NULL == pHandleEngineTmp! \n");
    return nullptr;
  }
  ryxLogE("KDCDP --- threadProc_SP_DS() begin! \n");
  e->iExitThread.store(0);
  using ryxdepth::HasPlane;
  if (!HasPlane(e->pRyxDepth) || !HasPlane(e->pRyxConf) || !HasPlane(e->pRyxDepthOut)) {
    ryxLogE("KDCDP --- threadProc_SP_DS(), pRyxDepth pRyxConf pRyxDepthOut == NULL! \n");
    e->iThreadEnded.store(1);  // last touch of the engine: free may release it now
    return nullptr;
  }
  while (ryxdepth::WorkerTurnImpl(h, true)) {
  }
  ryxLogE("KDCDP --- threadProc_SP_DS() end! \n");
  e->iThreadEnded.store(1);  // last touch of the engine: free may release it now
  return nullptr;
}
