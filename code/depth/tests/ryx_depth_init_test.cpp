// Init through the public entry points: the start of the worker thread, and
// the engines init builds without self-calibration, which can never give
// depth and say so once.
#include "ryx_dualcam_depth_preview.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_mem.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"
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
  const ryxtest::ScopedWorkerNaming probe(OnNaming);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    ryxtest::EngineSetup setup;
    setup.previewW = c.srcW;
    setup.blob = blob;
    setup.selfCalibration = false;
    ryxtest::EngineInputs inputs(setup);
    KDCB_DEPTH_INIT_PARAMS& p = inputs.params;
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
}

// --- engines that can never give depth ----------------------------------------
// Every road on which init builds no self-calibration engine: init succeeds,
// the worker keeps its schedule, every sparse pass fails, and processing
// gives the all-zero map; the engine says why once, at init.
const std::string kNoEngine = "SelfCalibPreview_Init: no self-calibration engine could be created";

// The kit's frame with a random texture, the auxiliary image shifted by 4.
struct Frame : ryxtest::Frame {
  Frame(int w, int h) : ryxtest::Frame(w, h) {
    const std::vector<uint8_t> tex = ryxtest::RandomBytes(static_cast<size_t>(w) * h, 5);
    std::vector<uint8_t> shifted(tex.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) shifted[y * w + x] = tex[y * w + (x + 4) % w];
    SetLuma(tex, shifted);
  }
  bool OutIs(uint8_t v) const { return out.PlaneIs(0, v); }
};

TEST(NoSelfCalibration, EveryRoadSaysWhyOnceAndGivesTheZeroMap) {
  const ryxtest::ScopedWorkerAutostart noWorker(false);  // the test turns the worker
  const ryxtest::ScopedSparsePass realSparse(nullptr);   // the real sparse pass
  CalibFields fields;
  CalibFields unfit = fields;
  unfit.calibWidthL = 0;  // no calibration size to adapt the camera matrices from
  std::vector<uint8_t> unfitBlob = CalibBlob(unfit, 888);
  ryxtest::TempFile bin("road.bin", CalibBlob(fields, 888));
  ryxtest::TempFile json("road.json", ryxtest::CalibJson(fields));
  // Everything given (a blob, a state buffer, a zero table); each road changes it.
  ryxtest::EngineSetup everything;
  everything.blob = CalibBlob(fields, 888);
  everything.table = ryxtest::DistortionTable::kZeros;
  ryxtest::EngineInputs given(everything);

  struct Road {
    const char* name;
    std::function<void(KDCB_DEPTH_INIT_PARAMS&)> change;
    const char* cause;  // null: an engine is built
    int processStatus;
  };
  const Road roads[] = {
      {"calibration from a .bin file only",
       [&](KDCB_DEPTH_INIT_PARAMS& p) {
         p.pCalibData = nullptr;
         p.sCalibInfo = ryxtest::CalibInfo(bin.path());
       },
       "no calibration blob", 0},
      {"calibration from a .json file only",
       [&](KDCB_DEPTH_INIT_PARAMS& p) {
         p.pCalibData = nullptr;
         p.sCalibInfo = ryxtest::CalibInfo(json.path());
       },
       "no calibration blob", 0},
      {"no state buffer", [](KDCB_DEPTH_INIT_PARAMS& p) { p.pCalibState = nullptr; }, "no state buffer", 0},
      {"no distortion table", [](KDCB_DEPTH_INIT_PARAMS& p) { p.pfDistortLUT = nullptr; }, "no distortion table", 0},
      {"a blob whose calibration does not fit", [&](KDCB_DEPTH_INIT_PARAMS& p) { p.pCalibData = unfitBlob.data(); },
       "calibration does not fit the depth size and mounting angle", 0},
      {"a mounting angle outside 0..359", [](KDCB_DEPTH_INIT_PARAMS& p) { p.camera_structure = 400; },
       "calibration does not fit the depth size and mounting angle", 0},
      // No work images either: processing refuses every call, as before.
      {"zero preview width", [](KDCB_DEPTH_INIT_PARAMS& p) { p.srcImgW = 0; }, "zero depth size", 3},
      {"everything given", [](KDCB_DEPTH_INIT_PARAMS&) {}, nullptr, 0},
  };
  Frame f(360, 270);
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    KDCB_DEPTH_INIT_PARAMS p = given.params;
    road.change(p);
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    ryxtest::LogCapture cap;
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    const DualcamSelfCalib* holder = static_cast<StruHandleEngine*>(h)->pSelfcalibengine;
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->pEngine != nullptr, road.cause == nullptr);
    if (road.cause) {
      // Frames 0 to 6: the sparse pass is due on 0, 3 and 6 and fails each time.
      KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(2000, 1500);
      for (int n = 0; n < 7; ++n) {
        f.out.Fill(0, 0xA5);
        int update = 0;
        EXPECT_EQ(KUZO_Dualcam_depth_process_preview(h, f.L.k(), f.R.k(), f.out.k(), &in, &update, nullptr),
                  road.processStatus)
            << "frame " << n;
        StruDepthEngine* e = static_cast<StruHandleEngine*>(h)->pstruDepthEngine;
        if (road.processStatus == 0) {
          EXPECT_TRUE(f.OutIs(0)) << "frame " << n;
          // Hand every frame over, so that the worker takes frames 0 to 6.
          pthread_mutex_lock(&e->frameMutex);
          e->iFrameSp = n;
          e->iNewFrame = 1;
          pthread_mutex_unlock(&e->frameMutex);
        }
        EXPECT_TRUE(ryxdepthtest::WorkerTurn(h));
      }
    }
    cap.Stop();
    size_t said = 0;
    std::string text;
    size_t sparse = 0;
    for (const ryxhost::LogLine& l : cap.lines()) {
      if (l.text.compare(0, kNoEngine.size(), kNoEngine) == 0) {
        ++said;
        text = l.text;
      }
      sparse += l.text.rfind("KDCDP --- threadProc_SP_DS - SP - iFrameSp:", 0) == 0;
    }
    if (road.cause) {
      EXPECT_EQ(said, 1u);
      EXPECT_EQ(text, kNoEngine + " (" + road.cause + ").\n");
      EXPECT_EQ(sparse, road.processStatus == 0 ? 3u : 0u) << "the worker's schedule";
    } else {
      EXPECT_EQ(said, 0u);
    }
    EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }
}

