// Lifecycle stress through the public entry points: many create, init,
// process, free and destroy cycles, with free arriving at chosen points of the
// worker's turn. Those points are reached deterministically, never by timing:
// the sparse-pass seam and the engine clock seam park the worker (or a
// processing call) until the test has seen free's stop request in the engine
// record, and only then let it go on.
#include "ryx_dualcam_depth_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_depth_timing.h"
#include "ryx_mem.h"
#include "ryx_preview_test_scene.h"
#include "ryx_stereo_scene.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RYX_STRESS_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define RYX_STRESS_TSAN 1
#endif

namespace {

using ryxtest::CalibBlob;
using ryxtest::CalibFields;

// Cycle counts are given for the ASan lane. ThreadSanitizer and qemu run the
// cycles that contain passes fewer times (a dense pass takes about 85 ms
// under ThreadSanitizer); cycles without a pass run in full there, and a
// third of them under qemu.
#if defined(RYX_NEON)
constexpr int kLaneDivisor = 3;
constexpr int kCheapDivisor = 3;
#elif defined(RYX_STRESS_TSAN)
constexpr int kLaneDivisor = 8;
constexpr int kCheapDivisor = 1;
#else
constexpr int kLaneDivisor = 1;
constexpr int kCheapDivisor = 1;
#endif
int Cycles(int asanLane) { return std::max(1, asanLane / kLaneDivisor); }
int CheapCycles(int asanLane) { return std::max(1, asanLane / kCheapDivisor); }

// A wait on another thread that never ends is a hang, reported as a failure.
constexpr auto kHangLimit = std::chrono::seconds(120);

template <class Pred>
bool Eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kHangLimit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::yield();
  }
  return true;
}

// --- the script the seams follow ---------------------------------------------
// One thread at a time parks at its hold point until the test releases it.
struct Script {
  std::mutex m;
  std::condition_variable cv;
  int parked = 0;
  bool released = false;
  std::atomic<bool> parkInSparse{false};  // the worker parks inside the (replaced) sparse pass
  std::atomic<int> parkAtWorkerRead{0};   // ... or at this clock reading of its turn (1-based; 0 never)
  std::atomic<int> workerReads{0};
  std::atomic<int> sparseCalls{0};

  void Park() {
    std::unique_lock<std::mutex> lk(m);
    ++parked;
    cv.notify_all();
    cv.wait_for(lk, kHangLimit, [&] { return released; });
  }
  bool WaitParked() {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, kHangLimit, [&] { return parked > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(m);
    released = true;
    cv.notify_all();
  }
  // Between cycles only: no worker of an earlier cycle is alive then.
  void Reset() {
    std::lock_guard<std::mutex> lk(m);
    parked = 0;
    released = false;
    parkInSparse = false;
    parkAtWorkerRead = 0;
    workerReads = 0;
    sparseCalls = 0;
  }
};
Script g_script;

// Who reads the clock: the test's own threads say so; any other thread is the
// engine's worker.
enum Role { kWorker, kCaller, kParkedCall };
thread_local Role t_role = kWorker;
thread_local int t_reads = 0;
thread_local int t_parkAt = 2;  // the clock reading of a processing call that parks

int64_t RealUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A processing call reads the clock first at its start, once it has
// announced itself on the handle, and second past its checks, once it has
// marked itself busy: a parked call waits at one of the two.
int64_t ScriptClock() {
  const int64_t now = RealUs();
  switch (t_role) {
    case kCaller:
      break;
    case kParkedCall:
      if (++t_reads == t_parkAt) g_script.Park();
      break;
    case kWorker: {
      const int n = g_script.workerReads.fetch_add(1) + 1;
      if (n == g_script.parkAtWorkerRead.load()) g_script.Park();
      break;
    }
  }
  return now;
}

int ScriptSparse(void* /*handle*/, int /*frame*/, KImage& depth, KImage& conf) {
  g_script.sparseCalls.fetch_add(1);
  scene::FillSparse(depth, conf);
  if (g_script.parkInSparse.load()) g_script.Park();
  return 0;
}

// --- frames and sessions -----------------------------------------------------
struct PreviewSize {
  int srcW, srcH, w, h;
};
// One preview size per depth size.
constexpr PreviewSize kSizes[] = {
    {4000, 3000, 360, 270}, {2400, 1080, 432, 200}, {1920, 1080, 420, 236}, {1080, 1080, 272, 272}, {2350, 1000, 480, 204}};
constexpr uint8_t kSentinel = 0xA5;

// The kit's frame with the scene's square in both lumas; the output starts
// marked with the sentinel.
struct Frame {
  ryxtest::Frame kit;
  KImage &L, &R, &out;
  Frame(int w, int h) : kit(w, h), L(kit.L.im), R(kit.R.im), out(kit.out.im) {
    scene::FillLuma(L, R, w, h);
    Mark();
  }
  void Mark() { kit.out.Fill(0, kSentinel); }
  bool OutIs(uint8_t v) const { return kit.out.PlaneIs(0, v); }
  int OutAt(int x, int y) const { return out.data[0][y * out.stride[0] + x]; }
};

int Process(void* h, const PreviewSize& s, Frame& f, bool withAux) {
  KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(s.srcW / 2, s.srcH / 2);
  int update = -1, focal = -1;
  return KUZO_Dualcam_depth_process_preview(h, &f.L, withAux ? &f.R : nullptr, &f.out, &in, &update, &focal);
}

StruDepthEngine* EngineOf(void* h) { return static_cast<StruHandleEngine*>(h)->pstruDepthEngine; }

// Runs `call` on a helper thread, as the camera software's teardown would.
class Helper {
 public:
  template <class F>
  explicit Helper(F call)
      : t_([this, call] {
          t_role = kCaller;
          rc_ = call();
        }) {}
  int Join() {
    t_.join();
    return rc_;
  }

