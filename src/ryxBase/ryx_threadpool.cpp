/*
 * Runs queued tasks on a fixed set of worker threads. pushTask appends to a shared queue guarded
 * by a spin lock and mirrors its length in an atomic, which idle workers poll without the lock;
 * workerLoop takes tasks from the front. With spin mode 1 idle workers poll and nap, otherwise
 * they sleep on a condition variable after a spin phase. runBatch queues one task per thread and
 * waits for all results. Stopping lets the workers empty the queue before they are joined.
 */
#include "ryx_threadpool.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "ryx_jobpool.h"
#include "ryx_mem.h"
#include "ryx_status.h"

namespace {

int64_t NowMicros() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The batch result when no task value could be had. It equals kRyxNoMemory, so callers cannot tell
// the two apart by number.
constexpr int kTaskThrew = 5;

}  // namespace

ryxCvVer_3_0_2301_KuzoThreadPool::ryxCvVer_3_0_2301_KuzoThreadPool(int n, const unsigned char* mask, int maskLen,
                                                                   const char* threadName, int spin, int nice,
                                                                   int spinMicros) {
  init(n, mask, maskLen, threadName, spin, nice, spinMicros);
}

ryxCvVer_3_0_2301_KuzoThreadPool::~ryxCvVer_3_0_2301_KuzoThreadPool() { stopAndJoin(); }

ryxCvVer_3_0_2301_KuzoThreadPool* ryxCvVer_3_0_2301_KuzoThreadPool::create(int n, const unsigned char* mask,
                                                                           int maskLen, const char* threadName,
                                                                           int spin, int nice, int spinMicros) {
  ryxCvVer_3_0_2301_KuzoThreadPool* pool = ryxAllocThroughSeam([&]() -> ryxCvVer_3_0_2301_KuzoThreadPool* {
    try {
      return new ryxCvVer_3_0_2301_KuzoThreadPool(n, mask, maskLen, threadName, spin, nice, spinMicros);
    } catch (...) {
      return nullptr;
    }
  });
  if (!pool) return nullptr;
  // The constructor drops the status of init, so validity is the only sign that the threads
  // started.
  if (!pool->isValid()) {
    delete pool;
    return nullptr;
  }
  return pool;
}

int ryxCvVer_3_0_2301_KuzoThreadPool::init(int n, const unsigned char* mask, int maskLen, const char* threadName,
                                           int spin, int nice, int spinMicros) {
  // A pool starts once: a failed start leaves stop set, so a second init on the same object is
  // refused too.
  if (valid || stop.load() || !threads.empty()) return kRyxBadArgument;
  if (n < 1) return kRyxBadArgument;
  std::memset(name, 0, sizeof name);
  // The buffer was zeroed and its last byte is not written, so a longer name is cut but stays
  // terminated.
  if (threadName) std::strncpy(name, threadName, RYX_POOL_NAME_LEN - 1);
  int len = 0;
  if (mask) {
    len = maskLen < RYX_POOL_MASK_LEN ? maskLen : RYX_POOL_MASK_LEN;
    if (len < 0) len = 0;
    std::memcpy(cpuMask, mask, static_cast<size_t>(len));
  }
  // Workers read spinMode, name and cpuMask without a lock, so these must be set before the first
  // thread starts and stay unchanged while it runs.
  spinMode = spin;
  threadCount = n < RYX_POOL_MAX_THREADS ? n : RYX_POOL_MAX_THREADS;
  if (spinMicros < 0) spinMicros = 0;
  try {
    threads.reserve(static_cast<size_t>(threadCount));
    for (int i = 0; i < threadCount; ++i) {
      if (ryxTestThreadCreateShouldFail()) throw std::system_error(EAGAIN, std::generic_category());
      threads.emplace_back(workerLoop, this, len, nice, spinMicros, threadName != nullptr);
    }
  } catch (...) {
    // Threads already started must be joined before the vector is cleared, because destroying a
    // joinable std::thread ends the process.
    stopAndJoin();
    threads.clear();
    threadCount = 0;
    return kRyxNoMemory;
  }
  valid = true;
  return kRyxOk;
}

bool ryxCvVer_3_0_2301_KuzoThreadPool::pushTask(std::function<void()>&& run) {
  while (queueLock.exchange(1, std::memory_order_acquire) != 0) {
  }
  bool pushed = true;
  try {
    tasks.push_back(std::move(run));
    // Updated while the spin lock is held, so the count matches the queue whenever the lock is
    // free.
    queued.store(static_cast<int>(tasks.size()));
  } catch (...) {
    pushed = false;
  }
  queueLock.store(0, std::memory_order_release);
  if (pushed && spinMode != 1) {
    // Under `mutex`: a worker that has just seen the queue empty under it is
    // then already waiting and gets the signal.
    std::lock_guard<std::mutex> lk(mutex);
    wakeup.notify_one();
  }
  return pushed;
}

