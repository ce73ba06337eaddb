// The heap's guard check as an oracle for every test program: a global test
// environment fails the program at its end when damaged guard bytes were
// found that no test declared, and a listener names the tests during which
// they were found.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ryx_mem.h"
#include "ryx_test_support.h"

// Test programs link this support as an archive; the linker is told to keep
// this object (see CMakeLists.txt), whose only other use is its registration.
extern "C" const int ryxtest_heap_oracle_anchor = 0;

namespace ryxtest {
namespace {

std::atomic<long> g_declared{0};   // damage that tests declared
std::atomic<long> g_childDamage{0};  // damage seen in children's output

std::mutex g_seenMutex;
std::vector<std::string> g_seenIn;  // "Suite.Test: n" per test that raised the count

long Found() { return ryxTestGuardDamageCount() + g_childDamage.load(); }

class GuardDamageListener : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { atStart_ = UndeclaredGuardDamage(); }
  void OnTestEnd(const testing::TestInfo& info) override {
    const long d = UndeclaredGuardDamage() - atStart_;
    if (d == 0) return;
    std::lock_guard<std::mutex> lk(g_seenMutex);
    g_seenIn.push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + std::to_string(d));
  }

 private:
  long atStart_ = 0;
};

class GuardDamageOracle : public testing::Environment {
 public:
  void TearDown() override {
    const long d = UndeclaredGuardDamage();
    if (d == 0) return;
    std::ostringstream msg;
    msg << "the guarded heap found " << d << " damaged guard byte" << (d == 1 ? "" : "s")
        << " that no test declared (an overrun or underrun of a guarded block)";
    std::lock_guard<std::mutex> lk(g_seenMutex);
    if (!g_seenIn.empty()) {
      msg << "; found during";
      for (size_t i = 0; i < g_seenIn.size(); ++i) msg << (i ? ", " : " ") << g_seenIn[i];
    }
    ADD_FAILURE() << msg.str();
  }
};

bool Register() {
  testing::AddGlobalTestEnvironment(new GuardDamageOracle);
  testing::UnitTest::GetInstance()->listeners().Append(new GuardDamageListener);
  return true;
}

[[maybe_unused]] const bool g_registered = Register();

}  // namespace

long UndeclaredGuardDamage() { return Found() - g_declared.load(); }

ExpectGuardDamage::ExpectGuardDamage(long expected) : start_(Found()), expected_(expected) {}

long ExpectGuardDamage::found() const { return Found() - start_; }

ExpectGuardDamage::~ExpectGuardDamage() {
  const long n = found();
  EXPECT_EQ(n, expected_) << "damaged guard bytes";
  g_declared.fetch_add(n);
}

long NoteChildGuardDamage(const std::string& output) {
  static const char* const kLines[] = {"error, memory out of head bounds  ", "error, memory out of tail bounds  "};
  long n = 0;
  for (const char* line : kLines)
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++n;
  g_childDamage.fetch_add(n);
  return n;
}

}  // namespace ryxtest