 private:
  int rc_ = -1;
  std::thread t_;
};

// A processing call on its own thread into a freshly marked frame; it parks
// at clock reading `parkAt` (by default past its checks) until the script
// releases it, and leaves its status in `rc`.
std::thread ParkedCall(void* h, const PreviewSize& s, Frame& f, int& rc, int parkAt = 2) {
  f.Mark();
  return std::thread([h, &s, &f, &rc, parkAt] {
    t_role = kParkedCall;
    t_reads = 0;
    t_parkAt = parkAt;
    rc = Process(h, s, f, true);
  });
}

// The focal length init derives from the default calibration (fx 3210.5 at a
// calibration width of 4000) for a depth width.
int WantFocal(int depthW) { return static_cast<int>(3210.5f * (static_cast<float>(depthW) / 4000.0f)); }

const std::string kProcessPrefix = "KDCBP --- KUZO_Dualcam_depth_process_preview : ";
const std::string kRefusedLine = kProcessPrefix + "another call in flight on this handle \n";
const std::string kNoEngineLine = kProcessPrefix + "pstruDepthEngineTmp == NULL \n";
const std::string kStopLine = "KDCBP ----- KUZO_Dualcam_depth_process_preview : istop\n";

size_t CountText(const std::vector<ryxhost::LogLine>& lines, const std::string& text) {
  size_t n = 0;
  for (const ryxhost::LogLine& l : lines) n += l.text == text;
  return n;
}

// Seams and the log capture for the whole test; the capture also keeps the
// lines of thousands of cycles off the output.
class LifecycleStress : public ::testing::Test {
 protected:
  void SetUp() override {
    t_role = kCaller;
    ryxhost::PropertyClearAll();
    g_script.Reset();
    for (const PreviewSize& s : kSizes) frames_.push_back(std::make_unique<Frame>(s.w, s.h));
    capture_ = std::make_unique<ryxtest::LogCapture>();
  }
  void TearDown() override { capture_.reset(); }
  // Init record for a size; with `selfCalib` a state buffer and table, so a
  // self-calibration engine (with its thread pool) is built and released too.
  // The inputs it points into live as long as the test.
  KDCB_DEPTH_INIT_PARAMS Params(const PreviewSize& s, bool selfCalib) {
    std::unique_ptr<ryxtest::EngineInputs>& in = inputs_[{s.srcW, s.srcH, selfCalib}];
    if (!in) {
      ryxtest::EngineSetup setup;
      setup.previewW = s.srcW;
      setup.previewH = s.srcH;
      setup.blob = CalibBlob(CalibFields{}, 2208);
      setup.selfCalibration = selfCalib;
      setup.table = ryxtest::DistortionTable::kZeros;
      in = std::make_unique<ryxtest::EngineInputs>(setup);
    }
    return in->params;
  }
  size_t CountLines(const std::string& prefix) {
    size_t n = 0;
    for (const ryxhost::LogLine& l : capture_->lines()) n += l.text.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  const ryxtest::ScopedWorkerAutostart autostart_{true};
  const ryxtest::ScopedSparsePass sparse_{ScriptSparse};
  const ryxtest::ScopedDepthClock clock_{ScriptClock};
  std::map<std::tuple<int, int, bool>, std::unique_ptr<ryxtest::EngineInputs>> inputs_;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::unique_ptr<ryxtest::LogCapture> capture_;
};

// What one cycle does once the engine runs; each kind ends with the engine
// freed (or the handle destroyed) and says which.
enum class Kind { kBeforeFirstPass, kInSparsePass, kBeforeDensePass, kCallInFlight, kDestroyMidPass, kAfterResult };
struct KindCase {
  const char* name;
  Kind kind;
  int turns;  // worker turns (each a sparse and a dense pass) the cycle must see; -1: at least one
};
constexpr KindCase kKinds[] = {
    {"free before the first pass", Kind::kBeforeFirstPass, 0},
    {"free in the sparse pass", Kind::kInSparsePass, 1},
    {"free between the sparse and the dense pass", Kind::kBeforeDensePass, 1},
    {"free with a processing call in flight", Kind::kCallInFlight, 0},
    {"destroy without free in the sparse pass", Kind::kDestroyMidPass, 1},
    {"free after a published dense result", Kind::kAfterResult, -1},
};
// A worker turn on a frame reads the clock four times: at its start, after
// the sparse pass, before and after the dense pass.
constexpr int kReadsPerTurn = 4;

// Free on a helper thread while the worker is parked; while free waits, a
// processing call returns 0 at once without writing.
void FreeWhileParked(void* h, bool destroy, const PreviewSize& s, Frame& f) {
  StruDepthEngine* e = EngineOf(h);
  EXPECT_TRUE(g_script.WaitParked());
  Helper teardown([h, destroy] { return destroy ? KUZO_DualCam_Destroy_Preview(h) : KUZO_Dualcam_depth_free_preview(h); });
  EXPECT_TRUE(Eventually([e] { return e->istop.load() == 1; }));
  f.Mark();
  EXPECT_EQ(Process(h, s, f, true), 0);
  EXPECT_TRUE(f.OutIs(kSentinel)) << "written while free ran";
  // The focal-length query does not reach into an engine that is going.
  int focal = -7;
  EXPECT_EQ(KUZO_Dualcam_depth_Get_FocalLength(h, &focal), 1);
  EXPECT_EQ(focal, -7);
  EXPECT_EQ(e->iThreadEnded.load(), 0) << "free did not wait for the parked worker";
  g_script.Release();
  EXPECT_EQ(teardown.Join(), 0);
}

// Returns true when the handle still exists (free, not destroy, ended it).
bool RunKind(Kind kind, void* h, const PreviewSize& s, Frame& f) {
  switch (kind) {
    case Kind::kBeforeFirstPass:
      // No auxiliary image: nothing is handed over and no pass may run.
      f.Mark();
      EXPECT_EQ(Process(h, s, f, false), 0);
      EXPECT_TRUE(f.OutIs(0)) << "no result yet: zeros";
      EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
      return true;
    case Kind::kInSparsePass:
      g_script.parkInSparse = true;
      EXPECT_EQ(Process(h, s, f, true), 0);
      FreeWhileParked(h, false, s, f);
      return true;
    case Kind::kBeforeDensePass: {
      // Reading 1 starts the turn, reading 2 closes the sparse pass.
      g_script.parkAtWorkerRead = 2;
      EXPECT_EQ(Process(h, s, f, true), 0);
      StruDepthEngine* e = EngineOf(h);
      EXPECT_TRUE(g_script.WaitParked());
      EXPECT_EQ(e->iSparseOk, 1) << "the dense pass would be skipped";
      FreeWhileParked(h, false, s, f);
      return true;
    }
    case Kind::kCallInFlight: {
      StruDepthEngine* e = EngineOf(h);
      int rc = -1;
      std::thread call = ParkedCall(h, s, f, rc);
      EXPECT_TRUE(g_script.WaitParked());
      Helper freer([h] { return KUZO_Dualcam_depth_free_preview(h); });
      // Once the worker has ended, free is past its stop and waits for the call.
      EXPECT_TRUE(Eventually([e] { return e->iThreadEnded.load() == 1; }));
      g_script.Release();
      call.join();
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(f.OutIs(0)) << "the call in flight did not finish its work";
      EXPECT_EQ(freer.Join(), 0);
      return true;
    }
    case Kind::kDestroyMidPass:
      g_script.parkInSparse = true;
      EXPECT_EQ(Process(h, s, f, true), 0);
      FreeWhileParked(h, true, s, f);
      return false;
    case Kind::kAfterResult: {
      StruDepthEngine* e = EngineOf(h);
      EXPECT_TRUE(Eventually([&] { return Process(h, s, f, true) == 0 && e->pLastDenseSlot != nullptr; }));
      f.Mark();
      EXPECT_EQ(Process(h, s, f, true), 0);
      EXPECT_GT(f.OutAt(s.w / 2, s.h / 2), f.OutAt(4, 4)) << "the near square codes higher";
      EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
      return true;
    }
  }
  return true;
}

TEST_F(LifecycleStress, FreeAtEachPointOfTheWorkersTurn) {
  const int nKinds = static_cast<int>(std::size(kKinds));
  const int cycles = CheapCycles(960);
  int sparseWant = 0, denseWant = 0;
  void* h = KUZO_DualCam_Create_Preview();
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < cycles && !HasFailure(); ++i) {
    const KindCase& k = kKinds[i % nKinds];
    // Cycles with passes: one round in (lane divisor / cheap divisor).
    if (k.turns != 0 && (i / nKinds) % (kLaneDivisor / kCheapDivisor) != 0) continue;
    const PreviewSize& s = kSizes[(i / nKinds) % 5];
    Frame& f = *frames_[(i / nKinds) % 5];
    SCOPED_TRACE(testing::Message() << "cycle " << i << ": " << k.name << ", depth " << s.w << "x" << s.h);
    g_script.Reset();
    KDCB_DEPTH_INIT_PARAMS p = Params(s, i % 3 == 0);
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    int focal = -1;
    EXPECT_EQ(KUZO_Dualcam_depth_Get_FocalLength(h, &focal), 0);
    const bool handleLeft = RunKind(k.kind, h, s, f);
    // Free let every turn it met run to its end.
    const int reads = g_script.workerReads.load(), sparse = g_script.sparseCalls.load();
    EXPECT_EQ(reads % kReadsPerTurn, 0);
    const int turns = reads / kReadsPerTurn;
    if (k.turns >= 0) {
      EXPECT_EQ(turns, k.turns);
      EXPECT_EQ(sparse, k.turns);
    } else {
      // The sparse pass runs on the first turn and then on every third frame.
      EXPECT_GE(sparse, 1);
      EXPECT_LE(sparse, turns);
    }
    sparseWant += sparse;
    denseWant += turns;  // the first pass succeeded, so every turn refines
    if (handleLeft) {
      // Freed: the handle is empty and processing writes nothing.
      EXPECT_EQ(EngineOf(h), nullptr);
      f.Mark();
      EXPECT_EQ(Process(h, s, f, true), 3);
      EXPECT_TRUE(f.OutIs(kSentinel));
      EXPECT_EQ(KUZO_Dualcam_depth_Get_FocalLength(h, &focal), 1);
      // Every other cycle keeps the handle for the next init, the rest start
      // a fresh one, which must work just as well.
      if (i % 2 == 1) {
        EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
        h = KUZO_DualCam_Create_Preview();
      }
    } else {
      h = KUZO_DualCam_Create_Preview();
    }
    ASSERT_NE(h, nullptr);
  }
  EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  // The worker's own lines agree with the passes the cycles counted.
  EXPECT_EQ(CountLines("KDCDP --- threadProc_SP_DS - SP - iFrameSp:"), static_cast<size_t>(sparseWant));
  EXPECT_EQ(CountLines("KDCDP --- threadProc_SP_DS - DS - nframe"), static_cast<size_t>(denseWant));
  EXPECT_EQ(CountLines("KDCDP --- threadProc_SP_DS() begin!"), CountLines("KDCDP --- threadProc_SP_DS() end!"));
}

// Init that fails undoes itself; free and destroy then see an empty handle,
// and the same handle (or a fresh one) initialises again.
TEST_F(LifecycleStress, InitFailuresThenFreeAndDestroy) {
  const PreviewSize& s = kSizes[0];
  Frame& f = *frames_[0];
  for (int i = 0; i < CheapCycles(1000) && !HasFailure(); ++i) {
    SCOPED_TRACE(testing::Message() << "thread start failure, cycle " << i);
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    KDCB_DEPTH_INIT_PARAMS p = Params(s, i % 2 == 0);
    {
      const ryxtest::ScopedThreadStartFailure noThread(true);
      EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 1);
    }
    EXPECT_EQ(EngineOf(h), nullptr);
    EXPECT_EQ(static_cast<StruHandleEngine*>(h)->pSelfcalibengine, nullptr);
    f.Mark();
    EXPECT_EQ(Process(h, s, f, true), 3);
    EXPECT_TRUE(f.OutIs(kSentinel));
    if (i % 2 == 0) {
      EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
      EXPECT_EQ(Process(h, s, f, false), 0);
      EXPECT_TRUE(f.OutIs(0));
    }
    if (i % 3 != 0) {
      EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
    }  // the rest: destroy alone
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }

