#include "ryx_jobpool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ryx_mem.h"
#include "ryx_pool_test_util.h"
#include "ryx_test_support.h"

namespace {

using pooltest::Gate;

// sysconf gives -1 when it cannot tell, so anything below 1 becomes 1 and the expected counts
// built from it stay usable.
int SysCpus(int which) {
  const long n = sysconf(which);
  return n < 1 ? 1 : static_cast<int>(n);
}

// ---- tasks -----------------------------------------------------------------

void* CountTask(void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  return nullptr;
}

// The task opens `started` from inside the worker and then blocks on `release`. A test that has
// seen `started` therefore knows that the task has left the queue and that its worker stays busy
// until the test opens the other gate.
struct HoldArg {
  Gate started;
  Gate release;
};

void* HoldTask(void* arg) {
  HoldArg* h = static_cast<HoldArg*>(arg);
  h->started.Open();
  h->release.Wait();
  return nullptr;
}

// A pool of one worker, busy with a task held until hold->release opens.
void StartHeldPool(StruJobPool** pool, HoldArg* hold) {
  *pool = ryxJobPoolCreate(nullptr, 1, 0, nullptr, nullptr, 0);
  ASSERT_NE(*pool, nullptr);
  ASSERT_EQ(ryxJobPoolPush(*pool, HoldTask, hold), 0);
  ASSERT_TRUE(hold->started.Wait());
}

// What a worker knows about itself, recorded by a task.
struct Probe {
  // Guards the three vectors, which grow together: index i in each belongs to the same run of the
  // task.
  std::mutex m;
  std::vector<std::string> names;
  std::vector<std::set<int>> cpus;
  std::vector<int> nice;
};

void* ProbeTask(void* arg) {
  Probe* p = static_cast<Probe*>(arg);
  const std::string name = pooltest::ThreadName();
  const std::set<int> cpus = pooltest::ThreadCpus();
  // On Linux a nice value belongs to the thread, and id 0 asks for the calling one, so this is the
  // worker's value and not that of the test's thread.
  const int nice = getpriority(PRIO_PROCESS, 0);
  // Name, CPUs and nice value are read before the lock is taken, so it covers just the three
  // appends and keeps them together.
  std::lock_guard<std::mutex> lk(p->m);
  p->names.push_back(name);
  p->cpus.push_back(cpus);
  p->nice.push_back(nice);
  return nullptr;
}

// Runs `tasks` probes on the pool and waits for them.
void RunProbes(StruJobPool* pool, Probe* probe, int tasks) {
  // A failed ASSERT in here leaves this helper but not the test that called it, so callers must
  // not take it that every probe ran.
  std::vector<int> ids;
  for (int i = 0; i < tasks; ++i) {
    const int id = ryxJobPoolPush(pool, ProbeTask, probe);
    ASSERT_GE(id, 0);
    ids.push_back(id);
  }
  for (int id : ids) ASSERT_EQ(ryxJobPoolWait(pool, id), 0);
}

// ---- pool ------------------------------------------------------------------

TEST(JobPool, ThreadCountFollowsTheCpusAndTheCap) {
  POOLTEST_NEED_THREADS();
  const int conf = SysCpus(_SC_NPROCESSORS_CONF);
  const int onln = SysCpus(_SC_NPROCESSORS_ONLN);
  struct Case {
    int n;
    int want;
  };
  // Zero asks for the online CPUs and a positive n is cut to the configured ones, both with a
  // ceiling of 16. With 8 configured and 6 online CPUs the four cases give 6, 1, 3 and 8.
  const Case cases[] = {{0, std::min(onln, 16)}, {1, 1}, {3, std::min(3, conf)}, {100, std::min(conf, 16)}};
  for (const Case& c : cases) {
    StruJobPool* pool = ryxJobPoolCreate(nullptr, c.n, 0, nullptr, nullptr, 0);
    ASSERT_NE(pool, nullptr) << c.n;
    EXPECT_EQ(pool->threadCount, c.want) << c.n;
    std::atomic<int> ran{0};
    const int id = ryxJobPoolPush(pool, CountTask, &ran);
    EXPECT_EQ(ryxJobPoolWait(pool, id), 0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
  }
  // A negative count is refused. The pinned variant refuses 0 as well, where the plain one takes
  // it as a request for the default.
  EXPECT_EQ(ryxJobPoolCreate(nullptr, -1, 0, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ryxJobPoolCreatePinned(nullptr, 0), nullptr);
  EXPECT_EQ(ryxJobPoolCreatePinned(nullptr, -2), nullptr);
}

TEST(JobPool, NullPoolGivesMinusOne) {
  std::atomic<int> ran{0};
  EXPECT_EQ(ryxJobPoolPush(nullptr, CountTask, &ran), -1);
  EXPECT_EQ(ryxJobPoolWait(nullptr, 0), -1);
  EXPECT_EQ(ryxJobPoolDestroy(nullptr), -1);
  EXPECT_EQ(ran.load(), 0);
}

TEST(JobPool, WaitReturnsOnlyOnceThatTaskFinishedInAnyOrder) {
  POOLTEST_NEED_THREADS();
  StruJobPool* pool = ryxJobPoolCreate(nullptr, 4, 0, nullptr, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  constexpr int kTasks = 24;
  std::atomic<int> done[kTasks];
  // Set by hand because a default-constructed atomic holds no defined value before C++20.
  for (auto& d : done) d = 0;
  std::vector<int> ids;
  for (int i = 0; i < kTasks; ++i) {
    const int id = ryxJobPoolPush(pool, CountTask, &done[i]);
    // 24 tasks stay below the 32 the queue can hold, so no push is refused even if no worker has
    // taken a task yet.
    ASSERT_EQ(id, i);  // ids run 0, 1, 2, ...
    ids.push_back(id);
  }
  // Reverse order, then the odd ones long after they finished.
  for (int i = kTasks - 1; i >= 0; i -= 2) {
    ASSERT_EQ(ryxJobPoolWait(pool, ids[i]), 0) << i;
    EXPECT_EQ(done[i].load(), 1) << i;
  }
  // The loop above collected 23, 21, ... 1, so 0, 2, ... 22 remain. Many of them finished long
  // ago, and their ids must have been kept until asked for.
  for (int i = 0; i < kTasks; i += 2) {
    ASSERT_EQ(ryxJobPoolWait(pool, ids[i]), 0) << i;
    EXPECT_EQ(done[i].load(), 1) << i;
  }
  // A successful wait takes its id out of the done list: 24 finished and 24 collected leaves 0.
  EXPECT_EQ(pool->doneCount, 0);
  EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
}

TEST(JobPool, FullQueueRefusesAndLostIdsReportInsteadOfHanging) {
  POOLTEST_NEED_THREADS();
  StruJobPool* pool = nullptr;
  HoldArg hold;
  ASSERT_NO_FATAL_FAILURE(StartHeldPool(&pool, &hold));  // the only worker is busy

  std::atomic<int> ran{0};
  for (int i = 1; i <= 32; ++i) ASSERT_EQ(ryxJobPoolPush(pool, CountTask, &ran), i);
  EXPECT_EQ(ryxJobPoolPush(pool, CountTask, &ran), -4);  // the 33rd waiting task

  ryxtest::LogCapture cap;
  hold.release.Open();
  // 33 tasks finish and the done ring holds 32 ids: the last one is lost.
  EXPECT_EQ(ryxJobPoolWait(pool, 32), RYX_JOB_NO_SUCH_TASK);
  EXPECT_EQ(ran.load(), 32);
  for (int id : {31, 0, 17, 1, 30}) EXPECT_EQ(ryxJobPoolWait(pool, id), 0) << id;
  for (int id : {33, 5000, -1, INT_MAX}) EXPECT_EQ(ryxJobPoolWait(pool, id), RYX_JOB_NO_SUCH_TASK) << id;
  cap.Stop();
  EXPECT_EQ(cap.stdoutText(), "Task lost\n");
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_EQ(pool->doneCount, 27);
  EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
}

TEST(JobPool, IdsRestartAtZeroAfterTheLargestButOne) {
  POOLTEST_NEED_THREADS();
  StruJobPool* pool = ryxJobPoolCreate(nullptr, 2, 0, nullptr, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  // nextId is shared with the push path, so it is changed under the pool's own lock.
  pthread_mutex_lock(&pool->taskLock);
  // The next push gets 2147483646 and the one after it starts again at 0, so INT_MAX itself is not
  // handed out.
  pool->nextId = INT_MAX - 1;
  pthread_mutex_unlock(&pool->taskLock);
  std::atomic<int> ran{0};
  const int a = ryxJobPoolPush(pool, CountTask, &ran);
  const int b = ryxJobPoolPush(pool, CountTask, &ran);
  const int c = ryxJobPoolPush(pool, CountTask, &ran);
  EXPECT_EQ(a, 2147483646);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 1);
  // The id after the restart is collected before the large one: a wait looks for the exact id and
  // does not compare sizes.
  for (int id : {b, a, c}) EXPECT_EQ(ryxJobPoolWait(pool, id), 0) << id;
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
}

TEST(JobPool, DestroyInProgressRefusesASecondDestroyAndNewTasksAndDropsQueuedOnes) {
  POOLTEST_NEED_THREADS();
  StruJobPool* pool = nullptr;
  HoldArg hold;
  ASSERT_NO_FATAL_FAILURE(StartHeldPool(&pool, &hold));
  std::atomic<int> ran{0};
  ASSERT_EQ(ryxJobPoolPush(pool, CountTask, &ran), 1);
  ASSERT_EQ(ryxJobPoolPush(pool, CountTask, &ran), 2);

  // Two destroyers: one sets stop and joins (held by the busy worker), the
  // other finds stop set. Only after a -3 is seen does the worker go on.
  std::promise<int> firstResult;
  std::atomic<bool> reported{false};
  std::atomic<int> refusedPush{0};
  auto destroyer = [&] {
    const int r = ryxJobPoolDestroy(pool);
    if (r == RYX_JOB_STOPPED) {
      refusedPush = ryxJobPoolPush(pool, CountTask, &ran);  // pool still alive: the other one waits
      if (!reported.exchange(true)) firstResult.set_value(r);
    }
    return r;
  };
  auto d1 = std::async(std::launch::async, destroyer);
  auto d2 = std::async(std::launch::async, destroyer);
  auto seen = firstResult.get_future();
  ASSERT_EQ(seen.wait_for(pooltest::kLimit), std::future_status::ready);
  EXPECT_EQ(seen.get(), -3);
  hold.release.Open();
  const int r1 = d1.get();
  const int r2 = d2.get();
  EXPECT_EQ(std::min(r1, r2), -3);
  EXPECT_EQ(std::max(r1, r2), 0);
  EXPECT_EQ(refusedPush.load(), -3);
  EXPECT_EQ(ran.load(), 0);  // queued tasks are dropped at stop
}

TEST(JobPool, WorkersAreNamedAndRunAtTheirNiceValue) {
  POOLTEST_NEED_THREADS();
  struct Case {
    const char* name;
    int nice;
    std::string want;
  };
  // Linux keeps 15 characters of a thread name plus the terminator, which cuts the long one to
  // "a_name_longer_t". The nice value of 2 lowers the priority, which needs no privilege.
  const Case cases[] = {{nullptr, 0, "ryxBaseDefault"}, {"ryx_band", 2, "ryx_band"},
                        {"a_name_longer_than_fifteen", 0, "a_name_longer_t"}};
  for (const Case& c : cases) {
    // The workers may name themselves after create returns: the caller's
    // buffer is overwritten at once.
    std::string buffer = c.name ? c.name : "";
    StruJobPool* pool = ryxJobPoolCreate(nullptr, 3, c.nice, c.name ? buffer.c_str() : nullptr, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    std::fill(buffer.begin(), buffer.end(), 'X');
    Probe probe;
    RunProbes(pool, &probe, 6);
    EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
    // Catches a RunProbes that stopped early. Without it the loops below would pass over empty
    // vectors.
    ASSERT_EQ(probe.names.size(), 6u);
    for (const std::string& n : probe.names) EXPECT_EQ(n, c.want);
    for (int v : probe.nice) EXPECT_EQ(v, c.nice);
  }
}

TEST(JobPool, WorkersArePinnedByMaskUpToSixtyFourBytes) {
  POOLTEST_NEED_THREADS();
  POOLTEST_PIN_CPU(mine, cpu);
  std::vector<unsigned char> mask(65, 0);
  mask[static_cast<size_t>(cpu)] = 1;
  struct Case {
    int maskLen;
    std::set<int> want;
  };
  const Case cases[] = {{cpu + 1, {cpu}}, {64, {cpu}}, {65, mine}, {0, mine}, {-3, mine}};
  for (const Case& c : cases) {
    StruJobPool* pool = ryxJobPoolCreate(nullptr, 2, 0, "pin", mask.data(), c.maskLen);
    ASSERT_NE(pool, nullptr) << c.maskLen;
    Probe probe;
    RunProbes(pool, &probe, 4);
    EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
    for (const std::set<int>& got : probe.cpus) EXPECT_EQ(got, c.want) << c.maskLen;
  }
}

TEST(JobPool, FailedCreationLeavesNoThreadAndNoMemory) {
  POOLTEST_NEED_THREADS();
  const long live = ryxTestLiveWorkers();
  // Of three workers the first, second or third fails to start. In the later cases one or two are
  // already running, and they must be gone when create returns null.
  for (long nth : {1L, 2L, 3L}) {
    ryxTestSetThreadCreateFailure(nth);
    EXPECT_EQ(ryxJobPoolCreate(nullptr, 3, 0, "x", nullptr, 0), nullptr) << nth;
    EXPECT_EQ(ryxTestLiveWorkers(), live) << nth;
  }
  // Has to be switched off here, since the loop below ends on a creation that succeeds.
  ryxTestSetThreadCreateFailure(0);

  // Every allocation of the creation in turn: null, no worker left, and the
  // leak checker of the host lane sees nothing left behind.
  StruMemCtx* given = ryxMemCtxCreate();
  ASSERT_NE(given, nullptr);
  ryxtest::LogCapture quiet;  // each refused allocation logs
  for (StruMemCtx* ctx : {static_cast<StruMemCtx*>(nullptr), given}) {
    int failures = 0;
    // Fails one allocation further on each round until a creation gets through. Without a context
    // rounds 1 to 7 fail and round 8 succeeds; with a given context rounds 1 to 6 fail and 7
    // succeeds. The bound of 40 keeps the loop finite.
    for (long nth = 1; nth < 40; ++nth) {
      ryxTestSetAllocFailure(nth);
      StruJobPool* pool = ryxJobPoolCreate(ctx, 3, 0, "x", nullptr, 0);
      // Reset before the result is looked at, so that neither the destroy nor the next round runs
      // with an old failure pending.
      ryxTestResetAllocFailure();
      if (pool) {
        EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
        break;
      }
      ++failures;
      EXPECT_EQ(ryxTestLiveWorkers(), live) << nth;
    }
    // context (own only), record, name, handles, three workers
    EXPECT_EQ(failures, ctx ? 6 : 7);
  }
  ryxMemCtxDestroy(given);
}

// ---- chip kind, core range and pinning -------------------------------------

TEST(SocKind, CpuinfoText) {
  // A value of more than 600 characters must still be read as an MT chip without a known model,
  // which is 128.
  const std::string longValue = "Hardware\t: MT" + std::string(600, '7') + "\n";
  struct Case {
    const char* text;
    int sysfs;
    int want;
  };
  // `sysfs` is the kind to fall back on. SDM999 shows how it carries over: with a processor line
  // before it the result stays 257, while as the first line it gives 0. MT models outside the
  // known ones give 128 and do not use the fallback.
  const Case cases[] = {
      {"processor\t: 0\nHardware\t: Qualcomm Technologies, Inc SDM845\n", 1, 7},
      {"Hardware\t: Qualcomm Technologies, Inc SDM660\n", 1, 2},
      {"Hardware\t: Qualcomm Technologies, Inc SDM710\n", 1, 3},
      {"Hardware\t: Qualcomm Technologies, Inc SDM670\n", 1, 3},
      {"Hardware\t: Qualcomm Technologies, Inc SM6150\n", 1, 4},
      {"Hardware\t: Qualcomm Technologies, Inc SDM636\n", 1, 5},
      {"Hardware\t: Qualcomm Technologies, Inc SDM439\n", 1, 6},
      {"Hardware\t: Qualcomm Technologies, Inc SDM712\n", 1, 3},
      {"Hardware\t: Qualcomm Technologies, Inc SDM855\n", 1, 8},
      {"Hardware        : Qualcomm Technologies, Inc SM8150\n", 1, 8},
      {"Hardware\t: Qualcomm Technologies, Inc SDM845p\nprocessor: 1\n", 1, 7},
      // an unknown Qualcomm model keeps what the lines before it gave
      {"processor\t: 0\nHardware\t: Qualcomm Technologies, Inc SDM999\n", 257, 257},
      {"Hardware\t: Qualcomm Technologies, Inc SDM999\n", 257, 0},
      {"processor\t: 0\nHardware\t: Qualcomm SDM845\n", 4, 4},
      {"Hardware\t: MT6762\n", 1, 129},
      {"Hardware\t: MT6765V/CB\n", 1, 130},
      {"Hardware\t: MT6771\n", 1, 131},
      {"Hardware\t: MT6885\n", 1, 132},
      {"Hardware\t: MT6797\n", 1, 128},
      {longValue.c_str(), 1, 128},
      {"Hardware\t: Kirin980\n", 257, 257},
      {"Hardware\t:\n", 5, 5},
      {"Board Hardware: MT6765\n", 6, 6},  // not the pattern: an other value
      // no Hardware line: the kind of the last line read
      {"processor\t: 0\nmodel name\t: some cpu\n", 4, 4},
      {"\n\n\n", 4, 0},
      {"", 4, 0},
      {nullptr, 4, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ryxSocTypeFromCpuinfoText(c.text, c.sysfs), c.want) << (c.text ? c.text : "(null)");
}

TEST(SocKind, SysfsText) {
  struct Case {
    const char* text;
    int want;
  };
  // The number must stand at the very start: "sdm845" and a leading newline both give 1, while
  // empty or null text gives 0. What follows the number, such as the newline, does not matter.
  const Case cases[] = {{"660\n", 2}, {"710", 3},   {"670\n", 3},  {"6150\n", 4}, {"636", 5},   {"439", 6},
                        {"712", 3},   {"845\n", 7}, {"855", 8},    {"980\n", 257}, {"665", 2},  {"sdm845", 1},
                        {"\n845", 1}, {"", 0},      {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(ryxSocTypeFromSysfsText(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST(SocKind, CoreRangeByChipAndCpuCount) {
  struct Case {
    int kind, cpus;
    int first, last, fits;
  };
  // The kind decides only when there are 8 CPUs: kind 7 gives 4 to 7, while 0, 1 and 128 give the
  // whole range and report 0. With another count the range is all CPUs and the result is 1, as 7
  // with 6 CPUs gives 0 to 5. No CPUs at all gives 0 to 0, not a last of -1.
  const Case cases[] = {
      {6, 8, 0, 3, 1},   {129, 8, 0, 3, 1}, {130, 8, 0, 3, 1}, {2, 8, 4, 7, 1},   {5, 8, 4, 7, 1},
      {7, 8, 4, 7, 1},   {8, 8, 4, 7, 1},   {131, 8, 4, 7, 1}, {132, 8, 4, 7, 1}, {3, 8, 6, 7, 1},
      {4, 8, 6, 7, 1},   {257, 8, 6, 7, 1}, {0, 8, 0, 7, 0},   {1, 8, 0, 7, 0},   {128, 8, 0, 7, 0},
      {7, 6, 0, 5, 1},   {128, 6, 0, 5, 1}, {130, 4, 0, 3, 1}, {7, 12, 0, 11, 1}, {7, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // -9 is not a possible result, so it shows up if either output is left unwritten, also in the
    // cases that return 0.
    int first = -9, last = -9;
    EXPECT_EQ(ryxCoreRangeForSoc(c.kind, c.cpus, &first, &last), c.fits) << c.kind << "/" << c.cpus;
    EXPECT_EQ(first, c.first) << c.kind << "/" << c.cpus;
    EXPECT_EQ(last, c.last) << c.kind << "/" << c.cpus;
  }
}

TEST(SocKind, ThisMachineIsReadOnce) {
  std::string text;
  if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  const int cpus = SysCpus(_SC_NPROCESSORS_CONF);
  const bool phone = text.find("Hardware") != std::string::npos || access("/sys/devices/soc1/cpu_type", R_OK) == 0;
  int first = -9, last = -9;
  if (!phone) {
    // No chip names itself (the host, and the emulator, which shows the
    // host's file): unknown from sysfs, unknown overall, and on eight CPUs
    // no preferred range.
    EXPECT_EQ(ryxGetSocTypeFromSysfs(), 0);
    EXPECT_EQ(ryxGetSocType(), 0);
    EXPECT_EQ(ryxGetSocType(), 0);
    EXPECT_EQ(ryxGetCoreRange(&first, &last), cpus == 8 ? 0 : 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, cpus - 1);
    return;
  }
  // On a phone the kind is whatever its files say; it is read once.
  const int kind = ryxGetSocType();
  EXPECT_EQ(kind, ryxSocTypeFromCpuinfoText(text.c_str(), ryxGetSocTypeFromSysfs()));
  EXPECT_EQ(ryxGetSocType(), kind);
  int wantFirst = -9, wantLast = -9;
  EXPECT_EQ(ryxGetCoreRange(&first, &last), ryxCoreRangeForSoc(kind, cpus, &wantFirst, &wantLast));
  EXPECT_EQ(first, wantFirst);
  EXPECT_EQ(last, wantLast);
}

TEST(SocKind, PinnedPoolFromInjectedChipText) {
  POOLTEST_NEED_THREADS();
  const std::set<int> mine = pooltest::ThreadCpus();
  const std::set<int> eight = {0, 1, 2, 3, 4, 5, 6, 7};
  if (!std::includes(mine.begin(), mine.end(), eight.begin(), eight.end()))
    GTEST_SKIP() << "needs CPUs 0-7 to show the phone's ranges";
  struct Case {
    const char* text;
    std::set<int> want;  // empty: unpinned
  };
  const Case cases[] = {{"processor\t: 0\nHardware\t: Qualcomm Technologies, Inc SDM845\n", {4, 5, 6, 7}},
                        {"processor\t: 0\nHardware\t: MT6765\n", {0, 1, 2, 3}},
                        {"processor\t: 0\nHardware\t: MT6797\n", {}}};
  for (const Case& c : cases) {
    // The fallback is 0, so the chip text alone decides: SDM845 gives 7, MT6765 gives 130 and
    // MT6797 gives 128.
    const int kind = ryxSocTypeFromCpuinfoText(c.text, 0);
    const std::set<int> want = c.want.empty() ? mine : c.want;
    // The count of 8 is passed in, so a machine with more CPUs still gets the ranges of an
    // eight-core chip. Kind 128 has no range of its own there, and the workers keep the CPUs of
    // the test.
    StruJobPool* pool = ryxJobPoolCreatePinnedFor(nullptr, 4, kind, 8);
    ASSERT_NE(pool, nullptr);
    Probe probe;
    RunProbes(pool, &probe, 8);
    EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
    for (const std::set<int>& got : probe.cpus) EXPECT_EQ(got, want) << c.text;
    for (const std::string& n : probe.names) EXPECT_EQ(n, "ryxBaseDefault");
  }
}

TEST(Affinity, RefusesLongMasksAndPinsTheCallingThread) {
  POOLTEST_NEED_THREADS();
  POOLTEST_PIN_CPU(mine, cpu);
  std::vector<unsigned char> mask(65, 0);
  mask[static_cast<size_t>(cpu)] = 1;
  // On a thread of its own so that the test's thread keeps its CPUs.
  std::thread t([&] {
    EXPECT_EQ(ryxSetThreadAffinity(mask.data(), 65), 3);
    EXPECT_EQ(pooltest::ThreadCpus(), mine);
    EXPECT_EQ(ryxSetThreadAffinity(nullptr, 8), 0);
    EXPECT_EQ(pooltest::ThreadCpus(), mine);
    EXPECT_EQ(ryxSetThreadAffinity(mask.data(), static_cast<unsigned>(cpu) + 1), 0);
    EXPECT_EQ(pooltest::ThreadCpus(), std::set<int>{cpu});
    const std::vector<unsigned char> none(8, 0);
    EXPECT_EQ(ryxSetThreadAffinity(none.data(), 8), 0);  // refused by the kernel, ignored
    EXPECT_EQ(pooltest::ThreadCpus(), std::set<int>{cpu});
  });
  t.join();
}

TEST(JobPool, StaysInternal) {
  // The names are looked up as text, because being able to call these functions from a test shows
  // that they link, not whether they are exported.
  for (const char* name : {"ryxJobPoolCreate", "ryxJobPoolCreatePinned", "ryxJobPoolPush", "ryxJobPoolWait",
                           "ryxJobPoolDestroy", "ryxGetSocType", "ryxGetCoreRange", "ryxSetThreadAffinity"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
