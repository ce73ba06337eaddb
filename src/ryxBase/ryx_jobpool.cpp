/*
 * Runs queued fn(arg) calls on a fixed set of threads and picks the CPUs for those threads from
 * the chip kind. A push puts a task in a 32-slot ring under taskLock; a worker takes it, runs it
 * unlocked and puts its id in the done ring under doneLock, where a wait claims it. No path holds
 * both locks at once. Teardown needs stop set before the joins, and the joins done before the
 * locks and records go. Chip kind and CPU count are read from the system on first use and kept in
 * atomics.
 */
#include "ryx_jobpool.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "ryx_status.h"

namespace {

constexpr int kLineLen = 512;  // as fgets reads them: at most 511 characters

// -1 means not read yet. RYX_SOC_UNKNOWN is 0, so a failed read is kept too and not tried again.
std::atomic<int> g_socKind{-1};
std::atomic<int> g_sysfsKind{-1};
std::atomic<int> g_confCpus{-1};

std::atomic<long> g_threadFailNth{0};
std::atomic<long> g_threadCreateCount{0};
std::atomic<long> g_liveWorkers{0};

// sysconf may fail (-1) or claim 0; both count as one CPU.
int CpuCount(int which) {
  const long n = sysconf(which);
  if (n < 1) return 1;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int ConfiguredCpus() {
  int n = g_confCpus.load();
  if (n < 0) {
    n = CpuCount(_SC_NPROCESSORS_CONF);
    g_confCpus.store(n);
  }
  return n;
}

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The chips by their model name on the cpuinfo Hardware line and by the
// beginning of the sysfs cpu_type line (null: not named that way); the first
// row that matches decides.
struct SocRow {
  const char* model;
  const char* sysfs;
  int kind;
};
// Rows may share a kind: SDM670, SDM710 and SDM712 give RYX_SOC_SDM710 and so get the same core
// range.
const SocRow kSocRows[] = {
    {"SDM660", "660", RYX_SOC_SDM660},  {"SDM710", "710", RYX_SOC_SDM710}, {"SDM670", "670", RYX_SOC_SDM710},
    {"SM6150", "6150", RYX_SOC_SM6150}, {"SDM636", "636", RYX_SOC_SDM636}, {"SDM439", "439", RYX_SOC_SDM439},
    {"SDM712", "712", RYX_SOC_SDM710},  {"SDM845", "845", RYX_SOC_SDM845}, {"SDM855", "855", RYX_SOC_SDM855},
    {"SM8150", nullptr, RYX_SOC_SDM855}, {nullptr, "980", RYX_SOC_980},    {nullptr, "665", RYX_SOC_SDM660}};

// Compares six characters, so a longer name such as SDM845X still matches SDM845. For a model not
// in the table it returns `keep`, the kind found from the lines before.
int QualcommKind(const char* model, int keep) {
  for (const SocRow& r : kSocRows)
    if (r.model && std::strncmp(model, r.model, 6) == 0) return r.kind;
  return keep;
}

int MediatekKind(const char* value) {
  if (std::strncmp(value, "MT6762", 6) == 0) return RYX_SOC_MT6762;
  if (std::strncmp(value, "MT6765", 6) == 0) return RYX_SOC_MT6765;
  if (std::strncmp(value, "MT6771", 6) == 0) return RYX_SOC_MT6771;
  if (std::strncmp(value, "MT6885", 6) == 0) return RYX_SOC_MT6885;
  return RYX_SOC_MT;
}

// One line of /proc/cpuinfo; true when it ends the scan. `sysfs` gives the
// sysfs kind and is called only for the lines that need it.
template <class SysfsFn>
bool ScanCpuinfoLine(const char* line, SysfsFn sysfs, int* kind) {
  if (line[0] == '\0' || line[0] == '\n') return false;
  // Without a Hardware line the scan runs to the end of the text, and the sysfs kind set here is
  // the final answer.
  if (!std::strstr(line, "Hardware")) {
    *kind = sysfs();
    return false;
  }
  char value[64];
  // sscanf stores nothing when the line does not fit the format, so the zeros leave an empty
  // string, which goes to the sysfs branch below.
  std::memset(value, 0, sizeof value);
  std::sscanf(line, "Hardware        : %63s", value);
  if (std::strncmp(value, "Qualcomm", 8) == 0) {
    char model[64];
    std::memset(model, 0, sizeof model);
    std::sscanf(line, "Hardware        : Qualcomm Technologies, Inc %63s", model);
    *kind = QualcommKind(model, *kind);
  } else if (value[0] == 'M' && value[1] == 'T') {
    *kind = MediatekKind(value);
  } else {
    *kind = sysfs();
  }
  return true;
}

// Next line of `text` as fgets with a 512-byte buffer would give it; false at
// the end of the text.
bool NextTextLine(const char** text, char* line) {
  const char* p = *text;
  if (*p == '\0') return false;
  int n = 0;
  // A line longer than 511 characters comes out in pieces: 600 characters give 511 and then 89.
  // The newline is copied before the loop stops, so it stays in the line.
  while (n < kLineLen - 1 && p[n] != '\0') {
    line[n] = p[n];
    ++n;
    if (p[n - 1] == '\n') break;
  }
  line[n] = '\0';
  *text = p + n;
  return true;
}

int SysfsKindOfLine(const char* line) {
  for (const SocRow& r : kSocRows)
    if (r.sysfs && StartsWith(line, r.sysfs)) return r.kind;
  return RYX_SOC_OTHER;
}

int ReadSocKindFromSysfs() {
  FILE* f = std::fopen("/sys/devices/soc1/cpu_type", "r");
  if (!f) return RYX_SOC_UNKNOWN;
  char line[kLineLen];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  return got ? SysfsKindOfLine(line) : RYX_SOC_UNKNOWN;
}

int ReadSocKind() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (!f) return RYX_SOC_UNKNOWN;
  int kind = RYX_SOC_UNKNOWN;
  char line[kLineLen];
  while (std::fgets(line, sizeof line, f)) {
    // The sysfs getter keeps its result, so asking it for line after line does not open that file
    // each time.
    if (ScanCpuinfoLine(line, ryxGetSocTypeFromSysfs, &kind)) break;
  }
  std::fclose(f);
  return kind;
}

// Works on a half-built pool, since ryxMemCtxFree ignores null pointers. Both contexts are copied
// out first because the pool record itself is freed before its own context is destroyed.
void ReleaseRecords(StruJobPool* pool) {
  StruMemCtx* ctx = pool->ctxGiven ? pool->ctxGiven : pool->ctxOwn;
  StruMemCtx* own = pool->ctxOwn;
  for (StruJobWorker*& w : pool->workers) {
    ryxMemCtxFree(ctx, w);
    w = nullptr;
  }
  ryxMemCtxFree(ctx, pool->threads);
  ryxMemCtxFree(ctx, pool->name);
  ryxMemCtxFree(ctx, pool->droppedIds);
  ryxMemCtxFree(ctx, pool);
  if (own) ryxMemCtxDestroy(own);
}

// Setting stop under taskLock closes the gap between a worker's test of it and its going to sleep.
// Without the lock the broadcast could fall into that gap, and the worker would sleep on and block
// the join.
void StopWorkers(StruJobPool* pool) {
  pthread_mutex_lock(&pool->taskLock);
  pool->stop = 1;
  pthread_mutex_unlock(&pool->taskLock);
  pthread_cond_broadcast(&pool->taskReady);
}

// Joins the workers started (stop must be set when there are any), then
// releases the pool. `syncInits` counts the mutexes and conditions
// initialised, in field order.
void TearDown(StruJobPool* pool, int syncInits) {
  // Joining comes first: a worker may use the locks, its own record and the pool's name until it
  // returns.
  for (int i = 0; i < pool->threadCount; ++i) pthread_join(pool->threads[i], nullptr);
  if (syncInits > 3) pthread_cond_destroy(&pool->taskDone);
  if (syncInits > 2) pthread_cond_destroy(&pool->taskReady);
  if (syncInits > 1) pthread_mutex_destroy(&pool->doneLock);
  if (syncInits > 0) pthread_mutex_destroy(&pool->taskLock);
  ReleaseRecords(pool);
}

// A creation step failed after the sync objects exist.
StruJobPool* Abandon(StruJobPool* pool) {
  StopWorkers(pool);
  TearDown(pool, 4);
  return nullptr;
}

// Keeps the id of a finished task that had no room in the done ring.
void RecordDropped(StruJobPool* pool, int32_t id) {
  if (pool->droppedCount == pool->droppedCap) {
    StruMemCtx* ctx = pool->ctxGiven ? pool->ctxGiven : pool->ctxOwn;
    const int32_t cap = pool->droppedCap ? pool->droppedCap * 2 : RYX_JOB_QUEUE_LEN;
    if (cap > (INT32_MAX / 4)) return;
    int32_t* grown = static_cast<int32_t*>(ryxMemCtxMalloc(ctx, cap * 4));
    if (!grown) return;
    if (pool->droppedCount) std::memcpy(grown, pool->droppedIds, static_cast<size_t>(pool->droppedCount) * 4);
    ryxMemCtxFree(ctx, pool->droppedIds);
    pool->droppedIds = grown;
    pool->droppedCap = cap;
  }
  pool->droppedIds[pool->droppedCount++] = id;
}

bool TakeDropped(StruJobPool* pool, int32_t id) {
  for (int32_t i = 0; i < pool->droppedCount; ++i) {
    if (pool->droppedIds[i] == id) {
      pool->droppedIds[i] = pool->droppedIds[--pool->droppedCount];
      return true;
    }
  }
  return false;
}

void* ryxJobPoolWorker(void* arg) {
  StruJobWorker* w = static_cast<StruJobWorker*>(arg);
  ryxTestWorkerEnter();
  const char* name = w->name ? w->name : "ryxBaseDefault";
  prctl(PR_SET_NAME, name, 0, 0, 0);
  pthread_setname_np(pthread_self(), name);  // refused above 15 characters; prctl has cut it
  if (w->nice != 0) setpriority(PRIO_PROCESS, 0, w->nice);
  if (w->maskLen > 0 && w->maskLen <= 64) ryxSetThreadAffinity(w->cpuMask, static_cast<unsigned>(w->maskLen));

  StruJobPool* pool = w->pool;
  for (;;) {
    // The wait sits in a loop because a push wakes all idle workers for one task, and those that
    // come late find the ring empty again.
    pthread_mutex_lock(&pool->taskLock);
    while (pool->taskCount == 0 && !pool->stop) pthread_cond_wait(&pool->taskReady, &pool->taskLock);
    if (pool->stop) {  // queued tasks are dropped
      pthread_mutex_unlock(&pool->taskLock);
      break;
    }
    const StruJobTask task = pool->tasks[pool->taskHead];
    pool->taskHead = (pool->taskHead + 1) % RYX_JOB_QUEUE_LEN;
    --pool->taskCount;
    pthread_mutex_unlock(&pool->taskLock);

    // No lock is held here, so tasks run in parallel and may push others. A null fn still counts
    // as a finished task.
    if (task.fn) task.fn(task.arg);

    pthread_mutex_lock(&pool->doneLock);
    if (pool->doneCount == RYX_JOB_QUEUE_LEN) {
      std::puts("Task lost");
      RecordDropped(pool, task.id);
    } else {
      pool->done[(pool->doneHead + pool->doneCount) % RYX_JOB_QUEUE_LEN].id = task.id;
      ++pool->doneCount;
    }
    pthread_mutex_unlock(&pool->doneLock);
    // Waiters for different ids share this condition, so all are woken and each looks for its own.
    pthread_cond_broadcast(&pool->taskDone);
  }
  ryxTestWorkerLeave();
  return nullptr;
}

}  // namespace

