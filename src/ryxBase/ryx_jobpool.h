// Job pool: a few POSIX threads that run plain fn(arg) calls submitted by id,
// and the helpers that choose and apply the CPUs such threads run on (chip
// identification, the preferred core range of the chip, pinning).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "ryx_mem.h"

#define RYX_JOB_QUEUE_LEN 32
#define RYX_JOB_MAX_THREADS 16
#define RYX_CPU_MASK_LEN 128

// Job pool results besides task ids (>= 0).
#define RYX_JOB_NULL_POOL (-1)
#define RYX_JOB_NO_SUCH_TASK (-2)  // wait: id dropped ("Task lost") or never handed out
#define RYX_JOB_STOPPED (-3)
#define RYX_JOB_QUEUE_FULL (-4)

// Chip kinds of ryxGetSocType.
enum RyxSocKind {
  RYX_SOC_UNKNOWN = 0,
  RYX_SOC_OTHER = 1,
  RYX_SOC_SDM660 = 2,
  RYX_SOC_SDM710 = 3,
  RYX_SOC_SM6150 = 4,
  RYX_SOC_SDM636 = 5,
  RYX_SOC_SDM439 = 6,
  RYX_SOC_SDM845 = 7,
  RYX_SOC_SDM855 = 8,
  RYX_SOC_MT = 128,
  RYX_SOC_MT6762 = 129,
  RYX_SOC_MT6765 = 130,
  RYX_SOC_MT6771 = 131,
  RYX_SOC_MT6885 = 132,
  RYX_SOC_980 = 257,
};

struct StruJobTask {
  void* (*fn)(void*);
  void* arg;
  int32_t id;
};

struct StruJobPool;

struct StruJobWorker {
  int32_t index;
  int32_t nice;
  StruJobPool* pool;
  const char* name;  // the pool's own copy, or null
  unsigned char cpuMask[RYX_CPU_MASK_LEN];
  int32_t maskLen;
};

struct StruJobPool {
  pthread_mutex_t taskLock;  // task ring, nextId, idsWrapped, stop
  pthread_mutex_t doneLock;  // done ring, dropped ids
  pthread_cond_t taskReady;
  pthread_cond_t taskDone;
  StruJobTask tasks[RYX_JOB_QUEUE_LEN];
  int32_t taskHead;
  int32_t taskCount;
  StruJobTask done[RYX_JOB_QUEUE_LEN];  // only `id` is used
  int32_t doneHead;
  int32_t doneCount;
  int32_t stop;
  pthread_t* threads;
  int32_t threadCount;
  StruJobWorker* workers[RYX_JOB_MAX_THREADS];
  StruMemCtx* ctxGiven;
  StruMemCtx* ctxOwn;
  int32_t nextId;
  // Set once ids have restarted at 0: every id may then have been handed out.
  int32_t idsWrapped;
  // Ids dropped because the done ring was full, so that waiting for one
  // reports it instead of blocking for ever.
  int32_t* droppedIds;
  int32_t droppedCount;
  int32_t droppedCap;
  char* name;  // copy of the creator's thread name, or null
};

StruJobPool* ryxJobPoolCreate(StruMemCtx* ctx, int n, int nice, const char* name, const unsigned char* mask,
                              int maskLen);
StruJobPool* ryxJobPoolCreatePinned(StruMemCtx* ctx, int n);
// The pinned pool for a given chip kind and CPU count (ryxJobPoolCreatePinned
// passes the machine's own).
StruJobPool* ryxJobPoolCreatePinnedFor(StruMemCtx* ctx, int n, int socKind, int cpuCount);
int ryxJobPoolPush(StruJobPool* pool, void* (*fn)(void*), void* arg);
int ryxJobPoolWait(StruJobPool* pool, int id);
int ryxJobPoolDestroy(StruJobPool* pool);

int ryxGetSocType();
int ryxGetSocTypeFromSysfs();
int ryxGetCoreRange(int* first, int* last);
int ryxSetThreadAffinity(const unsigned char* mask, unsigned length);

// The parsers behind the chip kind and the core range, on given text:
// the text of /proc/cpuinfo (null = unreadable) with the kind that sysfs
// gives, the text of /sys/devices/soc1/cpu_type (null = unreadable), and the
// range for a chip kind on a phone of cpuCount CPUs.
int ryxSocTypeFromCpuinfoText(const char* text, int sysfsKind);
int ryxSocTypeFromSysfsText(const char* text);
int ryxCoreRangeForSoc(int socKind, int cpuCount, int* first, int* last);

// Test seams shared by both pools: the nth thread creation from now fails
// (0 turns it off), and the number of pool workers currently running.
void ryxTestSetThreadCreateFailure(long nth);
bool ryxTestThreadCreateShouldFail();
long ryxTestLiveWorkers();
// Worker entry and exit, for the live count.
void ryxTestWorkerEnter();
void ryxTestWorkerLeave();