  // How many allocations one init makes (with a self-calibration engine).
  KDCB_DEPTH_INIT_PARAMS p = Params(s, true);
  const long allocs = ryxtest::InitAllocationCount(p);
  ASSERT_GT(allocs, 13);  // the two records and the eleven work images at least
  // The nth allocation fails, alone or with every later one.
  for (bool persistent : {false, true}) {
    for (long nth = 1; nth <= allocs + 1 && !HasFailure(); ++nth) {
      SCOPED_TRACE(testing::Message() << "allocation " << nth << (persistent ? " and later" : "") << " fails");
      g_script.Reset();
      void* h = KUZO_DualCam_Create_Preview();
      ASSERT_NE(h, nullptr);
      const int st = [&] {
        const ryxtest::ScopedAllocFailure fail(nth, persistent);
        return KUZO_Dualcam_depth_init_preview(h, &p);
      }();
      f.Mark();
      if (nth <= 2) {
        // The self-calibration holder or the engine record.
        EXPECT_EQ(st, 1);
        EXPECT_EQ(EngineOf(h), nullptr);
        EXPECT_EQ(static_cast<StruHandleEngine*>(h)->pSelfcalibengine, nullptr);
        EXPECT_EQ(Process(h, s, f, true), 3);
        EXPECT_TRUE(f.OutIs(kSentinel));
      } else {
        // Init goes on without what it could not get; processing refuses
        // every call when one of the images it needs has no plane.
        EXPECT_EQ(st, 0);
        const StruDepthEngine* e = EngineOf(h);
        ASSERT_NE(e, nullptr);
        const bool refused = !e->pRyxConf.data[0] || !e->pImgLSrc.data[0] || !e->pRyxDepthTracking.data[0] ||
                             !e->pRyxDepthTrackingLast.data[0];
        EXPECT_EQ(Process(h, s, f, true), refused ? 3 : 0);
        EXPECT_TRUE(f.OutIs(refused ? kSentinel : 0));
      }
      if (nth % 2 == 1) {
        EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
      }
      EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
    }
  }
}

