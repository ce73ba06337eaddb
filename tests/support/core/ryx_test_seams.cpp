/*
 * Scoped test hooks that put a setting in place on construction, plus a gate for ordering threads.
 * The fake clock's time and pending jump are process-wide, so clock objects share them and a new
 * one resets both.
 */
#include "ryx_test_seams.h"

#include "ryx_host_platform.h"

namespace ryxtest {

namespace {
std::atomic<int64_t> g_fakeNowUs{1000000};
std::atomic<int64_t> g_fakeJumpUs{0};
}  // namespace

ScopedAllocFailure::ScopedAllocFailure(long nth, bool persistent) : nth_(nth) {
  ryxTestSetAllocFailure(nth, persistent);
}
ScopedAllocFailure::~ScopedAllocFailure() { ryxTestResetAllocFailure(); }

ScopedFakeClock::ScopedFakeClock(int64_t startUs) : clock_(&ScopedFakeClock::Read) {
  g_fakeNowUs.store(startUs);
  g_fakeJumpUs.store(0);
}

void ScopedFakeClock::Arm(int64_t us) { g_fakeJumpUs.store(us); }
void ScopedFakeClock::Set(int64_t us) { g_fakeNowUs.store(us); }
int64_t ScopedFakeClock::Now() { return g_fakeNowUs.load(); }

// Returns the time before the jump and spends the jump once: at 1000 with 500 armed, successive
// reads give 1000, 1500, 1500.
int64_t ScopedFakeClock::Read() {
  const int64_t v = g_fakeNowUs.load();
  g_fakeNowUs.store(v + g_fakeJumpUs.exchange(0));
  return v;
}

ScopedProperty::ScopedProperty(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  char before[92] = {0};
  // An empty earlier value counts as unset, so the destructor clears the property then.
  if (__system_property_get(name.c_str(), before) > 0) before_ = before;
  if (value)
    ryxhost::PropertySet(name, *value);
  else
    ryxhost::PropertyClear(name);
}

ScopedProperty::~ScopedProperty() {
  if (before_.empty())
    ryxhost::PropertyClear(name_);
  else
    ryxhost::PropertySet(name_, before_);
}

void Gate::Open() {
  std::lock_guard<std::mutex> lk(m_);
  open_ = true;
  cv_.notify_all();
}

bool Gate::IsOpen() {
  std::lock_guard<std::mutex> lk(m_);
  return open_;
}

bool Gate::Wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(m_);
  // Returns at once if the gate is already open, and false if it is still closed at the limit.
  return cv_.wait_for(lk, limit, [this] { return open_; });
}

void Gate::Reset() {
  std::lock_guard<std::mutex> lk(m_);
  open_ = false;
}

}  // namespace ryxtest
