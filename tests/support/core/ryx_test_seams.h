// The library's test seams, each set through a scoped guard: the guard puts
// back what was there before when it goes, so a test that stops at a failed
// assertion cannot leave a seam on for the next one. Guards nest. The values
// a guard puts back are those set through these guards (the library's
// defaults at first): set seams through them only.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ryx_depth_timing.h"
#if __has_include("ryx_depth_test_seams.h")
#include "ryx_depth_test_seams.h"
#endif
#include "ryx_dualcam_depth_preview.h"
#include "ryx_jobpool.h"
#include "ryx_mem.h"

namespace ryxtest {

// --- allocation failure ------------------------------------------------------

// The nth allocation from now fails (with `persistent`, every one from the
// nth on); off again when the guard goes.
class ScopedAllocFailure {
 public:
  explicit ScopedAllocFailure(long nth, bool persistent = false);
  ~ScopedAllocFailure();
  ScopedAllocFailure(const ScopedAllocFailure&) = delete;
  ScopedAllocFailure& operator=(const ScopedAllocFailure&) = delete;
  // Allocations that consulted the seam since the guard was made.
  long consulted() const { return ryxTestAllocCount(); }
  // True once the nth allocation has come (and failed).
  bool reached() const { return consulted() >= nth_; }

 private:
  long nth_;
};

// One run of a sweep.
struct AllocFailureRun {
  long nth;        // the allocation that was to fail
  int status;      // what the call returned
  long consulted;  // allocations the call made
  bool failed() const { return consulted >= nth; }
};

// Arms the failure around the part of a sweep's body that is to fail.
class FailNth {
 public:
  explicit FailNth(long nth, bool persistent) : nth_(nth), persistent_(persistent) {}
  template <typename F>
  decltype(auto) operator()(F&& f) {
    const ScopedAllocFailure fail(nth_, persistent_);
    struct Count {
      const ScopedAllocFailure& f;
      long& out;
      ~Count() { out = f.consulted(); }
    } count{fail, consulted_};
    return f();
  }
  long nth() const { return nth_; }
  long consulted() const { return consulted_; }

 private:
  long nth_;
  bool persistent_;
  long consulted_ = 0;
};

// Runs `call` under every allocation failure in turn: with the 1st, the
// 2nd, ... allocation failing, until a run in which the call made fewer
// allocations than n (nothing failed: it ran to its end; the last entry) or
// after maxN runs. `call` returns an int status and takes either nothing
// (all of it runs with the seam armed) or a FailNth& through which it arms
// the seam around the part that is to fail (setup and checks outside it).
template <typename Call>
std::vector<AllocFailureRun> ForEachAllocFailure(Call&& call, long maxN, bool persistent = false) {
  std::vector<AllocFailureRun> runs;
  for (long n = 1; n <= maxN; ++n) {
    FailNth arm(n, persistent);
    int status;
    if constexpr (std::is_invocable_v<Call&, FailNth&>) {
      status = static_cast<int>(call(arm));
    } else {
      status = static_cast<int>(arm([&] { return call(); }));
    }
    runs.push_back({n, status, arm.consulted()});
    if (arm.consulted() < n) break;
  }
  return runs;
}

// --- the pools' and the depth engine's seams ---------------------------------

// One seam of the library set to `value` while the guard lives; T is the
// seam's value type, Set its setter and kDefault the library's default.
template <typename T, void (*Set)(T), T kDefault>
class ScopedSeam {
 public:
  explicit ScopedSeam(T value) : before_(Current().exchange(value)) { Set(value); }
  ~ScopedSeam() {
    Current().store(before_);
    Set(before_);
  }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  // What the guards have set, starting from the library's default.
  static std::atomic<T>& Current() {
    static std::atomic<T> value{kDefault};
    return value;
  }
  T before_;
};

// The nth thread creation of the job pool or the worker pool from now fails
// (0: none).
using ScopedThreadCreateFailure = ScopedSeam<long, &ryxTestSetThreadCreateFailure, 0L>;
// Init starts the worker thread, or not (tests then turn it with WorkerTurn).
using ScopedWorkerAutostart = ScopedSeam<bool, &ryxdepthtest::SetWorkerAutostart, true>;
// The worker's sparse pass replaced (null: the real one).
using ScopedSparsePass = ScopedSeam<ryxdepthtest::SparsePassFn, &ryxdepthtest::SetSparsePass, nullptr>;
// Init's start of the worker thread fails.
using ScopedThreadStartFailure = ScopedSeam<bool, &ryxdepthtest::SetThreadStartFailure, false>;
// Called by init with the started worker's id, before init names it.
using ScopedWorkerNaming = ScopedSeam<ryxdepthtest::WorkerNamingFn, &ryxdepthtest::SetWorkerNaming, nullptr>;
// The engine's microsecond clock replaced (null: the real one).
using ScopedDepthClock = ScopedSeam<RyxClockFn, &ryxDepthSetClock, nullptr>;

// The engine's clock standing still: every reading gives the same time,
// except that after Arm(us) the first reading returns the time and moves it
// on by us, so a processing call lasts exactly us from its first reading.
// One per program at a time (the clock is a plain function).
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(int64_t startUs = 1000000);
  ~ScopedFakeClock() = default;
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  static void Arm(int64_t us);
  static void Disarm() { Arm(0); }
  static void Set(int64_t us);
  static int64_t Now();
  // The clock function itself.
  static int64_t Read();

 private:
  ScopedDepthClock clock_;
};

// --- system properties ---------------------------------------------------------

// A system property set (nullopt: unset) while the guard lives; afterwards
// it holds its former value again (unset when it had none or an empty one:
// the platform does not tell the two apart).
class ScopedProperty {
 public:
  ScopedProperty(const std::string& name, const std::optional<std::string>& value);
  ~ScopedProperty();
  ScopedProperty(const ScopedProperty&) = delete;
  ScopedProperty& operator=(const ScopedProperty&) = delete;

 private:
  std::string name_;
  std::string before_;
};

// --- threads -----------------------------------------------------------------

// Longest a test waits for another thread before it calls that a hang.
constexpr std::chrono::seconds kHangLimit{20};

// A one-shot signal between threads; Wait gives up after the limit.
class Gate {
 public:
  void Open();
  bool IsOpen();
  // False when the gate did not open in time.
  bool Wait(std::chrono::milliseconds limit = kHangLimit);
  // Between uses only.
  void Reset();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace ryxtest