// Init that runs out of memory goes on without what it could not get; when
// that is the self-calibration engine (its block or its thread pool), the
// line names it, once.
TEST(NoSelfCalibration, AnAllocationFailureThatCostsTheEngineSaysSo) {
  const ryxtest::ScopedWorkerAutostart noWorker(false);
  ryxtest::EngineSetup setup;
  setup.table = ryxtest::DistortionTable::kZeros;
  ryxtest::EngineInputs inputs(setup);
  KDCB_DEPTH_INIT_PARAMS& p = inputs.params;
  const long allocs = ryxtest::InitAllocationCount(p);
  ASSERT_GT(allocs, 0);
  int enginesLost = 0;
  for (long nth = 3; nth <= allocs; ++nth) {  // past the holder and the engine record
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    ryxtest::LogCapture cap;
    const int st = [&] {
      const ryxtest::ScopedAllocFailure fail(nth);
      return KUZO_Dualcam_depth_init_preview(h, &p);
    }();
    cap.Stop();
    EXPECT_EQ(st, 0);
    const DualcamSelfCalib* holder = static_cast<StruHandleEngine*>(h)->pSelfcalibengine;
    ASSERT_NE(holder, nullptr);
    // Creation reports which of its two allocations failed; the line follows it.
    std::vector<std::string> said;
    std::string cause;
    for (const ryxhost::LogLine& l : cap.lines()) {
      if (l.text.compare(0, kNoEngine.size(), kNoEngine) == 0) said.push_back(l.text);
      if (l.text == "pmem malloc failed in RYX_SelfCalibPreview_CreateEngine().\n") cause = "out of memory";
      if (l.text == "RYX_SelfCalibPreview_CreateEngine Err ! Memory Allocation Failed of 'ryxThreadPool'.\n")
        cause = "no thread pool";
    }
    if (holder->pEngine) {
      EXPECT_TRUE(said.empty());
      EXPECT_EQ(cause, "");
    } else {
      ++enginesLost;
      ASSERT_EQ(said.size(), 1u);
      ASSERT_NE(cause, "");
      EXPECT_EQ(said[0], kNoEngine + " (" + cause + ").\n");
    }
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }
  EXPECT_GE(enginesLost, 2);  // the block and the pool at least
}

}  // namespace
