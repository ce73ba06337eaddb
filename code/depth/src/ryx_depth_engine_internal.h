// What the depth engine's entry points, its worker and its test seams share:
// reading the handle, and the worker's turn, naming and sparse-pass input.
#pragma once

#include <pthread.h>

#include "ryx_dualcam_depth.h"
#include "ryx_dualcam_depth_preview.h"

namespace ryxdepth {

inline StruHandleEngine* AsHandle(void* h) { return static_cast<StruHandleEngine*>(h); }

inline bool HasPlane(const KImage& im) { return im.data[0] != nullptr; }

// One turn of the worker loop; false when the loop ends. The worker thread
// sleeps 1 ms when no frame waits; a test's turn does not.
bool WorkerTurnImpl(StruHandleEngine* h, bool sleepWhenIdle);

// Init's name for the worker, given while the thread is still joinable: its
// id cannot have been reused, even when the worker has already ended.
void NameWorker(pthread_t tid);

// The sparse pass's input record for frame `frame` of the engine: the
// handed-over images, the engine's calibration pointers, its angle and its
// current stabilisation mode; the readings zero.
SelfCalibInputParam SparseInputOf(StruDepthEngine* e, int frame);

}  // namespace ryxdepth