StruJobPool* ryxJobPoolCreate(StruMemCtx* ctx, int n, int nice, const char* name, const unsigned char* mask,
                              int maskLen) {
  if (n < 0) return nullptr;
  StruMemCtx* own = nullptr;
  if (!ctx) {
    own = ryxMemCtxCreate();
    if (!own) return nullptr;
  }
  StruMemCtx* use = ctx ? ctx : own;
  StruJobPool* pool = static_cast<StruJobPool*>(ryxMemCtxMalloc(use, static_cast<int32_t>(sizeof(StruJobPool))));
  if (!pool) {
    if (own) ryxMemCtxDestroy(own);
    return nullptr;
  }
  // The failure paths below rely on these zeros: null pointers are skipped on release, and
  // threadCount 0 means there is nothing to join.
  std::memset(pool, 0, sizeof *pool);
  pool->ctxGiven = ctx;
  pool->ctxOwn = own;

  int syncInits = 0;
  if (pthread_mutex_init(&pool->taskLock, nullptr) == 0) ++syncInits;
  if (syncInits == 1 && pthread_mutex_init(&pool->doneLock, nullptr) == 0) ++syncInits;
  if (syncInits == 2 && pthread_cond_init(&pool->taskReady, nullptr) == 0) ++syncInits;
  if (syncInits == 3 && pthread_cond_init(&pool->taskDone, nullptr) == 0) ++syncInits;
  if (syncInits < 4) {
    TearDown(pool, syncInits);
    return nullptr;
  }

  // n = 0 asks for one worker per online CPU; otherwise n is cut to the configured CPUs. On 8
  // CPUs, n = 20 gives 8; with 24 online, n = 0 gives 16 after the cap.
  int count = n == 0 ? CpuCount(_SC_NPROCESSORS_ONLN) : (n < ConfiguredCpus() ? n : ConfiguredCpus());
  if (count > RYX_JOB_MAX_THREADS) count = RYX_JOB_MAX_THREADS;

  // The workers name themselves after create has returned: keep a copy.
  if (name) {
    const size_t len = std::strlen(name);
    if (len < static_cast<size_t>(INT32_MAX))
      pool->name = static_cast<char*>(ryxMemCtxMalloc(use, static_cast<int32_t>(len + 1)));
    if (!pool->name) return Abandon(pool);
    std::memcpy(pool->name, name, len + 1);
  }

  pool->threads = static_cast<pthread_t*>(ryxMemCtxMalloc(use, static_cast<int32_t>(sizeof(pthread_t)) * count));
  if (!pool->threads) return Abandon(pool);
  for (int i = 0; i < count; ++i) {
    StruJobWorker* w = static_cast<StruJobWorker*>(ryxMemCtxMalloc(use, static_cast<int32_t>(sizeof(StruJobWorker))));
    if (!w) return Abandon(pool);
    std::memset(w, 0, sizeof *w);
    w->index = i;
    w->nice = nice;
    w->pool = pool;
    w->name = pool->name;
    w->maskLen = maskLen;
    if (mask && maskLen > 0 && maskLen < RYX_CPU_MASK_LEN) std::memcpy(w->cpuMask, mask, static_cast<size_t>(maskLen));
    // Stored before the thread starts, so that a failed creation still has its record released.
    // threadCount rises only after success, so that only real threads are joined.
    pool->workers[i] = w;
    if (ryxTestThreadCreateShouldFail() || pthread_create(&pool->threads[i], nullptr, ryxJobPoolWorker, w) != 0)
      return Abandon(pool);
    pool->threadCount = i + 1;
  }
  return pool;
}

