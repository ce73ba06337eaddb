// Worker thread pool: a fixed set of named threads, optionally pinned to
// chosen CPUs, that run callables from one first-in first-out queue. Every
// task's result comes back through a future; a batch runs one task per
// worker and turns the results into one status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#define RYX_POOL_MAX_THREADS 64
#define RYX_POOL_NAME_LEN 256
#define RYX_POOL_MASK_LEN 128

class ryxCvVer_3_0_2301_KuzoThreadPool {
 public:
  // n threads (at most 64), pinned to the CPUs whose mask byte is nonzero
  // when a mask is given; spinMode 1 polls the queue, anything else blocks.
  // A pool that could not start (n < 1, no thread or memory) has no thread
  // running and isValid() false.
  ryxCvVer_3_0_2301_KuzoThreadPool(int n, const unsigned char* mask, int maskLen, const char* name, int spinMode,
                                   int nice, int spinMicros);
  ~ryxCvVer_3_0_2301_KuzoThreadPool();
  ryxCvVer_3_0_2301_KuzoThreadPool(const ryxCvVer_3_0_2301_KuzoThreadPool&) = delete;
  ryxCvVer_3_0_2301_KuzoThreadPool& operator=(const ryxCvVer_3_0_2301_KuzoThreadPool&) = delete;

  // A started pool from new, or null when it could not be made.
  static ryxCvVer_3_0_2301_KuzoThreadPool* create(int n, const unsigned char* mask, int maskLen, const char* name,
                                                  int spinMode, int nice, int spinMicros);

  // 0 when the threads run; 3 for n < 1 or a pool already started, 5 when
  // threads could not be started (those that were are stopped and joined).
  int init(int n, const unsigned char* mask, int maskLen, const char* name, int spinMode, int nice, int spinMicros);
  bool isValid() const { return valid; }
  int getThreadNum() const { return threadCount; }

  // Queues a callable returning int. The future is also kept in the pool's
  // list until the next batch clears it. A task that throws leaves its
  // exception in the future. Without running workers, or when memory runs
  // out, the future that comes back is not valid().
  template <class F>
  std::shared_future<int> enqueue(F&& f);

  // One task per worker: task(k) for k = 0 .. getThreadNum() - 1, waiting for
  // each in order. 0 when all returned 0, else the first nonzero result; a
  // task that threw, or one that could not be queued, counts as 5. Every
  // task that was queued has ended when this returns.
  int runBatch(const std::function<int(int)>& task);

 private:
  friend struct ryxThreadPoolProbe;  // tests read the private state

  static void workerLoop(ryxCvVer_3_0_2301_KuzoThreadPool* pool, int maskLen, int nice, int spinMicros, bool named);
  bool pushTask(std::function<void()>&& run);
  void stopAndJoin();

  std::vector<std::shared_future<int>> futures;  // guarded by `mutex`
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> tasks;  // guarded by `queueLock`
  std::atomic<int> queued{0};               // size of `tasks`, written under `queueLock`
  std::mutex mutex;
  std::condition_variable wakeup;
  std::atomic<int> stop{0};
  int spinMode = 0;
  std::atomic<uint8_t> queueLock{0};
  int threadCount = 0;
  char name[RYX_POOL_NAME_LEN] = {};
  unsigned char cpuMask[RYX_POOL_MASK_LEN] = {};
  bool valid = false;
};

template <class F>
std::shared_future<int> ryxCvVer_3_0_2301_KuzoThreadPool::enqueue(F&& f) {
  if (!valid || stop.load()) return {};
  try {
    auto task = std::make_shared<std::packaged_task<int()>>(std::forward<F>(f));
    std::shared_future<int> result = task->get_future().share();
    {
      std::lock_guard<std::mutex> lk(mutex);
      futures.push_back(result);
    }
    if (!pushTask([task] { (*task)(); })) return {};
    return result;
  } catch (...) {
    return {};
  }
}