// The real sparse pass on the misaligned synthetic pair, with free arriving
// before the pass and in its middle (after the rectification with its
// self-calibration, before block matching).
TEST_F(LifecycleStress, RealSparsePassFreedMidPass) {
  using namespace selfcalscene;
  const ryxtest::ScopedSparsePass realSparse(nullptr);
  // The scene's calibration with its exported table.
  ryxtest::EngineSetup setup;
  setup.blob = CalibBlob(SceneCalibFields(), 888);
  ryxtest::EngineInputs inputs(setup);
  ASSERT_EQ(inputs.tableStatus, 0);
  std::vector<uint8_t>& state = inputs.state;
  KDCB_DEPTH_INIT_PARAMS& p = inputs.params;
  const PreviewSize& s = kSizes[0];
  ASSERT_EQ(s.w, kW);
  ASSERT_EQ(s.h, kH);
  Frame f(kW, kH);
  const Scene& scene = SharedScene();
  f.kit.SetLuma(scene.imgL, scene.imgR);
  // Clock readings of a real turn: its start, around the rectification,
  // around block matching, after the sparse pass, around the dense pass.
  constexpr int kRealReadsPerTurn = 8;
  for (int i = 0; i < Cycles(48) && !HasFailure(); ++i) {
    const int parkAt = i % 2 == 0 ? 3 : 1;
    const bool destroy = i % 4 == 3;
    SCOPED_TRACE(testing::Message() << "cycle " << i << ", parked at reading " << parkAt);
    g_script.Reset();
    g_script.parkAtWorkerRead = parkAt;
    std::fill(state.begin(), state.end(), 0);
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    ASSERT_NE(static_cast<StruHandleEngine*>(h)->pSelfcalibengine->pEngine, nullptr);
    f.Mark();
    EXPECT_EQ(Process(h, s, f, true), 0);
    EXPECT_TRUE(f.OutIs(0));
    FreeWhileParked(h, destroy, s, f);
    // The pass ran to its end under the stop request and stored its state:
    // the magic 159753 in stored form.
    EXPECT_EQ(g_script.workerReads.load(), kRealReadsPerTurn);
    EXPECT_EQ(std::vector<uint8_t>(state.begin(), state.begin() + 4), (std::vector<uint8_t>{0x70, 0x09, 0x00, 0x02}));
    if (!destroy) {
      f.Mark();
      EXPECT_EQ(Process(h, s, f, true), 3);
      EXPECT_TRUE(f.OutIs(kSentinel));
      EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
    }
  }
}