StruJobPool* ryxJobPoolCreatePinnedFor(StruMemCtx* ctx, int n, int socKind, int cpuCount) {
  if (n < 1) return nullptr;
  int first = 0;
  int last = 0;
  const int fits = ryxCoreRangeForSoc(socKind, cpuCount, &first, &last);
  auto clamp = [](int v) { return v < 0 ? 0 : (v > RYX_CPU_MASK_LEN - 1 ? RYX_CPU_MASK_LEN - 1 : v); };
  first = clamp(first);
  last = clamp(last);
  unsigned char mask[RYX_CPU_MASK_LEN];
  std::memset(mask, 0, sizeof mask);
  // With no preferred range the mask stays all zero; the kernel refuses an empty CPU set, so the
  // workers keep the CPUs they had. For RYX_SOC_SDM845 with 8 CPUs, entries 4 to 7 are set and the
  // length passed is 8.
  if (fits == 1 && last >= first)
    for (int i = first; i <= last; ++i) mask[i] = 1;
  return ryxJobPoolCreate(ctx, n, 0, nullptr, mask, last + 1);
}

StruJobPool* ryxJobPoolCreatePinned(StruMemCtx* ctx, int n) {
  if (n < 1) return nullptr;
  return ryxJobPoolCreatePinnedFor(ctx, n, ryxGetSocType(), ConfiguredCpus());
}

