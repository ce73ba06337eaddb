/*
 * Checks the worker pool from creation to destruction: thread counts, batches, single queued
 * tasks, names, nice values, CPU masks and failed starts. Most tests build a pool with MakePool
 * and run a batch, which calls the task once per thread with its index. Where a test must reach
 * every worker, the tasks meet at a TimedBarrier as large as the pool, so no worker can take two
 * of them, and a missed meeting shows up as a nonzero batch status. The failure hooks are
 * process-wide state, so they are armed just before a pool is built and cleared afterwards.
 */
#include "ryx_threadpool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ryx_jobpool.h"
#include "ryx_mem.h"
#include "ryx_pool_test_util.h"
#include "ryx_test_support.h"

using Pool = ryxCvVer_3_0_2301_KuzoThreadPool;

// Reads the pool's stop flag and name buffer directly, which lets a task notice that destruction
// has begun and lets a test look past the end of the name.
struct ryxThreadPoolProbe {
  static bool Stopping(const Pool& p) { return p.stop.load() != 0; }
  // strnlen keeps the read inside the buffer even if a name filled it without a terminating zero.
  static std::string Name(const Pool& p) { return std::string(p.name, strnlen(p.name, sizeof p.name)); }
  // Everything from the first zero byte to the end of the buffer must be zero, so leftover bytes
  // behind a short name are caught.
  static bool NameTailZero(const Pool& p) {
    const size_t len = strnlen(p.name, sizeof p.name);
    for (size_t i = len; i < sizeof p.name; ++i)
      if (p.name[i] != 0) return false;
    return true;
  }
};

namespace {

using pooltest::TimedBarrier;

// The parameter order differs from Pool::create, which takes the mask before the name and nice
// between the two spin values. All of these are plain integers or pointers, so a swap could
// compile unnoticed.
std::unique_ptr<Pool> MakePool(int n, const char* name = "calib_preview", int spinMode = 0, int spinMicros = 0,
                               const unsigned char* mask = nullptr, int maskLen = 0, int nice = 0) {
  return std::unique_ptr<Pool>(Pool::create(n, mask, maskLen, name, spinMode, nice, spinMicros));
}

TEST(KuzoThreadPool, NoPoolBelowOneThreadAndAtMostSixtyFour) {
  POOLTEST_NEED_THREADS();
  // The count is taken as a baseline and compared later, so workers that already exist elsewhere
  // in the process do not matter.
  const long live = ryxTestLiveWorkers();
  for (int n : {0, -1, -100}) {
    EXPECT_EQ(MakePool(n), nullptr) << n;
    // Unlike create, direct construction leaves an object behind even without threads. It must
    // answer with status 3 and an invalid future, on which get must not be called.
    Pool direct(n, nullptr, 0, "x", 0, 0, 0);
    EXPECT_FALSE(direct.isValid()) << n;
    EXPECT_EQ(direct.getThreadNum(), 0) << n;
    EXPECT_EQ(direct.runBatch([](int) { return 0; }), 3) << n;
    EXPECT_FALSE(direct.enqueue([] { return 0; }).valid()) << n;
  }
  EXPECT_EQ(ryxTestLiveWorkers(), live);

  auto one = MakePool(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->getThreadNum(), 1);

  // 100 asked, 64 started: all of them meet at once in one batch.
  auto big = MakePool(100);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->getThreadNum(), 64);
  // All 64 tasks have to be inside the barrier together, which fewer than 64 threads could not do.
  TimedBarrier all(64);
  std::vector<std::atomic<int>> seen(64);
  EXPECT_EQ(big->runBatch([&](int k) {
    seen[k].fetch_add(1);
    return all.Arrive() ? 0 : 1;
  }),
            0);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(seen[k].load(), 1) << k;
}

// One way for workers to wait for work. The suite runs each test with spinMode 0 and 1, each
// without and with a spin time.
struct Mode {
  int spinMode;
  int spinMicros;
};

class KuzoThreadPoolModes : public ::testing::TestWithParam<Mode> {};

TEST_P(KuzoThreadPoolModes, BatchTasksRunInParallel) {
  POOLTEST_NEED_THREADS();
  auto pool = MakePool(4, "calib_preview", GetParam().spinMode, GetParam().spinMicros);
  ASSERT_NE(pool, nullptr);
  for (int round = 0; round < 3; ++round) {
    TimedBarrier meet(4);
    EXPECT_EQ(pool->runBatch([&](int) { return meet.Arrive() ? 0 : 1; }), 0) << round;
  }
}

