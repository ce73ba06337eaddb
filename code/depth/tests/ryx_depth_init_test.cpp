// Init through the public entry points: the start of the worker thread, and
// the engines init builds without self-calibration, which can never give
// depth and say so once.
#include "ryx_dualcam_depth_preview.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_test_support.h"

namespace {

using ryxtest::CalibBlob;
using ryxtest::CalibFields;

// A wait on another thread that never ends is a hang, reported as a failure.
template <class Pred>
bool Eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::yield();
  }
  return true;
}

std::string NameOf(pthread_t t) {
  char buf[16] = {0};
  if (pthread_getname_np(t, buf, sizeof buf) != 0) return "(no name)";
  return buf;
}

// --- the worker's start --------------------------------------------------------
// The naming seam holds init just before it names the worker until the worker
// has got as far as the case wants, then records whether the worker's id is
// still its own (the thread not yet detached: an ended thread's id is then
// not reused).
struct NamingProbe {
  StruHandleEngine* handle = nullptr;
  bool waitForEnd = false;  // else: until the worker has named itself
  bool called = false;
  bool reached = false;
  bool joinable = false;
  pthread_t tid{};
};
NamingProbe g_probe;

// The worker's own name as the kernel keeps it (15 characters).
const std::string kWorkerOwnName = std::string("DualCamDepthPreview").substr(0, 15);

void OnNaming(pthread_t worker) {
  g_probe.called = true;
  g_probe.tid = worker;
  StruDepthEngine* e = g_probe.handle->pstruDepthEngine;
  if (g_probe.waitForEnd)
    g_probe.reached = Eventually([e] { return e->iThreadEnded.load() == 1; });
  else
    g_probe.reached = Eventually([worker] { return NameOf(worker) == kWorkerOwnName; });
  pthread_attr_t attr;
  int state = -1;
  if (pthread_getattr_np(worker, &attr) == 0) {
    pthread_attr_getdetachstate(&attr, &state);
    pthread_attr_destroy(&attr);
  }
  g_probe.joinable = state == PTHREAD_CREATE_JOINABLE;
}

TEST(WorkerStart, NamedBeforeItsIdCanBeReused) {
  std::vector<uint8_t> blob = CalibBlob(CalibFields{}, 888);
  struct Case {
    const char* name;
    int srcW;         // 0: no work images, so the worker ends at once
    bool waitForEnd;  // hold init until the worker has ended, else until it has named itself
  };
  const Case cases[] = {
      {"worker that ends at once", 0, true},
      {"worker that runs", 4000, false},
  };
  ryxdepthtest::SetWorkerNaming(OnNaming);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    KDCB_DEPTH_INIT_PARAMS p;
    std::memset(&p, 0, sizeof p);
    p.srcImgW = c.srcW;
    p.srcImgH = 3000;
    p.pCalibData = blob.data();
    g_probe = NamingProbe{};
    g_probe.handle = static_cast<StruHandleEngine*>(h);
    g_probe.waitForEnd = c.waitForEnd;
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    EXPECT_TRUE(g_probe.called);
    EXPECT_TRUE(g_probe.reached);
    EXPECT_TRUE(g_probe.joinable) << "the worker's id was named after the worker let it go";
    if (!c.waitForEnd) {
      // The running worker carries init's name, given after its own.
      EXPECT_EQ(NameOf(g_probe.tid), "KDCDP_sp");
    }
    EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }
  ryxdepthtest::SetWorkerNaming(nullptr);
}

}  // namespace