int ryxJobPoolPush(StruJobPool* pool, void* (*fn)(void*), void* arg) {
  if (!pool) return RYX_JOB_NULL_POOL;
  pthread_mutex_lock(&pool->taskLock);
  // No worker takes a task once stop is set: its wait could never end.
  if (pool->stop) {
    pthread_mutex_unlock(&pool->taskLock);
    return RYX_JOB_STOPPED;
  }
  if (pool->taskCount == RYX_JOB_QUEUE_LEN) {
    pthread_mutex_unlock(&pool->taskLock);
    return RYX_JOB_QUEUE_FULL;
  }
  int32_t id = pool->nextId;
  // Ids run from 0 to INT32_MAX - 1. The restart keeps id + 1 from overflowing into the negative
  // result codes.
  if (id == INT32_MAX) {
    id = 0;
    pool->idsWrapped = 1;
  }
  StruJobTask& slot = pool->tasks[(pool->taskHead + pool->taskCount) % RYX_JOB_QUEUE_LEN];
  slot.fn = fn;
  slot.arg = arg;
  slot.id = id;
  ++pool->taskCount;
  pool->nextId = id + 1;
  pthread_mutex_unlock(&pool->taskLock);
  pthread_cond_broadcast(&pool->taskReady);
  return id;
}

