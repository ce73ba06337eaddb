// Helpers shared by the pool tests: waits that fail after a limit instead of
// hanging, and what the calling thread can learn about itself.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// False when this process cannot start a thread at all. Under user-mode
// emulation that pairs a dynamic loader and a C library of different builds,
// thread creation never returns; the probe runs in a child process so that
// the tests can say so instead of hanging.
inline bool ThreadsCanStart() {
#if defined(__aarch64__)
  static const bool ok = [] {
    int fds[2];
    if (pipe(fds) != 0) return true;
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return true;
    }
    if (pid == 0) {
      pthread_t t;
      const char c = 1;
      if (pthread_create(&t, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
        pthread_join(t, nullptr);
        if (write(fds[1], &c, 1) != 1) _exit(1);
      }
      _exit(0);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    const bool started = poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1;
    if (!started) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    return started;
  }();
  return ok;
#else
  return true;
#endif
}

// A lane that cannot start threads is broken, not skipped: fail at once
// instead of hanging until the test times out.
#define POOLTEST_NEED_THREADS()                                                                              \
  ASSERT_TRUE(pooltest::ThreadsCanStart())                                                                   \
      << "this process cannot start threads (pthread_create does not return: under qemu the "              \
         "emulator must load the C library that matches its dynamic loader)"

inline std::set<int> ThreadCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpus.insert(i);
  return cpus;
}

// The CPU a pinning test pins to: the highest one this thread may run on,
// unless that is beyond the 64 a mask can name.
inline int PinCpu(const std::set<int>& mine) { return *mine.rbegin() < 64 ? *mine.rbegin() : *mine.begin(); }

// Declares `mine`, the CPUs this thread may run on, and `cpu`, the one a
// pinning test pins to (below 64, so a mask can name it); skips the test
// where pinning cannot be told apart.
#define POOLTEST_PIN_CPU(mine, cpu)                                                    \
  const std::set<int> mine = pooltest::ThreadCpus();                                   \
  if (mine.size() < 2) GTEST_SKIP() << "pinning cannot be told apart on one CPU";      \
  const int cpu = pooltest::PinCpu(mine);                                              \
  ASSERT_LT(cpu, 64)

inline std::string ThreadName() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "?";
  return buf;
}

}  // namespace pooltest