int ryxCvVer_3_0_2301_KuzoThreadPool::runBatch(const std::function<int(int)>& task) {
  if (!valid) return kRyxBadArgument;
  const int n = threadCount;
  std::vector<std::shared_future<int>> mine;
  try {
    mine.reserve(static_cast<size_t>(n));
    std::lock_guard<std::mutex> lk(mutex);
    // The results are awaited through the local copies in mine, so another batch clearing futures
    // does not take them away.
    futures.clear();
    futures.reserve(static_cast<size_t>(n));
  } catch (...) {
    return kTaskThrew;
  }
  // Capturing task by reference relies on the wait below. The workers share one queue, so k is a
  // task index, not a thread index. On a one-thread pool, a call from inside a task would wait
  // forever for its own worker.
  for (int k = 0; k < n; ++k) mine.push_back(enqueue([&task, k] { return task(k); }));
  int status = 0;
  for (std::shared_future<int>& f : mine) {
    int r = kTaskThrew;
    if (f.valid()) {
      try {
        r = f.get();
      } catch (...) {
        r = kTaskThrew;
      }
    }
    // Keeps the first nonzero result in index order but still waits for the rest: results 0, 3, 7
    // return 3.
    if (status == 0) status = r;
  }
  return status;
}

void ryxCvVer_3_0_2301_KuzoThreadPool::stopAndJoin() {
  {
    // Setting stop under the mutex prevents a worker from checking the wait condition just before
    // the change and then missing the notification.
    std::lock_guard<std::mutex> lk(mutex);
    stop.store(1);
  }
  if (spinMode != 1) wakeup.notify_all();
  for (std::thread& t : threads) {
    if (!t.joinable()) continue;
    try {
      t.join();
    } catch (...) {
      t.detach();  // joining from one of its own tasks: never end the process
    }
  }
}

void ryxCvVer_3_0_2301_KuzoThreadPool::workerLoop(ryxCvVer_3_0_2301_KuzoThreadPool* pool, int maskLen, int nice,
                                                  int spinMicros, bool named) {
  ryxTestWorkerEnter();
  // Lengths above 64 are refused there: the thread then runs anywhere.
  if (maskLen > 0) ryxSetThreadAffinity(pool->cpuMask, static_cast<unsigned>(maskLen));
  prctl(PR_SET_NAME, named ? pool->name : "kuzoCvDefault", 0, 0, 0);
  // On Linux the nice value belongs to the thread, so id 0 changes this worker only.
  if (nice != 0) setpriority(PRIO_PROCESS, 0, nice);

  for (;;) {
    const int64_t t0 = NowMicros();
    if (pool->spinMode == 1) {
      while (pool->queued.load() == 0 && !pool->stop.load()) {
        // Within spinMicros the poll is tight; after that each check costs a nap of 100
        // microseconds, trading wake-up delay for idle CPU time.
        if (NowMicros() - t0 > spinMicros) usleep(100);
      }
      const bool eager = NowMicros() - t0 <= spinMicros;
      while (pool->queueLock.exchange(1, std::memory_order_acquire) != 0) {
        if (!eager) usleep(100);
      }
    } else {
      while (pool->queued.load() == 0) {
        if (pool->stop.load() || NowMicros() - t0 > spinMicros) {
          std::unique_lock<std::mutex> lk(pool->mutex);
          // The condition is tested under the mutex that pushTask and stopAndJoin also take, so
          // work or a stop arriving before the sleep is seen.
          pool->wakeup.wait(lk, [pool] { return pool->stop.load() != 0 || pool->queued.load() != 0; });
          break;
        }
      }
      while (pool->queueLock.exchange(1, std::memory_order_acquire) != 0) {
      }
    }

    // Several workers may react to one task, and the late ones find the queue empty. stop is
    // honoured only here, so tasks queued before it still run.
    if (pool->tasks.empty()) {
      pool->queueLock.store(0, std::memory_order_release);
      if (pool->stop.load()) break;
      continue;
    }
    std::function<void()> run = std::move(pool->tasks.front());
    pool->tasks.pop_front();
    pool->queued.store(static_cast<int>(pool->tasks.size()));
    // The lock is released before the task runs, so other workers can proceed and the task itself
    // may queue more work.
    pool->queueLock.store(0, std::memory_order_release);
    try {
      run();
    } catch (...) {
      // Tasks hand their failures back through their futures.
    }
  }
  ryxTestWorkerLeave();
}