int ryxJobPoolWait(StruJobPool* pool, int id) {
  if (!pool) return RYX_JOB_NULL_POOL;
  pthread_mutex_lock(&pool->taskLock);
  // An id that was never given out would not turn up in the done ring, so the wait would not end.
  // Until ids restart, those below nextId are accepted; afterwards the whole range is.
  const bool handedOut = id >= 0 && id < INT32_MAX && (pool->idsWrapped || id < pool->nextId);
  pthread_mutex_unlock(&pool->taskLock);
  if (!handedOut) return RYX_JOB_NO_SUCH_TASK;

  pthread_mutex_lock(&pool->doneLock);
  for (;;) {
    // Walk the ring once; ids passed over go to its tail, so its cyclic
    // order is kept.
    const int32_t count = pool->doneCount;
    // Searching for 6 among 5, 6, 7: 5 moves to the tail, 6 is taken, and 7, 5 remain. A found id
    // is removed, so it can be claimed once.
    for (int32_t k = 0; k < count; ++k) {
      const int32_t got = pool->done[pool->doneHead].id;
      pool->doneHead = (pool->doneHead + 1) % RYX_JOB_QUEUE_LEN;
      if (got == id) {
        --pool->doneCount;
        pthread_mutex_unlock(&pool->doneLock);
        return 0;
      }
      // In a full ring this is the slot just read, which is why `got` was copied out first.
      pool->done[(pool->doneHead + count - 1) % RYX_JOB_QUEUE_LEN].id = got;
    }
    if (TakeDropped(pool, id)) {
      pthread_mutex_unlock(&pool->doneLock);
      return RYX_JOB_NO_SUCH_TASK;
    }
    // doneLock is held from the search until this call sleeps, so an id recorded in between cannot
    // be missed.
    pthread_cond_wait(&pool->taskDone, &pool->doneLock);
  }
}

// Tasks already running are finished and queued ones are dropped, so work that must be done has to
// be waited for first.
int ryxJobPoolDestroy(StruJobPool* pool) {
  if (!pool) return RYX_JOB_NULL_POOL;
  pthread_mutex_lock(&pool->taskLock);
  if (pool->stop) {
    pthread_mutex_unlock(&pool->taskLock);
    return RYX_JOB_STOPPED;
  }
  pool->stop = 1;
  pthread_mutex_unlock(&pool->taskLock);
  pthread_cond_broadcast(&pool->taskReady);
  TearDown(pool, 4);
  return 0;
}

