// Helpers shared by the pool tests: waits that fail after a limit instead of
// hanging, and what the calling thread can learn about itself.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace pooltest {

// Generous: the aarch64 lane runs under emulation and TSan slows threads.
constexpr std::chrono::seconds kLimit{30};

// n parties meet; Arrive() is false when the others did not come in time.
class TimedBarrier {
 public:
  explicit TimedBarrier(int n) : n_(n) {}
  bool Arrive() {
    std::unique_lock<std::mutex> lk(m_);
    if (++arrived_ >= n_) {
      cv_.notify_all();
      return true;
    }
    return cv_.wait_for(lk, kLimit, [this] { return arrived_ >= n_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_;
  int arrived_ = 0;
};

// A one-shot signal.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, kLimit, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

inline std::set<int> ThreadCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpus.insert(i);
  return cpus;
}

inline std::string ThreadName() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "?";
  return buf;
}

}  // namespace pooltest