TEST_P(KuzoThreadPoolModes, EveryTaskQueuedBeforeDestructionRuns) {
  POOLTEST_NEED_THREADS();
  auto pool = MakePool(2, "calib_preview", GetParam().spinMode, GetParam().spinMicros);
  ASSERT_NE(pool, nullptr);
  // Both workers hold on until the destructor has raised stop, so the
  // counting tasks are still queued when it does.
  Pool* raw = pool.get();
  // The task holds the raw pointer because reset clears the unique_ptr before it deletes the pool,
  // so reading through the unique_ptr would find null.
  auto holdUntilStop = [raw] {
    const auto end = std::chrono::steady_clock::now() + pooltest::kLimit;
    while (!ryxThreadPoolProbe::Stopping(*raw)) {
      // The deadline turns a destructor that never raises stop into a result of 1 instead of a
      // hang.
      if (std::chrono::steady_clock::now() > end) return 1;
      std::this_thread::yield();
    }
    return 0;
  };
  // One holding task for each of the two workers keeps both busy, so the 300 counting tasks have
  // to wait in the queue.
  std::shared_future<int> hold[2] = {pool->enqueue(holdUntilStop), pool->enqueue(holdUntilStop)};
  std::atomic<int> ran{0};
  constexpr int kTasks = 300;
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(pool->enqueue([&ran] {
                      ran.fetch_add(1);
                      return 0;
                    }).valid());
  // The destructor has to run the queue empty and finish its workers before it returns, since ran
  // is read right after it.
  pool.reset();
  EXPECT_EQ(ran.load(), kTasks);
  // The shared futures stay usable after the pool is gone.
  for (auto& f : hold) EXPECT_EQ(f.get(), 0);  // the destructor really came first
}

INSTANTIATE_TEST_SUITE_P(Waits, KuzoThreadPoolModes,
                         ::testing::Values(Mode{0, 0}, Mode{0, 300}, Mode{1, 0}, Mode{1, 2000}),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                           return std::string(i.param.spinMode == 1 ? "Spin" : "Block") +
                                  std::to_string(i.param.spinMicros) + "us";
                         });

TEST(KuzoThreadPool, BatchReportsTheFirstFailureAndAThrownTaskAsStatus) {
  POOLTEST_NEED_THREADS();
  auto pool = MakePool(4);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> ran{0};
  struct Case {
    const char* what;
    std::function<int(int)> task;
    int want;
  };
  // The expected status is that of the lowest failing index, with a thrown exception counting as
  // 5. In the last case index 2 returns 4 and index 3 throws, so 4 wins.
  const Case cases[] = {
      {"all zero", [](int) { return 0; }, 0},
      {"first nonzero in order", [](int k) { return k == 1 ? 7 : (k == 3 ? 9 : 0); }, 7},
      {"runtime_error", [](int k) -> int {
         if (k == 2) throw std::runtime_error("task failed");
         return 0;
       },
       5},
      {"bad_alloc", [](int k) -> int {
         if (k == 0) throw std::bad_alloc();
         return 0;
       },
       5},
      {"throw after a failure", [](int k) -> int {
         if (k == 3) throw 1;
         return k == 2 ? 4 : 0;
       },
       4},
  };
  for (const Case& c : cases) {
    ran = 0;
    EXPECT_EQ(pool->runBatch([&](int k) {
      ran.fetch_add(1);
      return c.task(k);
    }),
              c.want)
        << c.what;
    EXPECT_EQ(ran.load(), 4) << c.what;  // every task ran, and the pool lives on
  }
  // A single queued task behaves differently from a batch: its exception reaches the caller
  // through the future and is not turned into a status.
  EXPECT_THROW(pool->enqueue([]() -> int { throw std::runtime_error("x"); }).get(), std::runtime_error);
  EXPECT_EQ(pool->enqueue([] { return 42; }).get(), 42);
}

TEST(KuzoThreadPool, ThreadsCarryTheirName) {
  POOLTEST_NEED_THREADS();
  const std::string longName(300, 'q');
  struct Case {
    const char* name;
    std::string thread;  // what the kernel keeps: at most 15 characters
    std::string kept;
  };
  // With a null name the stored copy stays empty while the threads get a default one. Of the 300
  // characters, 255 are stored and 15 reach the thread.
  const Case cases[] = {{"calib_preview", "calib_preview", "calib_preview"},
                        {nullptr, "kuzoCvDefault", ""},
                        {longName.c_str(), std::string(15, 'q'), std::string(255, 'q')}};
  for (const Case& c : cases) {
    auto pool = MakePool(3, c.name);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ryxThreadPoolProbe::Name(*pool), c.kept);
    EXPECT_TRUE(ryxThreadPoolProbe::NameTailZero(*pool));
    std::string names[3];
    TimedBarrier meet(3);  // one task on each thread
    EXPECT_EQ(pool->runBatch([&](int k) {
      // Each task writes its own slot and the names are read after runBatch has returned, so no
      // lock is needed.
      names[k] = pooltest::ThreadName();
      return meet.Arrive() ? 0 : 1;
    }),
              0);
    for (const std::string& n : names) EXPECT_EQ(n, c.thread);
  }
}