int ryxSocTypeFromCpuinfoText(const char* text, int sysfsKind) {
  if (!text) return RYX_SOC_UNKNOWN;
  int kind = RYX_SOC_UNKNOWN;
  char line[kLineLen];
  while (NextTextLine(&text, line)) {
    if (ScanCpuinfoLine(line, [sysfsKind] { return sysfsKind; }, &kind)) break;
  }
  return kind;
}

int ryxSocTypeFromSysfsText(const char* text) {
  if (!text) return RYX_SOC_UNKNOWN;
  char line[kLineLen];
  return NextTextLine(&text, line) ? SysfsKindOfLine(line) : RYX_SOC_UNKNOWN;
}

namespace {

// The kind read once and kept (a negative slot has not been read yet).
template <typename Read>
int KeptKind(std::atomic<int>& slot, Read read) {
  int kind = slot.load();
  if (kind < 0) {
    kind = read();
    slot.store(kind);
  }
  return kind;
}

}  // namespace

int ryxGetSocTypeFromSysfs() { return KeptKind(g_sysfsKind, ReadSocKindFromSysfs); }

int ryxGetSocType() { return KeptKind(g_socKind, ReadSocKind); }

// Only a count of 8 CPUs is matched by chip. Any other count gives the whole range and returns 1,
// so 4 CPUs give 0 to 3; 8 CPUs with a kind not listed give 0 to 7 but return 0. The outputs are
// filled in either case.
int ryxCoreRangeForSoc(int socKind, int cpuCount, int* first, int* last) {
  const int n = cpuCount < 1 ? 1 : cpuCount;
  int f = 0;
  int l = n - 1;
  int fits = 1;
  if (n == 8) {
    switch (socKind) {
      case RYX_SOC_SDM439:
      case RYX_SOC_MT6762:
      case RYX_SOC_MT6765:
        f = 0;
        l = 3;
        break;
      case RYX_SOC_SDM660:
      case RYX_SOC_SDM636:
      case RYX_SOC_SDM845:
      case RYX_SOC_SDM855:
      case RYX_SOC_MT6771:
      case RYX_SOC_MT6885:
        f = 4;
        l = 7;
        break;
      case RYX_SOC_SDM710:
      case RYX_SOC_SM6150:
      case RYX_SOC_980:
        f = 6;
        l = 7;
        break;
      default:
        fits = 0;
        break;
    }
  }
  if (first) *first = f;
  if (last) *last = l;
  return fits;
}

int ryxGetCoreRange(int* first, int* last) {
  return ryxCoreRangeForSoc(ryxGetSocType(), ConfiguredCpus(), first, last);
}

int ryxSetThreadAffinity(const unsigned char* mask, unsigned length) {
  if (length > 64) return kRyxBadArgument;
  if (!mask) return kRyxOk;
  // Pid 0 in the call below means the calling thread. The call's result is ignored, so a refused
  // set leaves the thread as it was and still gives kRyxOk.
  cpu_set_t set;  // 1024 bits
  static_assert(sizeof(cpu_set_t) == 128, "the raw call takes a 128-byte set");
  CPU_ZERO(&set);
  for (unsigned i = 0; i < length; ++i)
    if (mask[i]) CPU_SET(i, &set);
  (void)syscall(__NR_sched_setaffinity, 0, sizeof set, &set);
  return kRyxOk;
}

void ryxTestSetThreadCreateFailure(long nth) {
  g_threadCreateCount.store(0);
  g_threadFailNth.store(nth < 0 ? 0 : nth);
}

bool ryxTestThreadCreateShouldFail() {
  // fetch_add gives each caller its own number, so just one creation fails even if several run at
  // once. After a setting of 2, the second creation fails and the third goes ahead.
  const long n = g_threadCreateCount.fetch_add(1) + 1;
  const long nth = g_threadFailNth.load();
  return nth != 0 && n == nth;
}

long ryxTestLiveWorkers() { return g_liveWorkers.load(); }
void ryxTestWorkerEnter() { g_liveWorkers.fetch_add(1); }
void ryxTestWorkerLeave() { g_liveWorkers.fetch_sub(1); }