// A call in flight that outlasts free's first waits: free keeps waiting (and
// says so) rather than releasing the engine under the call.
TEST_F(LifecycleStress, FreeKeepsWaitingForALongCallInFlight) {
  const PreviewSize& s = kSizes[2];
  Frame& f = *frames_[2];
  const std::string waiting = "KDCDP --- free, waiting for a processing call in flight";
  auto freeSaidItWaits = [&] {
    for (const ryxhost::LogLine& l : ryxhost::LogCaptured())
      if (l.text.compare(0, waiting.size(), waiting) == 0) return true;
    return false;
  };
  for (int i = 0; i < Cycles(12) && !HasFailure(); ++i) {
    SCOPED_TRACE(testing::Message() << "cycle " << i);
    g_script.Reset();
    ryxhost::LogCaptureStart();  // this cycle's lines only
    void* h = KUZO_DualCam_Create_Preview();
    KDCB_DEPTH_INIT_PARAMS p = Params(s, false);
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    int rc = -1;
    std::thread call = ParkedCall(h, s, f, rc);
    EXPECT_TRUE(g_script.WaitParked());
    Helper freer([h] { return KUZO_Dualcam_depth_free_preview(h); });
    EXPECT_TRUE(Eventually(freeSaidItWaits));
    g_script.Release();
    call.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(f.OutIs(0));
    EXPECT_EQ(freer.Join(), 0);
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }
}

