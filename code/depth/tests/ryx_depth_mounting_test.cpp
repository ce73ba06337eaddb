// The whole road through the public entry points on a misaligned synthetic
// pair, at every kind of mounting angle: none, the three quarter turns, and
// tilted ones (a residual alone, with a quarter turn, near a half turn). The real sparse pass (self-calibration, rectification,
// matching, depth coding) feeds the dense pass, and the tracked output keeps
// the near box apart from the background in the caller's frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calib_fixtures.h"
#include "kuzo_dualcam_depth_preview.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_filter.h"
#include "ryx_image.h"
#include "ryx_stereo_scene.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

using namespace selfcalscene;

// The pair as the cameras deliver it at a mounting angle, with the near
// box's mask in the same frame. Quarter turns: the scene in the engine's
// work frame, turned back by the turn the engine undoes. Other angles: the
// scene seen through a turn by the whole angle about the frame's centre;
// the engine's quarter turn and its residual turn undo it up to a shift.
struct MountedPair {
  std::vector<uint8_t> main, aux, nearMask;
  explicit MountedPair(int angle) {
    if (angle % 90 != 0 || angle == 0) {
      const Scene s(kW, kH, angle, angle == 0 ? 40 : 130);
      main = s.imgL;
      aux = s.imgR;
      nearMask = s.nearMask;
      return;
    }
    const bool portrait = angle != 180;
    const int cw = portrait ? kH : kW, ch = portrait ? kW : kH;
    Scene s(cw, ch);
    main.assign(kW * kH, 0);
    aux = nearMask = main;
    std::vector<uint8_t>* from[3] = {&s.imgL, &s.imgR, &s.nearMask};
    std::vector<uint8_t>* to[3] = {&main, &aux, &nearMask};
    for (int k = 0; k < 3; ++k) {
      KImage src = ryxtest::View(*from[k], cw, ch), dst = ryxtest::View(*to[k], kW, kH);
      EXPECT_EQ(ryxRotate(&src, &dst, angle), 0);
    }
  }
};

// Sums of a mask over (2r + 1)^2 windows, from an integral image.
struct WindowCount {
  int w, h;
  std::vector<int> sat;
  WindowCount(const std::vector<uint8_t>& mask, int w_, int h_) : w(w_), h(h_), sat((w_ + 1) * (h_ + 1), 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        sat[(y + 1) * (w + 1) + x + 1] =
            (mask[y * w + x] != 0) + sat[y * (w + 1) + x + 1] + sat[(y + 1) * (w + 1) + x] - sat[y * (w + 1) + x];
  }
  // -1 when the window leaves the frame.
  int At(int x, int y, int r) const {
    if (x - r < 0 || y - r < 0 || x + r >= w || y + r >= h) return -1;
    const int x0 = x - r, y0 = y - r, x1 = x + r + 1, y1 = y + r + 1;
    return sat[y1 * (w + 1) + x1] - sat[y0 * (w + 1) + x1] - sat[y1 * (w + 1) + x0] + sat[y0 * (w + 1) + x0];
  }
};

class MountingEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(MountingEndToEnd, TheNearBoxCodesApartFromTheBackground) {
  const int angle = GetParam();
  const ryxtest::ScopedWorkerAutostart noWorker(false);
  const ryxtest::ScopedSparsePass realSparse(nullptr);
  // The scene's calibration; the table exported for the depth size turned by the angle.
  ryxtest::EngineSetup setup;
  setup.angle = angle;
  setup.blob = ryxtest::CalibBlob(SceneCalibFields(), 888);
  ryxtest::EngineInputs inputs(setup);
  ASSERT_EQ(inputs.tableStatus, 0);
  const std::vector<uint8_t>& state = inputs.state;

  ryxtest::Engine en(inputs);
  void* h = en.handle();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(en.initStatus(), 0);
  StruHandleEngine* hd = en.hd();
  ASSERT_NE(hd->pSelfcalibengine->pEngine, nullptr);
  ASSERT_EQ(hd->pstruDepthEngine->iDepthW, kW);
  ASSERT_EQ(hd->pstruDepthEngine->iDepthH, kH);

  const MountedPair pair(angle);
  ryxtest::Frame frame(kW, kH);
  ASSERT_TRUE(frame.L.im.data[0] && frame.R.im.data[0] && frame.out.im.data[0]);
  frame.SetLuma(pair.main, pair.aux);
  KImage &L = frame.L.im, &R = frame.R.im, &out = frame.out.im;
  KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(2000, 1500);
  int upd = 0;
  ASSERT_EQ(KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr), 0);
  ASSERT_TRUE(ryxdepthtest::WorkerTurn(h));
  EXPECT_EQ(hd->pstruDepthEngine->iSparseOk, 1);

  // The sparse depth, back in the caller's frame: the code falls as the
  // disparity grows, so the near box codes lower. 0 is no match.
  const KImage& sp = hd->pstruDepthEngine->pRyxDepth;
  ASSERT_EQ(sp.width, kW);
  ASSERT_EQ(sp.height, kH);
  std::vector<uint8_t> valid(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) valid[y * kW + x] = sp.data[0][y * sp.stride[0] + x] != 0;
  const WindowCount nearCount(pair.nearMask, kW, kH), validCount(valid, kW, kH);
  const int boxArea = (kBoxX1 - kBoxX0) * (kBoxY1 - kBoxY0);
  {
    double sums[2] = {0, 0}, counts[2] = {0, 0};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int v = sp.data[0][y * sp.stride[0] + x];
        if (v == 0) continue;
        const int inBox = pair.nearMask[y * kW + x] != 0;
        sums[inBox] += v;
        counts[inBox] += 1;
      }
    ASSERT_GT(counts[1], 0.5 * boxArea);
    ASSERT_GT(counts[0], (angle % 90 != 0 ? 0.4 : 0.5) * kW * kH);
    EXPECT_LT(sums[1] / counts[1] + 30, sums[0] / counts[0]);
  }
  // The state was rewritten: it begins with the magic 159753 in stored form.
  EXPECT_EQ(std::vector<uint8_t>(state.begin(), state.begin() + 4), (std::vector<uint8_t>{0x70, 0x09, 0x00, 0x02}));

  // The next call tracks the dense result onto the frame: inside the box
  // (15 pixels in) against the background (25 pixels out, where the sparse
  // pass saw the scene all around).
  ASSERT_EQ(KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr), 0);
  ASSERT_NE(hd->pstruDepthEngine->pLastDenseSlot, nullptr);
  double nearSum = 0, farSum = 0;
  int nearN = 0, farN = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int v = out.data[0][y * out.stride[0] + x];
      if (nearCount.At(x, y, 15) == 31 * 31) {
        nearSum += v;
        ++nearN;
      } else if (nearCount.At(x, y, 25) == 0 && validCount.At(x, y, 10) == 21 * 21) {
        farSum += v;
        ++farN;
      }
    }
  ASSERT_GT(nearN, boxArea / 4);
  ASSERT_GT(farN, kW * kH / 5);
  EXPECT_LT(nearSum / nearN + 30, farSum / farN);

  EXPECT_EQ(en.Close(), 0);
  EXPECT_EQ(en.destroyStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Angles, MountingEndToEnd, ::testing::Values(0, 90, 180, 270, 30, 100, 200),
                         [](const ::testing::TestParamInfo<int>& i) { return "at" + std::to_string(i.param); });

}  // namespace
