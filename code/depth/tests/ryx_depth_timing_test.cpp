// The timing lines of the worker, the sparse pass and processing: their
// texts, priority and groups, and the process-wide totals behind their
// averages, shared by every engine.
//
// The totals live for the whole process, so this program holds one test
// that starts from none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calib_fixtures.h"
#include "kuzo_dualcam_depth_preview.h"
#include "ryx_depth_engine_internal.h"
#include "ryx_depth_timing.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_preview_test_scene.h"
#include "ryx_stereo_scene.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

constexpr int64_t kUnitUs = 250;

int TimingLinesSoFar() {
  int n = 0;
  for (const auto& l : ryxhost::LogCaptured()) n += l.priority == 3;
  return n;
}

// Each reading moves the clock on by kUnitUs x (k + 1), k the timing lines
// written so far. A stretch holds one reading step and no timing line, so the
// i-th line written (from 0) measures (i + 1) x kUnitUs, whatever the code
// reads around it.
std::atomic<int64_t> g_nowUs{7000000};
int64_t StepClock() {
  const int64_t v = g_nowUs.load();
  g_nowUs.store(v + kUnitUs * (TimingLinesSoFar() + 1));
  return v;
}

int FillSparse(void* /*handle*/, int /*frame*/, KImage& depth, KImage& conf) {
  scene::FillSparse(depth, conf);
  return 0;
}

enum Line { kSp, kDs, kRectify, kMatch, kProc1, kProc2 };
struct LineInfo {
  const char* label;
  int group;
  bool counts;
};
const LineInfo kLines[] = {
    {"KDCDP --- threadProc_SP_DS - SP end:", 0, true},
    {"KDCDP --- threadProc_SP_DS - DS end:", 0, false},
    {"KDCDP --- threadProc_SP_DS - SP - rectify end!", 1, true},
    {"KDCDP --- threadProc_SP_DS - SP - stereomatch end!", 1, false},
    {"KDCDP --- process1 end! ", 2, true},
    {"KDCDP --- process2 end! ", 2, false},
};

// The texts the lines must have, written in this order: one count per group,
// one total per line, single precision.
std::vector<std::string> ExpectedTexts(const std::vector<Line>& order) {
  int count[3] = {0, 0, 0};
  float total[6] = {0, 0, 0, 0, 0, 0};
  std::vector<std::string> out;
  for (size_t i = 0; i < order.size(); ++i) {
    const LineInfo& info = kLines[order[i]];
    const float t = static_cast<float>(kUnitUs * static_cast<int64_t>(i + 1)) / 1000.0f;
    if (info.counts) ++count[info.group];
    total[order[i]] += t;
    char text[256];
    std::snprintf(text, sizeof text, "%-56s time: %8.3f ms avg %5.3f ms\n", info.label, static_cast<double>(t),
                  static_cast<double>(total[order[i]] / static_cast<float>(count[info.group])));
    out.push_back(text);
  }
  return out;
}

// An engine over the synthetic pair's calibration (with the exported table),
// so that its sparse pass runs to the end; the worker is driven by the test.
ryxtest::EngineSetup SceneSetup() { return ryxtest::SceneEngineSetup(); }

struct Engine {
  ryxtest::EngineInputs inputs{SceneSetup()};
  ryxtest::Engine kit{inputs};
  void* handle = kit.handle();
  Engine() {
    EXPECT_EQ(inputs.tableStatus, 0);
    EXPECT_EQ(kit.initStatus(), 0);
  }
  ~Engine() {
    EXPECT_EQ(kit.Close(), 0);
    EXPECT_EQ(kit.destroyStatus(), 0);
  }
  StruDepthEngine* e() { return kit.e(); }
  // The real sparse pass on the frame handed over last, as the worker calls it.
  int Sparse() {
    SelfCalibInputParam in = ryxdepth::SparseInputOf(e(), 0);
    int hundred = 100, zero = 0;
    return RYX_DualCamera_RectifyAndSpDepth(handle, in, 0, 0, nullptr, nullptr, e()->pRyxDepth, e()->pRyxConf,
                                            nullptr, hundred, zero);
  }
};

TEST(TimingLines, SixLinesInThreeGroupsWithProcessWideTotals) {
  const ryxtest::ScopedWorkerAutostart noWorker(false);
  const ryxtest::ScopedSparsePass sparse(FillSparse);
  {
    Engine a, b;
    ASSERT_NE(a.e(), nullptr);
    ASSERT_NE(b.e(), nullptr);
    const selfcalscene::Scene& sc = selfcalscene::SharedScene();
    ryxtest::Frame frame(selfcalscene::kW, selfcalscene::kH);
    frame.SetLuma(sc.imgL, sc.imgR);
    KImage L = frame.L.im, R = frame.R.im, out = frame.out.im;
    KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(2000, 1500);
    auto process = [&](Engine& en) {
      int upd = 0;
      EXPECT_EQ(KUZO_Dualcam_depth_process_preview(en.handle, &L, &R, &out, &in, &upd, nullptr), 0);
    };

    std::vector<Line> order;
    ryxtest::LogCapture cap;
    auto clock = std::make_unique<ryxtest::ScopedDepthClock>(StepClock);
    process(a);  // hands frame 0 over
    order.insert(order.end(), {kProc1, kProc2});
    ASSERT_TRUE(ryxdepthtest::WorkerTurn(a.handle));
    order.insert(order.end(), {kSp, kDs});
    process(b);  // the other engine goes on with the same totals
    order.insert(order.end(), {kProc1, kProc2});
    EXPECT_EQ(a.Sparse(), 0);
    order.insert(order.end(), {kRectify, kMatch});
    ASSERT_TRUE(ryxdepthtest::WorkerTurn(b.handle));
    order.insert(order.end(), {kSp, kDs});
    process(a);  // hands frame 1 over
    order.insert(order.end(), {kProc1, kProc2});
    ASSERT_TRUE(ryxdepthtest::WorkerTurn(a.handle));  // no sparse pass due: the line is written all the same
    order.insert(order.end(), {kSp, kDs});
    EXPECT_EQ(b.Sparse(), 0);
    order.insert(order.end(), {kRectify, kMatch});
    process(b);
    order.insert(order.end(), {kProc1, kProc2});
    clock.reset();
    cap.Stop();

    std::vector<std::string> got;
    for (const auto& l : cap.lines()) {
      if (l.priority != 3) continue;
      EXPECT_EQ(l.tag, "LOG_DBG");
      got.push_back(l.text);
    }
    const std::vector<std::string> want = ExpectedTexts(order);
    EXPECT_EQ(got, want);
    // The same lines, in the same order, on standard output.
    size_t at = 0;
    for (const std::string& w : want) {
      at = cap.stdoutText().find(w, at);
      ASSERT_NE(at, std::string::npos) << w;
      at += w.size();
    }
  }
}

}  // namespace