// --- two threads on one handle -----------------------------------------------

// Processing runs one call at a time per handle: a second call while one is
// inside is refused with 3 and touches nothing; the focal-length query may
// overlap processing.
TEST_F(LifecycleStress, SecondProcessingCallIsRefusedWhileOneIsInside) {
  const PreviewSize& s = kSizes[0];
  Frame& f = *frames_[0];
  Frame other(s.w, s.h);
  // No worker: a dense result published between the calls would make the
  // outputs below depend on how fast the worker ran.
  const ryxtest::ScopedWorkerAutostart noWorker(false);
  for (int i = 0; i < CheapCycles(24) && !HasFailure(); ++i) {
    SCOPED_TRACE(testing::Message() << "cycle " << i);
    g_script.Reset();
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    KDCB_DEPTH_INIT_PARAMS p = Params(s, false);
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    StruDepthEngine* e = EngineOf(h);
    int rc = -1;
    std::thread call = ParkedCall(h, s, f, rc);
    EXPECT_TRUE(g_script.WaitParked());
    const int counted = e->iFrameCount;
    ryxhost::LogCaptureStart();
    other.Mark();
    KDCB_DEPTH_INPUT_PARAM in;
    std::memset(&in, 0, sizeof in);
    in.iRefPointX = s.srcW / 2;
    in.iRefPointY = s.srcH / 2;
    int update = -7, focal = -7;
    EXPECT_EQ(KUZO_Dualcam_depth_process_preview(h, &other.L, &other.R, &other.out, &in, &update, &focal), 3);
    // The refused call's one line.
    std::vector<std::string> said;
    for (const ryxhost::LogLine& l : ryxhost::LogCaptured())
      if (l.text.rfind("KDCBP", 0) == 0) said.push_back(l.text);
    EXPECT_EQ(said, std::vector<std::string>{kRefusedLine});
    EXPECT_TRUE(other.OutIs(kSentinel));
    EXPECT_EQ(update, -7);
    EXPECT_EQ(focal, -7);
    EXPECT_EQ(e->iFrameCount, counted);
    int fl = -1;
    EXPECT_EQ(KUZO_Dualcam_depth_Get_FocalLength(h, &fl), 0);
    EXPECT_EQ(fl, WantFocal(s.w));
    g_script.Release();
    call.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(f.OutIs(0));
    // With the first call out, the next one is served.
    other.Mark();
    EXPECT_EQ(Process(h, s, other, true), 0);
    EXPECT_TRUE(other.OutIs(0));
    EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }
}

