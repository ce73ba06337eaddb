// Round trip of one batch of four small tasks on the worker pool in its two
// waiting modes (spinning should cut the wake-up latency at the price of CPU
// time), and of four pushed jobs on the job pool.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "ryx_jobpool.h"
#include "ryx_threadpool.h"

namespace {

void BM_PoolBatch(benchmark::State& state) {
  const int spinMode = static_cast<int>(state.range(0));
  const int spinMicros = static_cast<int>(state.range(1));
  std::unique_ptr<ryxCvVer_3_0_2301_KuzoThreadPool> pool(
      ryxCvVer_3_0_2301_KuzoThreadPool::create(4, nullptr, 0, "bench_pool", spinMode, 0, spinMicros));
  if (!pool) {
    state.SkipWithError("no pool");
    return;
  }
  std::atomic<int> sink{0};
  for (auto _ : state) {
    const int r = pool->runBatch([&sink](int k) {
      sink.fetch_add(k, std::memory_order_relaxed);
      return 0;
    });
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_PoolBatch)->ArgNames({"spin", "spinUs"})->Args({0, 0})->Args({0, 200})->Args({1, 200})->UseRealTime();

void* Add(void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

void BM_JobPoolFourJobs(benchmark::State& state) {
  StruJobPool* pool = ryxJobPoolCreate(nullptr, 4, 0, "bench_job", nullptr, 0);
  if (!pool) {
    state.SkipWithError("no pool");
    return;
  }
  std::atomic<int> sink{0};
  for (auto _ : state) {
    int ids[4];
    for (int& id : ids) id = ryxJobPoolPush(pool, Add, &sink);
    for (int id : ids) benchmark::DoNotOptimize(ryxJobPoolWait(pool, id));
  }
  ryxJobPoolDestroy(pool);
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_JobPoolFourJobs)->UseRealTime();

}  // namespace
