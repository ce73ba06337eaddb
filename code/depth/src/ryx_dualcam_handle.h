// The handle behind the public entry points: three optional memory pools
// (null in normal operation: the guarded heap) and the three parts that init
// builds. The sparse pass reads it on the worker thread.
#pragma once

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
};