// A call that has announced itself on the handle, but not yet looked at the
// engine, when free begins: free waits for it (and says so), and the call
// then returns 0 without touching anything.
TEST_F(LifecycleStress, FreeWaitsForACallThatHasOnlyJustEntered) {
  const PreviewSize& s = kSizes[3];
  Frame& f = *frames_[3];
  const std::string waiting = "KDCDP --- free, waiting for a processing call in flight";
  auto freeSaidItWaits = [&] {
    for (const ryxhost::LogLine& l : ryxhost::LogCaptured())
      if (l.text.compare(0, waiting.size(), waiting) == 0) return true;
    return false;
  };
  for (int i = 0; i < Cycles(6) && !HasFailure(); ++i) {
    SCOPED_TRACE(testing::Message() << "cycle " << i);
    g_script.Reset();
    ryxhost::LogCaptureStart();
    void* h = KUZO_DualCam_Create_Preview();
    KDCB_DEPTH_INIT_PARAMS p = Params(s, i % 2 == 0);
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    int rc = -1;
    std::thread call = ParkedCall(h, s, f, rc, 1);
    EXPECT_TRUE(g_script.WaitParked());
    std::atomic<bool> freeReturned{false};
    Helper freer([h, &freeReturned] {
      const int st = KUZO_Dualcam_depth_free_preview(h);
      freeReturned = true;
      return st;
    });
    EXPECT_TRUE(Eventually([&] { return freeSaidItWaits() || freeReturned.load(); }));
    EXPECT_TRUE(freeSaidItWaits()) << "free went on with a call inside the entry";
    g_script.Release();
    call.join();
    EXPECT_EQ(freer.Join(), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(f.OutIs(kSentinel)) << "written while free ran";
    EXPECT_EQ(CountText(ryxhost::LogCaptured(), kStopLine), 1u);
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }
}

// A client with one thread calling processing (and the focal-length query)
// back to back and another calling free: every call either runs on the live
// engine or returns without touching it; once free has returned, calls see
// an empty handle. The sanitizers check the memory and the ordering.
TEST_F(LifecycleStress, FreeRacingAProcessingThread) {
  const PreviewSize& s = kSizes[0];
  Frame& mine = *frames_[0];
  std::mt19937 rng(20240819);
  for (int i = 0; i < Cycles(96) && !HasFailure(); ++i) {
    SCOPED_TRACE(testing::Message() << "cycle " << i);
    g_script.Reset();
    ryxhost::LogCaptureStart();
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    KDCB_DEPTH_INIT_PARAMS p = Params(s, i % 8 == 0);
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    const int callsBeforeFree = static_cast<int>(rng() % 24);
    const int pauseUs = static_cast<int>(rng() % 3) * 500;  // the client's pace: 0, 0.5 or 1 ms
    std::atomic<int> calls{0};
    std::vector<int> statuses, focalStatuses, focals;
    std::thread client([&] {
      t_role = kCaller;
      for (;;) {
        const int st = Process(h, s, mine, true);
        int fl = -1;
        const int fst = KUZO_Dualcam_depth_Get_FocalLength(h, &fl);
        statuses.push_back(st);
        focalStatuses.push_back(fst);
        focals.push_back(fl);
        calls.fetch_add(1);
        if (st != 0) return;
        if (pauseUs) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
      }
    });
    EXPECT_TRUE(Eventually([&] { return calls.load() >= callsBeforeFree; }));
    EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
    client.join();
    // 0 while the engine lives (or goes), then 3 for the empty handle.
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), 3);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), static_cast<long>(statuses.size()) - 1);
    const std::vector<ryxhost::LogLine> lines = ryxhost::LogCaptured();
    EXPECT_EQ(CountText(lines, kNoEngineLine), 1u);
    for (size_t k = 0; k < focals.size(); ++k) {
      if (focalStatuses[k] == 0)
        EXPECT_EQ(focals[k], WantFocal(s.w)) << "call " << k;
      else
        EXPECT_EQ(focalStatuses[k], 1) << "call " << k;
    }
    EXPECT_EQ(focalStatuses.back(), 1);
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }
}

