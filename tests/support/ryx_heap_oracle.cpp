// The heap's guard check as an oracle for every test program: a global test
// environment fails the program at its end when damaged guard bytes were
// found that no test declared, and a listener names the tests during which
// they were found. The counts it reads live in ryx_test_support.cpp. It also
// routes the test kit's own reports (ryx_test_report.h) to the running test.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ryx_test_report.h"
#include "ryx_test_support.h"

// Nothing calls into this object: the test programs keep it through this
// symbol (see CMakeLists.txt) and it registers itself.
extern "C" const int ryxtest_heap_oracle_anchor = 0;

namespace ryxtest {
namespace {

std::mutex g_seenMutex;
std::vector<std::string> g_seenIn;  // "Suite.Test: n" per test that raised the count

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

// Outside a test (a benchmark links this support too) the kit aborts instead.
bool ReportToTheRunningTest(const char* file, int line, const std::string& what) {
  if (!testing::UnitTest::GetInstance()->current_test_info()) return false;
  ADD_FAILURE_AT(file, line) << what;
  return true;
}

bool Register() {
  SetKitFailureHandler(ReportToTheRunningTest);
  testing::AddGlobalTestEnvironment(new GuardDamageOracle);
  testing::UnitTest::GetInstance()->listeners().Append(new GuardDamageListener);
  return true;
}

[[maybe_unused]] const bool g_registered = Register();

}  // namespace
}  // namespace ryxtest
