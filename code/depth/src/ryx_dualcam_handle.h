// The handle behind the public entry points: three optional memory pools
// (null in normal operation: the guarded heap) and the three parts that init
// builds. The sparse pass reads it on the worker thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "ryx_mem.h"

struct StruDepthEngine;
struct StruDualcamDepth;
struct DualcamSelfCalib;

struct StruHandleEngine {
  StruMemPool* pPoolEngine;  // engine work images, inverse rectification scratch
  StruMemPool* pPoolDepth;   // depth object images and block-matching buffers
  StruMemPool* pPoolSolver;  // temporal solver, grids, output filters
  StruDepthEngine* pstruDepthEngine;
  StruDualcamDepth* pDualcamdepth;  // copy of the engine's depth object pointer
  DualcamSelfCalib* pSelfcalibengine;
  // Hand-shake between free and the calls that may overlap it. It lives in
  // the handle because the handle outlives the engine: a call counts itself
  // in before it reads the engine pointer, and free raises iClosing, waits
  // for the count to reach zero and only then releases the engine.
  std::atomic<int32_t> iCallsInFlight;  // processing and focal-length calls inside the entry
  std::atomic<int32_t> iProcessing;     // 1 while a processing call runs: one at a time
  std::atomic<int32_t> iClosing;        // 1 while free takes the engine down
};