// A client with two threads calling processing on one handle while the
// worker publishes dense results: calls that meet one another are refused
// with 3 and their line, every other call runs; the map stays the scene's.
// The second thread's main image is textured differently, so that the
// tracking grids of the two differ in size.
TEST_F(LifecycleStress, TwoProcessingThreadsOnOneHandle) {
  const PreviewSize& s = kSizes[0];
  Frame a(s.w, s.h), b(s.w, s.h);
  const std::vector<uint8_t> noise = ryxtest::RandomBytes(static_cast<size_t>(s.w) * s.h, 7);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) b.L.data[0][y * b.L.stride[0] + x] = noise[y * s.w + x];
  const int callsPerThread = CheapCycles(200);
  for (int i = 0; i < Cycles(8) && !HasFailure(); ++i) {
    SCOPED_TRACE(testing::Message() << "cycle " << i);
    g_script.Reset();
    ryxhost::LogCaptureStart();
    void* h = KUZO_DualCam_Create_Preview();
    ASSERT_NE(h, nullptr);
    KDCB_DEPTH_INIT_PARAMS p = Params(s, false);
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    StruDepthEngine* e = EngineOf(h);
    std::vector<int> sa, sb;
    auto run = [&](Frame& f, std::vector<int>& out, uint32_t seed) {
      t_role = kCaller;
      std::mt19937 r(seed);
      // The camera's pace, roughly: a frame every millisecond or so.
      for (int k = 0; k < callsPerThread; ++k) {
        out.push_back(Process(h, s, f, true));
        std::this_thread::sleep_for(std::chrono::microseconds(r() % 1500));
      }
    };
    std::thread ta(run, std::ref(a), std::ref(sa), 17u + i);
    std::thread tb(run, std::ref(b), std::ref(sb), 91u + i);
    ta.join();
    tb.join();
    size_t refused = 0;
    for (const std::vector<int>* v : {&sa, &sb})
      for (int st : *v) {
        EXPECT_TRUE(st == 0 || st == 3) << st;
        refused += st == 3;
      }
    EXPECT_EQ(CountText(ryxhost::LogCaptured(), kRefusedLine), refused);
    // Alone again: once a result is published, the map shows the near square.
    EXPECT_TRUE(Eventually([&] { return Process(h, s, a, true) == 0 && e->pLastDenseSlot != nullptr; }));
    a.Mark();
    EXPECT_EQ(Process(h, s, a, true), 0);
    EXPECT_GT(a.OutAt(s.w / 2, s.h / 2), a.OutAt(4, 4));
    EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
    EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  }
}

}  // namespace
