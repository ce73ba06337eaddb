// Seams through which the tests drive the depth engine's worker
// deterministically: whether init starts the worker, one turn of its loop on
// the caller's thread, a failing thread start, a replacement sparse pass and
// a look at the worker's naming. Every seam is off unless a test sets it.
#pragma once

#include <pthread.h>

#include "ryx_kimage.h"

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

// What the engine reads of the seams.
bool WorkerAutostart();
bool ThreadStartFails();
SparsePassFn SparsePass();
WorkerNamingFn WorkerNaming();

}  // namespace ryxdepthtest