TEST(KuzoThreadPool, WorkersRunAtTheNiceValueGiven) {
  POOLTEST_NEED_THREADS();
  auto pool = MakePool(2, "calib_preview", 0, 0, nullptr, 0, 3);
  ASSERT_NE(pool, nullptr);
  // -100 lies outside the range of nice values, so a slot that was never written cannot pass for a
  // result.
  int nice[2] = {-100, -100};
  TimedBarrier meet(2);
  EXPECT_EQ(pool->runBatch([&](int k) {
    // On Linux, an id of 0 here means the calling thread, so each task reads the value of its own
    // worker.
    nice[k] = getpriority(PRIO_PROCESS, 0);
    return meet.Arrive() ? 0 : 1;
  }),
            0);
  EXPECT_EQ(nice[0], 3);
  EXPECT_EQ(nice[1], 3);
}

TEST(KuzoThreadPool, PinsWorkersByMaskAndRunsUnpinnedWhenRefused) {
  POOLTEST_NEED_THREADS();
  POOLTEST_PIN_CPU(mine, cpu);
  // The mask has one byte per CPU, indexed by CPU number, so it must be one longer than the number
  // of the chosen CPU.
  std::vector<unsigned char> one(static_cast<size_t>(cpu) + 1, 0);
  one[static_cast<size_t>(cpu)] = 1;
  std::vector<unsigned char> wide(200, 0);  // 128 kept, above 64: refused
  wide[static_cast<size_t>(cpu)] = 1;
  const std::vector<unsigned char> none(8, 0);  // the call fails: ignored
  struct Case {
    const char* what;
    const std::vector<unsigned char>* mask;
    std::set<int> want;
  };
  // A refused or failing mask must not cost the pool: it is still created, and its workers keep
  // the set they would have without a mask.
  const Case cases[] = {{"one cpu", &one, {cpu}}, {"200 bytes", &wide, mine}, {"empty set", &none, mine},
                        {"no mask", nullptr, mine}};
  for (const Case& c : cases) {
    auto pool = c.mask ? MakePool(2, "calib_preview", 0, 0, c.mask->data(), static_cast<int>(c.mask->size()))
                       : MakePool(2);
    ASSERT_NE(pool, nullptr) << c.what;
    std::set<int> got[2];
    TimedBarrier meet(2);
    EXPECT_EQ(pool->runBatch([&](int k) {
      got[k] = pooltest::ThreadCpus();
      return meet.Arrive() ? 0 : 1;
    }),
              0);
    EXPECT_EQ(got[0], c.want) << c.what;
    EXPECT_EQ(got[1], c.want) << c.what;
  }
}

TEST(KuzoThreadPool, FailedThreadStartLeavesNoPoolAndNoThread) {
  POOLTEST_NEED_THREADS();
  const long live = ryxTestLiveWorkers();
  // With four threads to start, these are the first, the second and the last creation. At 4, three
  // workers are already running and have to be ended again before the count can match.
  for (long nth : {1L, 2L, 4L}) {
    ryxTestSetThreadCreateFailure(nth);
    EXPECT_EQ(MakePool(4), nullptr) << nth;
    EXPECT_EQ(ryxTestLiveWorkers(), live) << nth;
    // The hook is armed again so that direct construction meets the same failure as create did.
    ryxTestSetThreadCreateFailure(nth);
    Pool direct(4, nullptr, 0, "calib_preview", 0, 0, 0);
    EXPECT_FALSE(direct.isValid()) << nth;
    EXPECT_EQ(direct.getThreadNum(), 0) << nth;
    EXPECT_EQ(direct.runBatch([](int) { return 0; }), 3) << nth;
    EXPECT_EQ(ryxTestLiveWorkers(), live) << nth;
  }
  ryxTestSetThreadCreateFailure(0);

  // EXPECT rather than ASSERT follows, so the reset below is reached even if the check fails.
  ryxTestSetAllocFailure(1);
  EXPECT_EQ(MakePool(4), nullptr);
  ryxTestResetAllocFailure();

  // The fifth creation fails only for a pool of five or more.
  ryxTestSetThreadCreateFailure(5);
  auto four = MakePool(4);
  // Disarmed before the ASSERT, which would otherwise leave the test early with the hook still set
  // for later ones.
  ryxTestSetThreadCreateFailure(0);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->runBatch([](int) { return 0; }), 0);
}

TEST(KuzoThreadPool, StaysInternal) {
  // The names are plain strings that the compiler does not check, so renaming the class or these
  // members means changing them here too.
  for (const char* name : {"ryxCvVer_3_0_2301_KuzoThreadPool::ryxCvVer_3_0_2301_KuzoThreadPool",
                           "ryxCvVer_3_0_2301_KuzoThreadPool::runBatch", "ryxCvVer_3_0_2301_KuzoThreadPool::create"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
